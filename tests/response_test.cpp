/*
 * Tests the response head parser with tables of raw bytes: status line, header lines, line ends,
 * the size bound, and what follows a complete or failed head. A table row is built by good or
 * refused and handed to check, which parses its bytes under many cuts and compares each outcome
 * with the row. For a refused row, check also feeds the bytes in two calls to pin the fault to one
 * byte. Where the order of calls is itself the subject, a test drives a response object directly:
 * a fault holds until reset. The tests share no state, as they build their own rows and parsers.
 */
#include <tarnwell/http/response.hpp>

#include <support/cuts.hpp>
#include <support/printable.hpp>
#include <support/response_feed.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace http = tarnwell::http;
using http::parser::header_table;
using http::parser::response;
using tarnwell_support::describe;
using tarnwell_support::every_two_way_cut;
using tarnwell_support::parse_response;
using tarnwell_support::printable;
using tarnwell_support::response_outcome;

namespace {

// A string literal with its embedded NUL bytes kept.
template <std::size_t N>
std::string bytes(char const (&literal)[N]) {
    // N counts the literal's terminating NUL, hence N - 1. The length is passed because building a
    // string from the pointer alone stops at the first NUL: "O\0K" would come out as "O" and the
    // row would test nothing.
    return std::string(literal, N - 1);
}

// One row: bytes, and either the fields they give with the size of the head
// (bytes after it are left unread), or the fault and the offset of the byte
// that must draw it.
struct row {
    char const* name;
    std::string bytes;
    std::string error; // "" when the head is good
    // Counted from 0 within bytes, and read only when error is set. It names the first byte at
    // which the head can no longer be good, which for a stray CR is the byte after it.
    std::size_t at = 0;
    int code = 0;
    std::string reason;
    std::string version;
    header_table headers;
    // Includes the empty line's CR LF, and is what the parser must report as consumed. Anything in
    // bytes past this size belongs to the body.
    std::size_t head_size = 0;
};

// Works out head_size from the bytes, so a row need not state it. The search for the empty line
// starts at the first "HTTP", otherwise the CR LF pairs in front of the status line could be taken
// for the end of the head.
row good(char const* name, std::string bytes, int code, std::string reason, header_table headers = {},
         std::string version = "HTTP/1.1") {
    // Empty lines before the status line belong to the head too.
    auto const end = bytes.find("\r\n\r\n", bytes.find("HTTP"));
    // For "HTTP/1.1 200 OK\r\n\r\nbody" the match is at 15, so the size is 19 and "body" is left
    // over. With no empty line the size is 0, which no complete head can match, so such a row
    // fails.
    std::size_t const size = end == std::string::npos ? 0 : end + 4;
    // The bytes are moved from here, so the size has to be measured before this line.
    return {name, std::move(bytes), "", 0, code, std::move(reason), std::move(version), std::move(headers), size};
}

// Code, reason, version, headers and head size are left blank because check stops comparing a
// refused row after its fault.
row refused(char const* name, std::string bytes, std::string error, std::size_t at) {
    return {name, std::move(bytes), std::move(error), at, 0, "", "", {}, 0};
}

// The row's bytes fed whole, a byte at a time and cut in two at every offset
// give the row's outcome; a refused row is refused on the call that brings
// its bad byte, not on a later one.
void check(row const& r, std::size_t max_head_size = response::default_max_head_size) {
    SCOPED_TRACE(std::string(r.name) + ": " + printable(r.bytes));
    auto const expect = [&](response_outcome const& o, std::string const& how) {
        SCOPED_TRACE(how + ": " + describe(o));
        // Stands before the branch on the row's kind, so it holds for refused rows as well as good
        // ones.
        EXPECT_EQ(o.broken, "");
        if (!r.error.empty()) {
            EXPECT_TRUE(o.threw);
            EXPECT_EQ(o.error, r.error);
            // The fault lies with the server that answered, so the status carried is 502, bad
            // gateway, and not a 4xx.
            EXPECT_EQ(o.status, 502);
            EXPECT_FALSE(o.ready);
            return;
        }
        // A failed ASSERT returns from this lambda only: the fields of an unfinished head are not
        // compared, and check goes on with the next cut.
        ASSERT_TRUE(o.ready);
        EXPECT_EQ(o.consumed, r.head_size);
        EXPECT_EQ(o.code, r.code);
        EXPECT_EQ(o.reason, r.reason);
        EXPECT_EQ(o.version, r.version);
        EXPECT_EQ(o.headers, r.headers);
    };
    // An empty plan means one chunk with all the bytes.
    expect(parse_response(r.bytes, {}, max_head_size), "whole");
    for (auto const& chunks : every_two_way_cut(r.bytes)) {
        std::vector<std::size_t> plan;
        for (auto const& c : chunks) plan.push_back(c.size());
        // More than two chunks is the byte-at-a-time cut. Its long list of ones is replaced by a
        // single 1, which stands for the same plan and gives the trace its label below.
        if (chunks.size() > 2) plan.assign(1, 1);
        expect(parse_response(r.bytes, plan, max_head_size),
               chunks.size() > 2 ? "a byte at a time" : "cut at " + std::to_string(plan.front()));
    }
    // The loop above shows that the fault is raised, but not when. Here the bytes before the
    // offset must pass and the next one must throw: for "HTTP/2.0" with offset 5, "HTTP/" is
    // accepted and "2" is refused.
    if (!r.error.empty()) {
        // An offset equal to the size would make the one-byte substr below empty, and a larger one
        // would make it throw out_of_range.
        ASSERT_LT(r.at, r.bytes.size());
        response_outcome const before = parse_response(r.bytes.substr(0, r.at), {}, max_head_size);
        EXPECT_FALSE(before.threw) << "refused before the byte at " << r.at << ": " << describe(before);
        // This parser is kept across two calls, so the bad byte arrives in a call of its own. The
        // bound must be set before the first bytes go in, or rows with a small bound would run
        // against the default.
        response head;
        head.set_max_head_size(max_head_size);
        tarnwell_support::feed_response(head, r.bytes.substr(0, r.at));
        // Only one byte is given, so a parser that waits for the following byte before it
        // complains fails here.
        response_outcome const at = tarnwell_support::feed_response(head, r.bytes.substr(r.at, 1));
        EXPECT_TRUE(at.threw) << "the byte at " << r.at << " was not refused: " << describe(at);
    }
}

} // namespace

