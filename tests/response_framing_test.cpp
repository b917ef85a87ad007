/*
 * Checks which body, connection and tunnel state frame_response derives from a response head and
 * the method it answers. A row holds the head's lines, the method and a want built by chained
 * calls; check() parses the head with a new and a used parser, frames it, and compares the result
 * with the want as text. An exception is turned into text as well, so acceptance and refusal go
 * through the same comparison. The size limit sits in the want and serves both as the argument and
 * as an expected field.
 */
#include <tarnwell/http/framing.hpp>

#include <support/printable.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace http = tarnwell::http;
using http::parser::default_max_body_size;
using http::parser::frame_response;
using http::parser::framing;
using http::parser::response;
using tarnwell_support::printable;

namespace {

// What a row expects: a refusal (always 502), or every field of the framing.
// Built by chaining from an HTTP/1.1 response with no body, kept alive.
struct want {
    std::string message; // "" unless refused
    // Apart from from_response, the values are framing's own defaults, so changing a default there
    // changes what ok() expects.
    framing f = [] {
        framing f;
        f.from_response = true;
        return f;
    }();

    // Sets the kind even for n = 0, so a row with Content-Length: 0 uses plain ok() instead,
    // because zero is framed as no body.
    want& length(std::uint64_t n) {
        f.kind = framing::length;
        f.content_length = n;
        return *this;
    }
    // codings are the ones before the final chunked, which is not part of them: "gzip, chunked" is
    // expected as "gzip".
    want& chunked(std::string codings = "") {
        f.kind = framing::chunked;
        codings_text = std::move(codings);
        return *this;
    }
    // The end of such a body is the end of the connection, so keep_alive goes too, even where the
    // row sends Connection: keep-alive. Here codings is the whole list, as in "chunked, gzip",
    // since no final chunked is taken off.
    want& until_close(std::string codings = "") {
        f.kind = framing::until_close;
        f.keep_alive = false;
        codings_text = std::move(codings);
        return *this;
    }
    want& http10() { // HTTP/1.0, not kept unless the row says so
        f.version_minor = 0;
        f.keep_alive = false;
        return *this;
    }
    want& closes() {
        f.keep_alive = false;
        return *this;
    }
    // Has to come after http10() or until_close(), which clear the flag:
    // ok().http10().length(1).keeps() ends with true, while keeps() before http10() would end with
    // false.
    want& keeps() {
        f.keep_alive = true;
        return *this;
    }
    // The kind stays none and keep_alive is left alone, so a row for HTTP/1.0 or Connection: close
    // still has to say so.
    want& tunnel() {
        f.tunnel = true;
        return *this;
    }
    // Also an input: framed() passes this value to frame_response. For a refused row that is its
    // one use, because the text of a refusal does not show it.
    want& max(std::uint64_t n) {
        f.max_body_size = n;
        return *this;
    }
    // Held outside f; describe() puts it into a copy of f for the comparison.
    std::string codings_text;
};

want ok() { return {}; }
// The message must not be empty, since an empty one marks an accepted head.
want refused(std::string message) {
    want w;
    w.message = std::move(message);
    return w;
}

// Two framings count as equal when these texts are equal, so a field that is not printed here is
// not compared.
std::string describe(framing const& f) {
    // Indexed by the kind's number, so the names must stand in the order of framing's enumerators.
    static char const* const kinds[] = {"none", "length", "chunked", "until_close"};
    return std::string(kinds[f.kind]) + " content_length=" + std::to_string(f.content_length) +
           " version_minor=" + std::to_string(f.version_minor) + " keep_alive=" + std::to_string(f.keep_alive) +
           " tunnel=" + std::to_string(f.tunnel) + " codings=\"" + std::string(f.transfer_codings) + "\"" +
           " from_response=" + std::to_string(f.from_response) + " expect_continue=" +
           std::to_string(f.expect_continue) + " upgrade=" + std::to_string(f.upgrade) +
           " connect=" + std::to_string(f.connect) + " max_body_size=" + std::to_string(f.max_body_size);
}

std::string describe(want const& w) {
    // framed() prints the status that was really thrown, so a refusal with the right message but
    // another status than 502 does not match.
    if (!w.message.empty()) return "refused 502 \"" + w.message + "\"";
    framing f = w.f;
    f.transfer_codings = w.codings_text;
    return describe(f);
}

// method comes last so that rows answering a GET can leave it out.
struct row {
    char const* name;
    std::string status_line;
    // Field lines in the order sent, without CR LF, which check() adds. An empty list gives a head
    // of just the status line.
    std::vector<std::string> lines;
    want expected;
    char const* method = "GET";
};

// Gives the same text form as describe(want). Other exception types are not caught here and fail
// the test by themselves.
std::string framed(response const& head, row const& r) {
    try {
        return describe(frame_response(head, r.method, r.expected.f.max_body_size));
    } catch (http::exception const& e) {
        return "refused " + std::to_string(static_cast<int>(e.status)) + " \"" + e.message + "\"";
    }
}

// A warm object, reset after heads that held the framing fields (and after
// an interim head), so that a row's lines revive kept entries.
void warm_up(response& head) {
    // Between them the heads hold Content-Length, Transfer-Encoding and Connection, the first two
    // also in a second spelling. A field that outlived reset() would therefore change the framing
    // of a later row, for example one that expects no length at all. Going through each head twice
    // makes the second pass meet what the first one left.
    for (std::string const& earlier :
         {std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: x\r\ncontent-length: 1\r\n\r\n"),
          std::string("HTTP/1.1 100 Continue\r\n\r\n"),
          std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\ntransfer-encoding: a\r\n\r\n")}) {
        for (int i = 0; i < 2; ++i) {
            head.consume(earlier.data(), earlier.size());
            head.reset();
        }
    }
}

// Parses each row's head (the parser must accept it) with a new object and
// a warm one, frames it as the answer to the row's method with the row's
// maximum, and compares everything.
void check(std::vector<row> const& rows) {
    for (auto const& r : rows) {
        std::string bytes = r.status_line + "\r\n";
        for (auto const& line : r.lines) bytes += line + "\r\n";
        bytes += "\r\n";
        // Both are made anew for each row, so no row depends on the ones before it and the warm
        // object has the same past every time.
        response head, warm;
        warm_up(warm);
        for (response* h : {&head, &warm}) {
            // The bytes end with the head's empty line, so all of them must be taken. These are
            // ASSERTs because framing an unfinished head would test something else; a failure here
            // also skips the remaining rows.
            ASSERT_EQ(h->consume(bytes.data(), bytes.size()), bytes.size()) << r.name;
            ASSERT_TRUE(h->ready()) << r.name;
            // EXPECT, so one wrong framing does not hide the results of the rows after it.
            EXPECT_EQ(framed(*h, r), describe(r.expected))
                << r.name << (h == &warm ? " (warm)" : "") << ": " << r.method << " -> " << printable(bytes);
        }
    }
}

std::string const ok200 = "HTTP/1.1 200 OK";

} // namespace

// The method and the status outweigh the fields. A HEAD answer with Content-Length: abc, or with
// both framing fields, has no body, though the same fields in an answer to GET are refused. The
// 204 rows stay alive because their Content-Length is absent or a single plain zero, and 00
// between spaces counts as one. Methods compare with case, so "head" gets a body of 3.
TEST(FrameResponse, NoBodyWhateverTheFieldsSay) {
    check({
        {"HEAD answer with Content-Length", ok200, {"Content-Length: 5000"}, ok(), "HEAD"},
        {"HEAD answer with chunked", ok200, {"Transfer-Encoding: chunked"}, ok(), "HEAD"},
        {"HEAD answer with neither, kept alive", ok200, {"Server: x"}, ok(), "HEAD"},
        {"HEAD answer with a bad Content-Length", ok200, {"Content-Length: abc"}, ok(), "HEAD"},
        {"HEAD answer with both", ok200, {"Content-Length: 5", "Transfer-Encoding: chunked"}, ok(), "HEAD"},
        {"HEAD answer on HTTP/1.0", "HTTP/1.0 200 OK", {"Content-Length: 5"}, ok().http10(), "HEAD"},
        {"100 Continue with no fields", "HTTP/1.1 100 Continue", {}, ok()},
        {"103 with a Content-Length 0", "HTTP/1.1 103 Early Hints", {"Content-Length: 0", "Link: </a>"}, ok()},
        {"204 with Content-Length 0", "HTTP/1.1 204 No Content", {"Content-Length: 0"}, ok()},
        {"204 with Content-Length 00 and OWS", "HTTP/1.1 204 No Content", {"Content-Length: \t00 "}, ok()},
        {"synthetic 204 with Content-Type", "HTTP/1.1 204 No Content", {"Content-Type: text/plain"}, ok()},
        {"304 with Content-Type", "HTTP/1.1 304 Not Modified", {"Content-Type: text/html"}, ok()},
        {"304 with both framing fields", "HTTP/1.1 304 Not Modified",
         {"Content-Length: 10", "Transfer-Encoding: chunked"}, ok()},
        {"304 on HTTP/1.0 with Transfer-Encoding", "HTTP/1.0 304 Not Modified", {"Transfer-Encoding: chunked"},
         ok().http10()},
        {"a lower-case head is not HEAD", ok200, {"Content-Length: 3"}, ok().length(3), "head"},
    });
}

// A 1xx or 204 that claims a body is still read without one, but what the
// sender meant as that body would be read as the next answer: the connection
// ends (after an interim answer, after the final answer behind it).
TEST(FrameResponse, A1xxOr204ClaimingABodyEndsTheConnection) {
    std::string const no_content = "HTTP/1.1 204 No Content";
    // The exception for zero is narrow: one line, digits alone. A sign, a list, a second line, a
    // second spelling or an empty value ends the connection even if each number is 0, and so does
    // a Transfer-Encoding of any content, even an empty one. None of these rows expects a refusal,
    // although a 200 with Content-Length: abc or +5 gets one.
    check({
        {"204 with Content-Length", no_content, {"Content-Length: 79"}, ok().closes()},
        {"204 with chunked", no_content, {"Transfer-Encoding: chunked"}, ok().closes()},
        {"204 with another coding", no_content, {"Transfer-Encoding: gzip"}, ok().closes()},
        {"204 with an empty Transfer-Encoding", no_content, {"Transfer-Encoding:"}, ok().closes()},
        {"204 with both", no_content, {"Content-Length: 0", "Transfer-Encoding: chunked"}, ok().closes()},
        {"204 with an unreadable Content-Length", no_content, {"Content-Length: abc"}, ok().closes()},
        {"204 with an empty Content-Length", no_content, {"Content-Length:"}, ok().closes()},
        {"204 with a signed zero", no_content, {"Content-Length: +0"}, ok().closes()},
        {"204 with a list of zeros", no_content, {"Content-Length: 0, 0"}, ok().closes()},
        {"204 with two lines of 0", no_content, {"Content-Length: 0", "Content-Length: 0"}, ok().closes()},
        {"204 with two spellings of 0", no_content, {"Content-Length: 0", "content-length: 0"}, ok().closes()},
        {"204 with 0 over an empty line", no_content, {"Content-Length:", "Content-Length: 0"}, ok().closes()},
        {"204 with a length past 64 bits", no_content, {"Content-Length: 99999999999999999999999"}, ok().closes()},
        {"204 on HTTP/1.0 kept alive", "HTTP/1.0 204 No Content", {"Connection: keep-alive", "Content-Length: 5"},
         ok().http10()},
        {"100 with Content-Length", "HTTP/1.1 100 Continue", {"Content-Length: 10"}, ok().closes()},
        {"103 with chunked", "HTTP/1.1 103 Early Hints", {"Transfer-Encoding: chunked", "Link: </a>"},
         ok().closes()},
        {"199 with Content-Length", "HTTP/1.1 199 X", {"Content-Length: 1"}, ok().closes()},
        {"100 to CONNECT with Content-Length", "HTTP/1.1 100 Continue", {"Content-Length: 1"}, ok().closes(),
         "CONNECT"},
        // What RFC 9110 allows changes nothing.
        {"204 to HEAD with Content-Length", no_content, {"Content-Length: 79"}, ok(), "HEAD"},
        {"100 to HEAD with chunked", "HTTP/1.1 100 Continue", {"Transfer-Encoding: chunked"}, ok(), "HEAD"},
        {"304 with Content-Length", "HTTP/1.1 304 Not Modified", {"Content-Length: 79"}, ok()},
        {"304 with chunked", "HTTP/1.1 304 Not Modified", {"Transfer-Encoding: chunked"}, ok()},
        {"101 with chunked is a tunnel", "HTTP/1.1 101 Switching Protocols", {"Transfer-Encoding: chunked"},
         ok().tunnel()},
    });
}

// In a tunnel the framing fields lose their meaning: Content-Length together with chunked, refused
// on a 200 to GET, is accepted on a 200 to CONNECT. keep_alive is still worked out, so close and
// HTTP/1.0 clear it. Other answers to CONNECT are framed as usual: the 407 has 4 bytes, the 302
// without a length runs to the close, and the 100 has no body and opens no tunnel.
TEST(FrameResponse, TunnelsAfter101AndA2xxToConnect) {
    check({
        {"101", "HTTP/1.1 101 Switching Protocols", {"Upgrade: websocket", "Connection: Upgrade"}, ok().tunnel()},
        {"101 with a Content-Length", "HTTP/1.1 101 Switching Protocols", {"Content-Length: 5"}, ok().tunnel()},
        {"101 with close", "HTTP/1.1 101 Switching Protocols", {"Connection: close"}, ok().tunnel().closes()},
        {"101 on HTTP/1.0", "HTTP/1.0 101 Switching Protocols", {}, ok().http10().tunnel()},
        {"200 to CONNECT", ok200, {}, ok().tunnel(), "CONNECT"},
        {"200 to CONNECT with framing fields", ok200, {"Content-Length: 5", "Transfer-Encoding: chunked"},
         ok().tunnel(), "CONNECT"},
        {"299 to CONNECT", "HTTP/1.1 299 X", {}, ok().tunnel(), "CONNECT"},
        {"407 to CONNECT has a body", "HTTP/1.1 407 Proxy Authentication Required", {"Content-Length: 4"},
         ok().length(4), "CONNECT"},
        {"302 to CONNECT", "HTTP/1.1 302 Found", {}, ok().until_close(), "CONNECT"},
        {"100 to CONNECT is interim", "HTTP/1.1 100 Continue", {}, ok(), "CONNECT"},
        {"200 to a lower-case connect", ok200, {"Content-Length: 2"}, ok().length(2), "connect"},
    });
}

// A final chunked is taken off the list together with its comma, and the rest is kept as sent,
// inner spaces included: "gzip ,", a tab, "br,chunked" leaves "gzip ,", a tab, "br". Without a
// final chunked the body runs to the close. Two lines of one spelling fold into "gzip, chunked"
// and pass, but two spellings are separate entries with no order between them to rely on, and are
// refused.
TEST(FrameResponse, TransferEncoding) {
    check({
        {"chunked", ok200, {"Transfer-Encoding: chunked"}, ok().chunked()},
        {"302 with an empty chunked body", "HTTP/1.1 302 Found", {"Transfer-Encoding: chunked"}, ok().chunked()},
        {"case of the coding", ok200, {"transfer-encoding: Chunked"}, ok().chunked()},
        {"codings before chunked are recorded", ok200, {"Transfer-Encoding: gzip, chunked"}, ok().chunked("gzip")},
        {"several, with odd OWS", ok200, {"Transfer-Encoding: gzip ,\tbr,chunked"}, ok().chunked("gzip ,\tbr")},
        {"two lines of one spelling fold in order", ok200, {"Transfer-Encoding: gzip", "Transfer-Encoding: chunked"},
         ok().chunked("gzip")},
        {"last coding not chunked", ok200, {"Transfer-Encoding: gzip"}, ok().until_close("gzip")},
        {"chunked then another", ok200, {"Transfer-Encoding: chunked, gzip"}, ok().until_close("chunked, gzip")},
        {"with Content-Length", ok200, {"Transfer-Encoding: chunked", "Content-Length: 5"},
         refused("Transfer-Encoding with Content-Length")},
        {"with Content-Length 0", ok200, {"Content-Length: 0", "Transfer-Encoding: gzip"},
         refused("Transfer-Encoding with Content-Length")},
        {"on HTTP/1.0", "HTTP/1.0 200 OK", {"Transfer-Encoding: chunked"}, refused("Transfer-Encoding on HTTP/1.0")},
        {"two spellings", ok200, {"Transfer-Encoding: gzip", "transfer-encoding: chunked"},
         refused("Multiple Transfer-Encoding")},
        {"chunked twice", ok200, {"Transfer-Encoding: chunked, chunked"}, refused("Invalid Transfer-Encoding")},
        {"chunked twice, not last", ok200, {"Transfer-Encoding: chunked, gzip, chunked"},
         refused("Invalid Transfer-Encoding")},
        {"an empty element", ok200, {"Transfer-Encoding: gzip,,chunked"}, refused("Invalid Transfer-Encoding")},
        {"a value over an empty line of its own", ok200, {"Transfer-Encoding:", "Transfer-Encoding: chunked"},
         refused("Multiple Transfer-Encoding")},
        {"an empty value", ok200, {"Transfer-Encoding:"}, refused("Invalid Transfer-Encoding")},
        {"parameters are not tokens", ok200, {"Transfer-Encoding: gzip;q=1, chunked"},
         refused("Invalid Transfer-Encoding")},
        {"a quoted coding", ok200, {"Transfer-Encoding: \"chunked\""}, refused("Invalid Transfer-Encoding")},
    });
}

// After the outer spaces and tabs are stripped, digits alone must remain, so 007 is 7 while +5,
// 0x5 and "5 5" are invalid. The limit is inclusive: with a maximum of 100, 100 passes and 101 is
// refused. The number past 64 bits is tried with the largest maximum there is, so it must be
// caught as an overflow and not wrap to a smaller length.
TEST(FrameResponse, ContentLength) {
    // Repetition is refused even when the values agree, be it "5, 5", two lines or two spellings.
    // An empty line counts as well, before or after the 5, and so do two empty ones.
    check({
        {"a length", ok200, {"Content-Length: 612"}, ok().length(612)},
        {"lower-case name", ok200, {"Content-length: 7"}, ok().length(7)},
        {"OWS around it", ok200, {"Content-Length: \t 7 \t"}, ok().length(7)},
        {"zero is no body, kept alive", ok200, {"Content-Length: 0"}, ok()},
        {"leading zeros", ok200, {"Content-Length: 007"}, ok().length(7)},
        {"at the maximum", ok200, {"Content-Length: 100"}, ok().length(100).max(100)},
        {"past the maximum", ok200, {"Content-Length: 101"}, refused("Content-Length over the limit").max(100)},
        {"past 64 bits", ok200, {"Content-Length: 99999999999999999999999"},
         refused("Content-Length over the limit").max(UINT64_MAX)},
        {"a list of equal values", ok200, {"Content-Length: 5, 5"}, refused("Multiple Content-Length")},
        {"two lines", ok200, {"Content-Length: 5", "Content-Length: 5"}, refused("Multiple Content-Length")},
        {"two spellings", ok200, {"Content-Length: 5", "content-length: 5"}, refused("Multiple Content-Length")},
        {"a value over an empty line of its own", ok200, {"Content-Length:", "Content-Length: 5"},
         refused("Multiple Content-Length")},
        {"an empty line over an empty line", ok200, {"content-length: \t", "content-length:"},
         refused("Multiple Content-Length")},
        {"a value after an empty line", ok200, {"Content-Length: 5", "Content-Length:"},
         refused("Multiple Content-Length")},
        {"a sign", ok200, {"Content-Length: +5"}, refused("Invalid Content-Length")},
        {"hexadecimal", ok200, {"Content-Length: 0x5"}, refused("Invalid Content-Length")},
        {"two numbers", ok200, {"Content-Length: 5 5"}, refused("Invalid Content-Length")},
        {"empty", ok200, {"Content-Length:"}, refused("Invalid Content-Length")},
        {"600 with a length", "HTTP/1.1 600 X", {"Content-Length: 3"}, ok().length(3)},
    });
}

// With neither a length nor a coding the body runs to the close, so asking for keep-alive changes
// nothing. close wins over keep-alive in the same line or in another spelling of Connection, and
// is found among other tokens in any case. HTTP/1.0 needs keep-alive to stay open, and the two
// rows that get it have an end that is known: a length of 1 and an answer to HEAD.
TEST(FrameResponse, CloseDelimitedAndKeepAlive) {
    // The HTTP/1.9 row uses plain ok(), so version_minor must come out as it does for HTTP/1.1 and
    // not as 9.
    check({
        {"no length: read to the close", ok200, {}, ok().until_close()},
        {"no length, keep-alive asked", ok200, {"Connection: keep-alive"}, ok().until_close()},
        {"999 without a length", "HTTP/1.1 999 X", {}, ok().until_close()},
        {"HTTP/1.0 without a length", "HTTP/1.0 200 OK", {}, ok().http10().until_close()},
        {"close", ok200, {"Connection: close", "Content-Length: 1"}, ok().length(1).closes()},
        {"close among tokens, any case", ok200, {"Connection: Upgrade, CLOSE", "Content-Length: 1"},
         ok().length(1).closes()},
        {"close and keep-alive", ok200, {"Connection: keep-alive, close", "Content-Length: 1"},
         ok().length(1).closes()},
        {"close in a second spelling", ok200, {"Connection: keep-alive", "connection: close", "Content-Length: 1"},
         ok().length(1).closes()},
        {"close on a 204", "HTTP/1.1 204 No Content", {"Connection: close"}, ok().closes()},
        {"HTTP/1.0 with a length", "HTTP/1.0 200 OK", {"Content-Length: 1"}, ok().http10().length(1)},
        {"HTTP/1.0 kept alive", "HTTP/1.0 200 OK", {"Connection: Keep-Alive", "Content-Length: 1"},
         ok().http10().length(1).keeps()},
        {"HTTP/1.0 kept alive on a HEAD answer", "HTTP/1.0 200 OK", {"Connection: keep-alive"},
         ok().http10().keeps(), "HEAD"},
        {"HTTP/1.9 is read as HTTP/1.1", "HTTP/1.9 200 OK", {"Content-Length: 1"}, ok().length(1)},
        {"a 1xx is kept on HTTP/1.1", "HTTP/1.1 100 Continue", {}, ok()},
    });
}

TEST(FrameResponse, RefusesAHeadNotReady) {
    response head;
    // The status line is complete but the empty line is missing, so the parser has values to offer
    // and still is not ready.
    std::string const part = "HTTP/1.1 200 OK\r\n";
    head.consume(part.data(), part.size());
    try {
        frame_response(head, "GET");
        // Without this line the test would pass when nothing is thrown.
        ADD_FAILURE() << "framed a head that is not ready";
    } catch (http::exception const& e) {
        EXPECT_EQ(e.message, "Head not ready");
        // The same 502 that the refused rows expect, so a caller handles both kinds of refusal
        // alike.
        EXPECT_EQ(e.status, http::status_code::bad_gateway);
    }
}