// Which message is due depends on the position as well as the byte. At offset 12, just after a
// three-digit code, another digit ("2000") is a bad status code, while a letter, tab or CR is a
// bad status line, because only SP may stand there. The SP is required even when the reason is
// empty.
TEST(ResponseStatusLine, FollowsTheGrammar) {
    std::vector<row> const rows = {
        good("plain", "HTTP/1.1 200 OK\r\n\r\nbody", 200, "OK"),
        good("HTTP/1.0", "HTTP/1.0 404 Not Found\r\n\r\n", 404, "Not Found", {}, "HTTP/1.0"),
        good("another minor version", "HTTP/1.9 200 OK\r\n\r\n", 200, "OK", {}, "HTTP/1.9"),
        good("an empty reason after the SP", "HTTP/1.1 299 \r\n\r\n", 299, ""),
        good("the lowest code", "HTTP/1.1 100 Continue\r\n\r\n", 100, "Continue"),
        good("codes 600 to 999 are kept", "HTTP/1.1 999 Beyond\r\n\r\n", 999, "Beyond"),
        good("600", "HTTP/1.1 600 X\r\n\r\n", 600, "X"),
        good("reason of spaces and tabs", "HTTP/1.1 200 a  b\tc \r\n\r\n", 200, "a  b\tc "),
        good("reason of any bytes but CR, LF, NUL", "HTTP/1.1 200 \x01\x7f\xc3\xa9:\r\n\r\n", 200,
             "\x01\x7f\xc3\xa9:"),
        good("reason that looks like a status line", "HTTP/1.1 200 HTTP/1.1 404 X\r\n\r\n", 200,
             "HTTP/1.1 404 X"),
        refused("lower-case protocol", "http/1.1 200 OK\r\n\r\n", "Invalid HTTP version", 0),
        refused("space before it", " HTTP/1.1 200 OK\r\n\r\n", "Invalid HTTP version", 0),
        refused("HTTP/2", "HTTP/2.0 200 OK\r\n\r\n", "Invalid HTTP version", 5),
        refused("HTTP/1 without minor", "HTTP/1 200 OK\r\n\r\n", "Invalid HTTP version", 6),
        refused("minor not a digit", "HTTP/1.x 200 OK\r\n\r\n", "Invalid HTTP version", 7),
        refused("two-digit minor", "HTTP/1.10 200 OK\r\n\r\n", "Invalid status line", 8),
        refused("tab after the version", "HTTP/1.1\t200 OK\r\n\r\n", "Invalid status line", 8),
        refused("two spaces after the version", "HTTP/1.1  200 OK\r\n\r\n", "Invalid status code", 9),
        refused("code below 100", "HTTP/1.1 099 X\r\n\r\n", "Invalid status code", 9),
        refused("two digits", "HTTP/1.1 20 OK\r\n\r\n", "Invalid status code", 11),
        refused("four digits", "HTTP/1.1 2000 OK\r\n\r\n", "Invalid status code", 12),
        refused("letters in the code", "HTTP/1.1 2x0 OK\r\n\r\n", "Invalid status code", 10),
        refused("reason without its SP", "HTTP/1.1 200OK\r\n\r\n", "Invalid status line", 12),
        refused("tab before the reason", "HTTP/1.1 200\tOK\r\n\r\n", "Invalid status line", 12),
        refused("neither SP nor reason", "HTTP/1.1 200\r\n\r\n", "Invalid status line", 12),
        refused("NUL in the reason", bytes("HTTP/1.1 200 O\0K\r\n\r\n"), "Invalid reason phrase", 14),
        refused("a line that ends early", "HTTP/1.1 20\r\n\r\n", "Invalid status code", 11),
        refused("an empty line before it", "\r\nHTTP/1.1 200 OK\r\n\r\n", "Invalid HTTP version", 0),
    };
    // An ASSERT that fails inside check leaves only check, so the rows after it still run.
    for (auto const& r : rows) check(r);
}

// A fault is placed where the name or value first goes wrong. "AB" without a colon is refused at
// its CR, offset 19, since until then a colon could still come. Whitespace after a name is refused
// at once, so "A B: 1" and "A : 1" give the same message.
TEST(ResponseHeaderLines, FollowRfc9112Section5) {
    // These are 17 bytes, so offset 17 in the rows below is the first byte of the first header
    // line. In "A: 1\r\n\tmore" the tab that folds the line is therefore at 23.
    std::string const s = "HTTP/1.1 200 OK\r\n";
    // In the vertical tab row the literal is split after \x0b, because a hex escape takes in all
    // hex digits that follow and would swallow the "1".
    std::vector<row> const rows = {
        good("name, colon, SP, value", s + "Server: nginx\r\n\r\n", 200, "OK", {{"Server", "nginx"}}),
        good("no OWS at all", s + "A:b\r\n\r\n", 200, "OK", {{"A", "b"}}),
        good("OWS around the value is not stored", s + "A: \t b c \t \r\n\r\n", 200, "OK", {{"A", "b c"}}),
        good("an empty value", s + "A:\r\nB: \t\r\n\r\n", 200, "OK", {{"A", ""}, {"B", ""}}),
        good("names keep their case", s + "Content-length: 5\r\ncontent-type: x\r\n\r\n", 200, "OK",
             {{"Content-length", "5"}, {"content-type", "x"}}),
        good("every token byte in a name", s + "!#$%&'*+-.^_`|~09azAZ: v\r\n\r\n", 200, "OK",
             {{"!#$%&'*+-.^_`|~09azAZ", "v"}}),
        good("tabs, colons and obs-text in a value", s + "A: a\tb:c \xc3\xa9\xff\r\n\r\n", 200, "OK",
             {{"A", "a\tb:c \xc3\xa9\xff"}}),
        good("a value past sixteen bytes", s + "Date: Thu, 17 Dec 2026 23:32:31 GMT\r\n\r\n", 200, "OK",
             {{"Date", "Thu, 17 Dec 2026 23:32:31 GMT"}}),
        good("repeated names fold in arrival order", s + "A: 1\r\nB: x\r\nA: 2\r\n\r\n", 200, "OK",
             {{"A", "1, 2"}, {"B", "x"}}),
        refused("obs-fold", s + "A: 1\r\n\tmore\r\n\r\n", "Folded header line", 23),
        refused("space before the first header line", s + " A: 1\r\n\r\n", "Folded header line", 17),
        refused("space before the colon", s + "A : 1\r\n\r\n", "Whitespace before colon", 18),
        refused("tab before the colon", s + "A\t: 1\r\n\r\n", "Whitespace before colon", 18),
        refused("space inside a name", s + "A B: 1\r\n\r\n", "Whitespace before colon", 18),
        refused("empty name", s + ": v\r\n\r\n", "Invalid header name", 17),
        refused("separator in a name", s + "A(B): 1\r\n\r\n", "Invalid header name", 18),
        refused("obs-text in a name", s + "A\xc3: 1\r\n\r\n", "Invalid header name", 18),
        refused("a line without a colon", s + "AB\r\n\r\n", "Invalid header name", 19),
        refused("NUL in a value", s + bytes("A: a\0b\r\n\r\n"), "Invalid header value", 21),
        refused("control byte in a value", s + "A: \x1b[0m\r\n\r\n", "Invalid header value", 20),
        refused("DEL in a value", s + "A: a\x7f\r\n\r\n", "Invalid header value", 21),
        refused("vertical tab as OWS", s + "A:\x0b" "1\r\n\r\n", "Invalid header value", 19),
    };
    for (auto const& r : rows) check(r);
}

// A bare LF is refused at its own offset, and its message wins over the one the position would
// give: "HTTP/1" followed by LF is a bare LF, but followed by a space it is a bad version. A CR
// inside a line is accepted until the next byte shows it is not LF, so the fault falls one byte
// later. Before the status line there is no line to end, and a CR there is a bad version at offset
// 0.
TEST(ResponseLineEnds, AreCrLfOnlyAndRefusedAtTheByte) {
    std::string const s = "HTTP/1.1 200 OK\r\n";
    std::vector<row> const rows = {
        refused("bare LF ending the status line", "HTTP/1.1 200 OK\n\r\n", "Bare LF in head", 15),
        refused("bare LF after the code", "HTTP/1.1 200\n\r\n", "Bare LF in head", 12),
        refused("bare LF inside the version", "HTTP/1\n", "Bare LF in head", 6),
        refused("bare LF before the status line", "\nHTTP/1.1 200 OK\r\n\r\n", "Bare LF in head", 0),
        refused("CR then another byte in the status line", "HTTP/1.1 200 OK\rX\r\n\r\n",
                "CR not followed by LF in head", 16),
        refused("CR CR LF", "HTTP/1.1 200 OK\r\r\n\r\n", "CR not followed by LF in head", 16),
        refused("lone CR before the status line", "\rHTTP/1.1 200 OK\r\n\r\n", "Invalid HTTP version", 0),
        refused("bare LF ending a header line", s + "A: 1\nB: 2\r\n\r\n", "Bare LF in head", 21),
        refused("bare LF in a name", s + "A\n", "Bare LF in head", 18),
        refused("bare LF at a line start", s + "A: 1\r\n\n", "Bare LF in head", 23),
        refused("bare LF as the empty line", s + "\n", "Bare LF in head", 17),
        refused("CR then another byte in a value", s + "A: 1\rB: 2\r\n\r\n", "CR not followed by LF in head", 22),
        refused("CR then another byte as the empty line", s + "\rX", "CR not followed by LF in head", 18),
        refused("CR CR LF as the empty line", s + "\r\r\n", "CR not followed by LF in head", 18),
    };
    for (auto const& r : rows) check(r);
}

TEST(ResponseHeadSize, OneBoundOnTheWholeHeadNoneOnAChunk) {
    std::string const line = "HTTP/1.1 200 OK\r\n";
    // A head of exactly `size` bytes: the status line, one header line padded
    // to fit, the empty line.
    auto const head_of = [&](std::size_t size) {
        // The fixed part is 17 + 7 = 24 bytes, so head_of(40) holds 16 bytes of value. A size
        // below 24 would wrap around in the unsigned subtraction.
        std::size_t const fixed = line.size() + std::string("A: \r\n\r\n").size();
        return line + "A: " + std::string(size - fixed, 'v') + "\r\n\r\n";
    };
    // About three times the bound, so a parser that measured the chunk and not the head would
    // refuse these good responses.
    std::string const body(200000, 'b');
    std::size_t const max = response::default_max_head_size;
    EXPECT_EQ(max, 64u * 1024);
    // The bound holds the head, not the chunk: the whole response comes in
    // one call with far more bytes than the bound after the head.
    response_outcome const at_max = parse_response(head_of(max) + body);
    EXPECT_TRUE(at_max.ready) << describe(at_max);
    EXPECT_EQ(at_max.consumed, max);
    // With the head spread over calls, the bound has to be added up across them, and the head ends
    // inside a later chunk whose other bytes must stay unread.
    response_outcome const cut = parse_response(head_of(max) + body, {1000, 7});
    EXPECT_TRUE(cut.ready) << describe(cut);
    EXPECT_EQ(cut.consumed, max);

    // One byte more is refused, whether the chunk holds the whole head or not.
    for (std::vector<std::size_t> plan : {std::vector<std::size_t>{}, {4096}, {max}, {1}}) {
        // At max + 1 the one byte too many is the final LF. For chunks of 4096 or max it is the
        // first byte of a chunk, as 16 * 4096 is 65536, so the chunk before it ends exactly at the
        // bound and must still be accepted.
        response_outcome const over = parse_response(head_of(max + 1) + body, plan);
        EXPECT_TRUE(over.threw);
        EXPECT_EQ(over.error, "Response head too large");
        EXPECT_EQ(over.status, 502);
    }

    // A bound set lower refuses at the first byte past it, in the row
    // checks' terms.
    check(good("at a bound of 40", head_of(40) + "body", 200, "OK", {{"A", std::string(16, 'v')}}), 40);
    // Offset 40 is the 41st byte, the LF of the empty line. The first 40 bytes fit the bound and
    // must not be refused, although the head is not complete yet.
    check(refused("past a bound of 40", head_of(41), "Response head too large", 40), 40);
    // A bad byte before the bound is reported as itself.
    check(refused("bad byte before the bound", line + "A:\x01" + std::string(100, 'v'), "Invalid header value", 19),
          40);
}

TEST(ResponseFeeding, NothingMoreIsTakenOnceReadyAndAFaultSticks) {
    response head;
    std::string const bytes = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nraw";
    EXPECT_EQ(head.consume(bytes.data(), 10), 10u);
    EXPECT_EQ(head.get_status(), 0); // not read until its line is whole
    // The count stops three bytes short, at "raw". After a 101 those bytes belong to the new
    // protocol, so the caller needs the exact count to hand them on.
    EXPECT_EQ(head.consume(bytes.data() + 10, bytes.size() - 10), bytes.size() - 3 - 10);
    EXPECT_TRUE(head.ready());
    EXPECT_EQ(head.get_status(), 101);
    EXPECT_EQ(head.get_reason(), "Switching Protocols");
    // A ready parser takes nothing and does not throw, so a caller can tell the two states apart:
    // 0 consumed here, an exception after a fault.
    EXPECT_EQ(head.consume("raw", 3), 0u);
    EXPECT_EQ(head.consume(nullptr, 0), 0u);

    response bad;
    // The space after "B" is the fault, so the "C" behind it is never judged. The line "A: 1" was
    // complete by then and has been stored.
    std::string const broken = "HTTP/1.1 200 OK\r\nA: 1\r\nB C";
    EXPECT_THROW(bad.consume(broken.data(), broken.size()), http::exception);
    EXPECT_EQ(bad.get_header("A"), "1"); // what came before the fault stays
    // An empty chunk, the end of a head and a good header line: none of them may clear the fault
    // or replace its message.
    for (char const* more : {"", "\r\n\r\n", "D: 1\r\n"}) {
        try {
            bad.consume(more, std::string(more).size());
            // Reached only if consume returned without throwing.
            ADD_FAILURE() << "a failed parser took more";
        } catch (http::exception const& e) {
            EXPECT_EQ(e.message, "Whitespace before colon");
            EXPECT_EQ(e.status, http::status_code::bad_gateway);
        }
    }
    // Only after this does the object take bytes again, and it must then read a whole head as a
    // new one would, leaving "raw" unread as above.
    bad.reset();
    EXPECT_EQ(bad.consume(bytes.data(), bytes.size()), bytes.size() - 3);
    EXPECT_TRUE(bad.ready());
}

// A server may send a stray CR LF between answers; `leading_empty_lines`
// skips them in front of the parser as it does before a request line, and
// its counts include them, so a client that adds them up bounds them too.
TEST(ResponseFeeding, EmptyLinesBeforeTheStatusLineAreSkippedInFront) {
    std::string const head = "HTTP/1.1 204 No Content\r\nServer: x\r\n\r\n";
    for (std::string const& before : {std::string("\r\n"), std::string("\r\n\r\n\r\n")}) {
        // The start of a second answer follows the head, so the count also shows that the skipping
        // does not eat into what comes next.
        std::string const bytes = before + head + "HTTP/1.1 200 OK\r\n";
        std::vector<std::vector<std::size_t>> plans = {{}, {1}};
        // A cut at 1 falls between the CR and LF of an empty line, so the skipping has to cope
        // with a CR whose LF is still to come. The second size is larger than what remains and
        // simply takes the rest.
        for (std::size_t at = 1; at < bytes.size(); ++at) plans.push_back({at, bytes.size()});
        for (auto const& plan : plans) {
            // The last argument turns the skipping on. Without it the same leading CR LF is
            // refused at offset 0, as the status line rows show.
            response_outcome const o = parse_response(bytes, plan, response::default_max_head_size, true);
            ASSERT_TRUE(o.ready) << describe(o);
            // The head is 38 bytes, so the counts are 40 with one empty line before it and 44 with
            // three.
            EXPECT_EQ(o.consumed, before.size() + head.size());
            EXPECT_EQ(o.code, 204);
            EXPECT_EQ(o.headers, (header_table{{"Server", "x"}}));
            EXPECT_EQ(o.broken, "");
        }
    }
    // What is not an empty line goes to the parser, which refuses it.
    for (auto const& [bytes, error] : std::vector<std::pair<std::string, std::string>>{
             {"\r\n\nHTTP/1.1 200 OK\r\n\r\n", "Bare LF in head"},
             {"\r\n\rHTTP/1.1 200 OK\r\n\r\n", "Invalid HTTP version"},
             {"\r\n \r\nHTTP/1.1 200 OK\r\n\r\n", "Invalid HTTP version"}}) {
        // With pieces of 3 the second input is cut right after its lone CR, which could still
        // begin an empty line. The "H" that comes next settles it, and the CR must then reach the
        // parser and be refused, not be dropped.
        for (std::vector<std::size_t> plan : {std::vector<std::size_t>{}, {1}, {3}}) {
            response_outcome const o = parse_response(bytes, plan, response::default_max_head_size, true);
            EXPECT_TRUE(o.threw) << printable(bytes);
            EXPECT_EQ(o.error, error) << printable(bytes);
        }
    }
}
