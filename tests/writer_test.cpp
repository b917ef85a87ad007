/*
 * Checks the head and body writers from both sides: which messages they accept, with their bytes
 * and framing, and which calls they refuse. Two tables drive most of it. A row of accepted calls
 * fills a recorder, whose output is then read back and compared with its record; a row of refusals
 * runs its setup calls and then one call that must fail with a given text. Both depend on the
 * writer's order: start line, fields and framing, end, start_body, writes and trailers, finish.
 * The remaining tests sit at size bounds, at reuse of one body writer, and at names.
 */
#include <tarnwell/http/writer.hpp>

#include <support/round_trip.hpp>

#include <tarnwell/http/constants.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace http = tarnwell::http;
using http::parser::framing;
using tarnwell_support::difference;
using tarnwell_support::printable;
using tarnwell_support::read_back;
using tarnwell_support::recorder;

namespace {

// No message is this long, so a plan of {i, whole} means i bytes and then all the rest in one
// read.
constexpr std::size_t whole = std::numeric_limits<std::size_t>::max();

// The start of a message, for a failure's text.
std::string shown(std::string const& bytes) {
    return printable(bytes.substr(0, 200)) + (bytes.size() > 200 ? "..." : "");
}

// The message in `rec` reads back as written whole, cut in two at every
// byte (or every `step` bytes), and a byte per call.
void expect_reads_back(recorder const& rec, std::size_t step = 1) {
    // ASSERT leaves only this helper, not the calling test; it keeps the comparisons from running
    // on a recorder that has already reported a fault.
    ASSERT_EQ(rec.broken, "");
    EXPECT_EQ(difference(rec.w, read_back(rec.w, rec.out)), "") << "whole: " << shown(rec.out);
    // A cut at i leaves both reads non-empty, as i runs from 1 to at most size - 1. The cost grows
    // with the square of the size at step 1, so large messages pass a bigger step: 97 cuts at 1,
    // 98, 195 and so on. A step of 0 would never end.
    for (std::size_t i = 1; i < rec.out.size(); i += step)
        EXPECT_EQ(difference(rec.w, read_back(rec.w, rec.out, {i, whole})), "")
            << "cut at " << i << ": " << shown(rec.out);
    EXPECT_EQ(difference(rec.w, read_back(rec.w, rec.out, {1})), "") << "bytewise: " << shown(rec.out);
}

// Every call of `write` is accepted.
#define ACCEPT(call) ASSERT_TRUE(rec.call) << #call << ": " << rec.last_refusal

// The ACCEPT inside write returns from the lambda alone when a call is refused, so the calls after
// it are skipped and the test has to look at last_refusal itself.
struct accepted_case {
    char const* name;
    std::function<void(recorder&)> write;
    framing expected; // what `end` must return
};

// A default framing already stands for an HTTP/1.1 request that is kept alive and has no body, so
// the rows below state only what differs from that.
framing request_framing() { return {}; }
framing response_framing() {
    framing f;
    f.from_response = true;
    return f;
}
framing with(framing f, std::function<void(framing&)> change) {
    change(f);
    return f;
}

// Messages the writer must accept, each read back at every cut, with the
// framing `end` returns written out here apart from the readers.
std::vector<accepted_case> const& accepted_cases() {
    static std::vector<accepted_case> const cases = {
        {"a server's answer",
         [](recorder& rec) {
             ACCEPT(status_line(200, "OK"));
             ACCEPT(field("Content-Type", "text/plain"));
             ACCEPT(content_length(5));
             // The method being answered goes to end because the head alone cannot tell whether a
             // body follows: the same fields after HEAD would leave none.
             ACCEPT(end("GET"));
             rec.start_body();
             ACCEPT(write("hel"));
             ACCEPT(write("lo"));
             ACCEPT(finish());
         },
         with(response_framing(), [](framing& f) {
             f.kind = framing::length;
             f.content_length = 5;
         })},
        {"a client's request",
         [](recorder& rec) {
             ACCEPT(request_line("GET", "/index.html?q=1"));
             ACCEPT(field("Host", "example.com"));
             ACCEPT(field("Accept", "*/*"));
             ACCEPT(end());
         },
         request_framing()},
        {"a chunked upload with trailers, its data looking like framing",
         [](recorder& rec) {
             ACCEPT(request_line("POST", "/upload"));
             ACCEPT(field("Host", "example.com:8080"));
             // The mixed case must still set expect_continue, as the expected framing below shows.
             ACCEPT(field("Expect", "100-Continue"));
             ACCEPT(chunked());
             ACCEPT(field("Trailer", "Checksum"));
             ACCEPT(end());
             rec.start_body();
             ACCEPT(write("abc"));
             // An empty write must add no chunk: a chunk of size 0 is the end of a chunked body,
             // and the data after it would be read as trailers.
             ACCEPT(write(""));
             ACCEPT(write("\r\n0\r\n\r\nGET / HTTP/1.1\r\n"));
             // 300 is 12c in hexadecimal, so this chunk's size line has three digits.
             ACCEPT(write(std::string(300, 'x')));
             ACCEPT(trailer("Checksum", "sha256=abc"));
             ACCEPT(trailer("X-Empty", ""));
             ACCEPT(trailer("checksum", "again, with comma"));
             ACCEPT(finish());
         },
         with(request_framing(), [](framing& f) {
             f.kind = framing::chunked;
             f.expect_continue = true;
         })},
        {"a chunked body of no chunks",
         [](recorder& rec) {
             ACCEPT(status_line(200, "OK"));
             ACCEPT(chunked());
             ACCEPT(end("GET"));
             rec.start_body();
             ACCEPT(finish());
         },
         with(response_framing(), [](framing& f) { f.kind = framing::chunked; })},
        {"an HTTP/1.0 request kept alive",
         [](recorder& rec) {
             ACCEPT(request_line("GET", "/", 0));
             ACCEPT(field("host", "a"));
             // HTTP/1.0 closes unless asked not to; this option, compared without regard to case,
             // leaves keep_alive at its default of true.
             ACCEPT(field("Connection", "Keep-Alive"));
             ACCEPT(content_length(2));
             ACCEPT(end());
             rec.start_body();
             ACCEPT(write("ab"));
             ACCEPT(finish());
         },
         with(request_framing(), [](framing& f) {
             f.version_minor = 0;
             f.kind = framing::length;
             f.content_length = 2;
         })},
        {"an HTTP/1.0 request not kept",
         [](recorder& rec) {
             ACCEPT(request_line("GET", "/", 0));
             ACCEPT(field("Host", "a"));
             // Accepted on HTTP/1.0 but without effect: expect_continue stays false in the
             // expected framing.
             ACCEPT(field("Expect", "100-continue"));
             ACCEPT(content_length(1));
             ACCEPT(end());
         },
         with(request_framing(), [](framing& f) {
             f.version_minor = 0;
             f.keep_alive = false;
             f.kind = framing::length;
             f.content_length = 1;
         })},
        {"close among other options, on two lines",
         [](recorder& rec) {
             ACCEPT(request_line("DELETE", "/x"));
             ACCEPT(field("Host", "a"));
             ACCEPT(field("Connection", "x-option"));
             // The option to find is the second item of the second line, in capitals and under
             // another spelling of the name, so looking at the first line or at whole values would
             // miss it.
             ACCEPT(field("connection", "foo, CLOSE"));
             ACCEPT(end());
         },
         with(request_framing(), [](framing& f) { f.keep_alive = false; })},
        {"a response to the close",
         [](recorder& rec) {
             ACCEPT(status_line(200, "OK", 0));
             ACCEPT(field("Server", "x"));
             // No length and no chunked coding on a response leaves the close as the only end of
             // the body, so the blank line in the data below ends nothing.
             ACCEPT(end("GET"));
             rec.start_body();
             ACCEPT(write("every byte\r\n\r\nup to the close"));
             ACCEPT(finish());
         },
         with(response_framing(), [](framing& f) {
             f.version_minor = 0;
             f.keep_alive = false;
             f.kind = framing::until_close;
         })},
        {"the answer to HEAD with the size a GET would get",
         [](recorder& rec) {
             ACCEPT(status_line(200, "OK"));
             // The line is written, yet the expected framing carries neither kind nor
             // content_length, since nothing follows an answer to HEAD.
             ACCEPT(content_length(1234));
             ACCEPT(end("HEAD"));
         },
         response_framing()},
        {"a 304 with chunked",
         [](recorder& rec) {
             ACCEPT(status_line(304, "Not Modified"));
             ACCEPT(field("ETag", "\"x\""));
             // The same split holds for a 304: the coding may be announced, but the framing says
             // no body.
             ACCEPT(chunked());
             ACCEPT(end("GET"));
         },
         response_framing()},
        {"a 200 with Content-Length 0",
         [](recorder& rec) {
             ACCEPT(status_line(200, "OK"));
             // Length 0 yields the same framing as no body at all, and both the empty write and
             // finish are still accepted on it.
             ACCEPT(content_length(0));
             ACCEPT(end("POST"));
             rec.start_body();
             ACCEPT(write(""));
             ACCEPT(finish());
         },
         response_framing()},
        {"101 to a WebSocket upgrade",
         [](recorder& rec) {
             ACCEPT(status_line(101, "Switching Protocols"));
             // 101 turns the connection over to another protocol after the head, hence tunnel; the
             // interim 100 in the next row sets nothing.
             ACCEPT(field("Connection", "Upgrade"));
             ACCEPT(field("Upgrade", "websocket"));
             ACCEPT(end("GET"));
         },
         with(response_framing(), [](framing& f) { f.tunnel = true; })},
        {"an interim 100 Continue",
         [](recorder& rec) {
             ACCEPT(status_line(100, "Continue"));
             ACCEPT(end("POST"));
         },
         response_framing()},
        {"a WebSocket upgrade request",
         [](recorder& rec) {
             ACCEPT(request_line("GET", "/chat"));
             ACCEPT(field("Host", "server.example.com"));
             // upgrade needs both the option in Connection, here the second of a list, and an
             // Upgrade field; on HTTP/1.0 the pair has no effect, as the next row shows.
             ACCEPT(field("Connection", "keep-alive, Upgrade"));
             ACCEPT(field("Upgrade", "websocket"));
             ACCEPT(end());
         },
         with(request_framing(), [](framing& f) { f.upgrade = true; })},
        {"an upgrade on HTTP/1.0 is none",
         [](recorder& rec) {
             ACCEPT(request_line("GET", "/chat", 0));
             ACCEPT(field("Host", "server.example.com"));
             ACCEPT(field("Connection", "Upgrade"));
             ACCEPT(field("Upgrade", "websocket"));
             ACCEPT(end());
         },
         with(request_framing(), [](framing& f) {
             f.version_minor = 0;
             f.keep_alive = false;
         })},
        // The request reader keeps one entry per spelling: two spellings
        // count as an Upgrade field even when both lines are empty, one
        // spelling only with a non-empty line.
        {"Upgrade in two spellings, both empty",
         [](recorder& rec) {
             ACCEPT(request_line("GET", "/"));
             ACCEPT(field("Host", "a"));
             ACCEPT(field("Connection", "upgrade"));
             ACCEPT(field("Upgrade", ""));
             ACCEPT(field("upgrade", ""));
             ACCEPT(end());
         },
         with(request_framing(), [](framing& f) { f.upgrade = true; })},
        {"Upgrade in one spelling, every line empty",
         [](recorder& rec) {
             ACCEPT(request_line("GET", "/"));
             ACCEPT(field("Host", "a"));
             ACCEPT(field("Connection", "upgrade"));
             ACCEPT(field("Upgrade", ""));
             ACCEPT(field("Upgrade", ""));
             ACCEPT(end());
         },
         request_framing()},
        {"Upgrade in one spelling, a later line not empty",
         [](recorder& rec) {
             ACCEPT(request_line("GET", "/"));
             ACCEPT(field("Host", "a"));
             // The non-empty line comes last, after Connection, so whether this is an upgrade can
             // be settled only once the whole head is known.
             ACCEPT(field("Upgrade", ""));
             ACCEPT(field("Connection", "upgrade"));
             ACCEPT(field("Upgrade", "h2c"));
             ACCEPT(end());
         },
         with(request_framing(), [](framing& f) { f.upgrade = true; })},
        {"CONNECT and its tunnel",
         [](recorder& rec) {
             ACCEPT(request_line("CONNECT", "[2001:db8::1]:443"));
             ACCEPT(field("Host", "[2001:db8::1]:443"));
             // A length of 0 is allowed on CONNECT, while 5 is refused in the table below. In the
             // target, the colons inside the brackets must not be taken for the port's.
             ACCEPT(content_length(0));
             ACCEPT(end());
         },
         with(request_framing(), [](framing& f) { f.connect = true; })},
        {"200 to CONNECT",
         [](recorder& rec) {
             ACCEPT(status_line(200, "Connection Established"));
             // A 2xx to CONNECT opens the tunnel at the end of the head, without any framing
             // field; the 404 in the next row is an ordinary response with an ordinary body.
             ACCEPT(end("CONNECT"));
         },
         with(response_framing(), [](framing& f) { f.tunnel = true; })},
        {"a 404 with a body answering CONNECT",
         [](recorder& rec) {
             ACCEPT(status_line(404, "Not Found"));
             ACCEPT(content_length(3));
             ACCEPT(end("CONNECT"));
             rec.start_body();
             // These three bytes fill the length, so the body is complete for a reader even though
             // finish is not called.
             ACCEPT(write("no\n"));
         },
         with(response_framing(), [](framing& f) {
             f.kind = framing::length;
             f.content_length = 3;
         })},
        {"OPTIONS *",
         [](recorder& rec) {
             ACCEPT(request_line("OPTIONS", "*"));
             ACCEPT(field("Host", "a"));
             ACCEPT(end());
         },
         request_framing()},
        {"absolute form, any scheme, and a method of every token byte",
         [](recorder& rec) {
             // Punctuation allowed in a token is spelled out, while digits and letters stand by
             // the ends of their ranges. The target has a scheme but no //, so a check that wanted
             // an authority would refuse it.
             ACCEPT(request_line("!#$%&'*+-.^_`|~09AZaz", "urn:isbn:0451450523"));
             ACCEPT(field("Host", "a"));
             ACCEPT(end());
         },
         request_framing()},
        {"bytes 0x80 to 0xFF in the target, a value and the reason",
         [](recorder& rec) {
             ACCEPT(request_line("GET", "/caf\xc3\xa9?\xff"));
             // The second escape in this value ends at a9 only because x is no hexadecimal digit;
             // a digit or a letter from a to f after it would be read into the escape.
             ACCEPT(field("Host", "\xc3\xa9xample"));
             ACCEPT(field("X-Bytes", "\x80 \xff"));
             ACCEPT(end());
         },
         request_framing()},
        {"a reason of spaces and tabs, kept as written",
         [](recorder& rec) {
             // A reason may begin and end with blanks and must come back with them, whereas a
             // field value with outer blanks is refused.
             ACCEPT(status_line(599, " \tNot\tquite \xe9t\xe9 "));
             ACCEPT(content_length(0));
             ACCEPT(end("GET"));
         },
         response_framing()},
        {"an empty reason and the highest status",
         [](recorder& rec) {
             ACCEPT(status_line(999, ""));
             ACCEPT(chunked());
             ACCEPT(end("GET"));
             rec.start_body();
             ACCEPT(write("x"));
             ACCEPT(finish());
         },
         with(response_framing(), [](framing& f) { f.kind = framing::chunked; })},
        {"repeated names, empty values, commas in values, tabs inside",
         [](recorder& rec) {
             ACCEPT(status_line(200, "OK"));
             ACCEPT(field("X-A", ""));
             ACCEPT(field("X-A", "1"));
             ACCEPT(field("x-a", "2"));
             ACCEPT(field("X-A", ""));
             // The commas here belong to the values: a reader that took them as list separators
             // would return pieces, and the comparison would fail.
             ACCEPT(field("Set-Cookie", "a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT"));
             ACCEPT(field("Set-Cookie", "pref=a, b=c; Path=/"));
             ACCEPT(field("Set-Cookie", "q=\"x, y=z\""));
             ACCEPT(field("X-Tab", "a\t\tb"));
             ACCEPT(field("Host", "answers may carry one"));
             ACCEPT(content_length(0));
             ACCEPT(end("GET"));
         },
         response_framing()},
    };
    return cases;
}

// Instantiated below under the prefix messages, so these run as messages/writes, apart from the
// TEST(writes, ...) cases, which use the plain fixture.
class writes : public testing::TestWithParam<accepted_case> {};

TEST_P(writes, and_reads_back_the_same_at_every_cut) {
    recorder rec;
    GetParam().write(rec);
    ASSERT_EQ(rec.last_refusal, "");
    // w.framing is what end returned, so it means something only once end was accepted.
    ASSERT_TRUE(rec.w.ended);
    framing const& got = rec.w.framing;
    framing const& want = GetParam().expected;
    EXPECT_EQ(tarnwell_support::describe(got), tarnwell_support::describe(want));
    expect_reads_back(rec);
}

INSTANTIATE_TEST_SUITE_P(messages, writes, testing::ValuesIn(accepted_cases()),
                         [](testing::TestParamInfo<accepted_case> const& info) {
                             // GoogleTest wants names of letters, digits and underscores, each
                             // used once: OPTIONS * becomes OPTIONS__. Two row names that differ
                             // only in punctuation would collide and stop the program at start-up.
                             std::string name;
                             for (char c : std::string(info.param.name))
                                 name += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                                             ? c
                                             : '_';
                             return name;
                         });

// The bytes themselves, where a reader's rules leave a choice.
TEST(writes, exactly_these_bytes) {
    // The text already in out must survive: the writer appends to what it is given.
    std::string out = "kept: ";
    http::writer::head h(out);
    // An empty reason still leaves the space after the code, so the line reads 204, space, CR LF.
    h.status_line(204, "");
    h.field("Date", "x");
    h.end("GET");
    EXPECT_EQ(out, "kept: HTTP/1.1 204 \r\nDate: x\r\n\r\n");

    out.clear();
    http::writer::head r(out);
    r.request_line("PUT", "/f", 0);
    r.field("Host", "h");
    // The largest 64-bit unsigned value, 2^64 - 1, whose 20 digits must be written out unchanged.
    r.content_length(18446744073709551615u);
    r.end();
    EXPECT_EQ(out, "PUT /f HTTP/1.0\r\nHost: h\r\nContent-Length: 18446744073709551615\r\n\r\n");

    out.clear();
    http::writer::body b;
    // The body writer needs only a framing, so one is made by hand and no head is written.
    framing f;
    f.kind = framing::chunked;
    b.start(f);
    b.write(out, std::string(0x1f, 'a'));
    b.write(out, "");
    // trailer takes no output because trailers cannot go out yet: they are held until finish,
    // which puts them after the 0 chunk.
    b.trailer("T", "v");
    b.finish(out);
    EXPECT_EQ(out, "1f\r\n" + std::string(0x1f, 'a') + "\r\n0\r\nT: v\r\n\r\n");
}

// The largest request head the request reader takes in one call is
// accepted and read back; one byte more is refused.
TEST(writes, a_request_head_up_to_the_readers_bound) {
    recorder rec;
    ACCEPT(request_line("GET", "/"));
    ACCEPT(field("Host", "a"));
    std::size_t const used = rec.out.size() + 2; // the empty line still to come
    std::size_t const value = http::max_header_size - used - 4 - 1;
    ASSERT_FALSE(rec.field("X", std::string(value + 1, 'v')));
    EXPECT_EQ(rec.last_refusal, "Head too large");
    ACCEPT(field("X", std::string(value, 'v')));
    // Even an empty field needs 5 bytes, and the 2 that are left are already promised to the empty
    // line, so end still fits after this.
    ASSERT_FALSE(rec.field("Y", ""));
    ACCEPT(end());
    ASSERT_EQ(rec.out.size(), http::max_header_size);
    expect_reads_back(rec, 97);
}

// A refused call leaves the head as it was, so the calls after it write a
// message that reads back as if it had never been made.
TEST(writes, on_after_a_refusal) {
    recorder rec;
    ACCEPT(request_line("POST", "/"));
    EXPECT_FALSE(rec.field("Bad Name", "x"));
    // A refused Host must not count as the one Host allowed, or the correct line after it would be
    // turned away.
    EXPECT_FALSE(rec.field("Host", ""));
    ACCEPT(field("Host", "a"));
    EXPECT_FALSE(rec.field("Host", "b"));
    EXPECT_FALSE(rec.field("Expect", "nothing"));
    ACCEPT(content_length(3));
    // The refusal must leave the length in force: the body that follows is still counted against
    // 3.
    EXPECT_FALSE(rec.chunked());
    ACCEPT(end());
    rec.start_body();
    // Four bytes against a length of 3 are refused as a whole, with none of them written; ab and c
    // then make up exactly 3.
    EXPECT_FALSE(rec.write("abcd"));
    ACCEPT(write("ab"));
    // With 2 of 3 bytes written finish is refused, and the body must stay open for the last one.
    EXPECT_FALSE(rec.finish());
    ACCEPT(write("c"));
    ACCEPT(finish());
    expect_reads_back(rec);
}

TEST(writes, done_when_a_reader_would_be) {
    std::string out;
    http::writer::body b;
    // Before start no body has been handled, so done is false; a framing without a body is done as
    // soon as start has run.
    EXPECT_FALSE(b.done());
    b.start(framing{});
    EXPECT_TRUE(b.done());
    b.finish(out);
    EXPECT_TRUE(b.done());

    framing length;
    length.kind = framing::length;
    length.content_length = 2;
    b.start(length);
    EXPECT_FALSE(b.done());
    b.write(out, "ab");
    // A length body is done at its last byte, without finish. A chunked body and one to the close
    // cannot be known to be over by counting, so for them done waits for finish.
    EXPECT_TRUE(b.done());

    framing chunked;
    chunked.kind = framing::chunked;
    b.start(chunked);
    b.write(out, "ab");
    EXPECT_FALSE(b.done());
    b.finish(out);
    EXPECT_TRUE(b.done());

    framing close;
    close.kind = framing::until_close;
    b.start(close);
    EXPECT_FALSE(b.done());
    b.finish(out);
    EXPECT_TRUE(b.done());
    // All four bodies wrote to this one string: ab from the length body, the chunk and its end
    // from the chunked one, and nothing from finish on the message without a body or the one to
    // the close.
    EXPECT_EQ(out, "ab2\r\nab\r\n0\r\n\r\n");
}

// One body writer for a connection's bodies: nothing of the last one stays.
TEST(writes, a_body_after_another) {
    std::string out;
    http::writer::body b;
    framing chunked;
    chunked.kind = framing::chunked;
    b.start(chunked);
    b.write(out, "x");
    b.trailer("A", "1");
    // start in the middle of a body drops the held trailer A but cannot take back the chunk
    // already in out, so the result holds x followed by B alone.
    b.start(chunked);
    b.trailer("B", "2");
    b.finish(out);
    EXPECT_EQ(out, "1\r\nx\r\n0\r\nB: 2\r\n\r\n");
}

// ---------------------------------------------------------------------------
// Refusals: each leaves `out` and the writer as they were, with status 500.

using step = std::function<void(recorder&)>;

// before and refused are kept apart so that a refusal during setup is not mistaken for the one
// under test. refused hands back the recorder's result, which must be false.
struct refusal_case {
    char const* name;
    step before; // calls that are all accepted
    std::function<bool(recorder&)> refused;
    char const* message;
};

// The steps from here to finish bring a recorder into some state and insist with ACCEPT; the
// functions from method_of to write_of return the outcome instead, for the call that has to fail.
void nothing(recorder&) {}
void request(recorder& rec) { ACCEPT(request_line("GET", "/")); }
void request_with_host(recorder& rec) {
    request(rec);
    ACCEPT(field("Host", "a"));
}
void response(recorder& rec) { ACCEPT(status_line(200, "OK")); }
step status(int code) {
    return [code](recorder& rec) { ACCEPT(status_line(code, "")); };
}
step request_line(std::string method, std::string target, int minor = 1) {
    // Captures by copy, as do the steps below: the returned step lives in a static table long
    // after the arguments are gone.
    return [=](recorder& rec) { ACCEPT(request_line(method, target, minor)); };
}
step ended(step head, std::string method = "GET") {
    return [=](recorder& rec) {
        // The method given to end matters for responses: with HEAD or CONNECT the same head yields
        // a different framing.
        head(rec);
        ACCEPT(end(method));
    };
}
step body_of(step head, std::string method = "GET") {
    return [=](recorder& rec) {
        // end has to be accepted before the body can start, so head must bring everything end asks
        // for, such as a Host on a request.
        ended(head, method)(rec);
        rec.start_body();
    };
}
step then(step first, step second) {
    return [=](recorder& rec) {
        // Nesting builds longer setups: then(body_of(then(request_with_host, length(3))),
        // write("ab")) is an open body with 2 of 3 bytes written.
        first(rec);
        second(rec);
    };
}
step add_field(std::string name, std::string value) {
    return [=](recorder& rec) { ACCEPT(field(name, value)); };
}
step length(std::uint64_t n) {
    return [=](recorder& rec) { ACCEPT(content_length(n)); };
}
void chunked(recorder& rec) { ACCEPT(chunked()); }
step write(std::string data) {
    return [=](recorder& rec) { ACCEPT(write(data)); };
}
void finish(recorder& rec) { ACCEPT(finish()); }

auto method_of(std::string method) {
    return [=](recorder& rec) { return rec.request_line(method, "/"); };
}
auto target_of(std::string target, std::string method = "GET") {
    return [=](recorder& rec) { return rec.request_line(method, target); };
}
auto field_of(std::string name, std::string value) {
    return [=](recorder& rec) { return rec.field(name, value); };
}
auto reason_of(std::string reason) {
    return [=](recorder& rec) { return rec.status_line(200, reason); };
}
auto trailer_of(std::string name, std::string value) {
    return [=](recorder& rec) { return rec.trailer(name, value); };
}
bool end_call(recorder& rec) { return rec.end("GET"); }
bool chunked_call(recorder& rec) { return rec.chunked(); }
bool finish_call(recorder& rec) { return rec.finish(); }
auto length_of(std::uint64_t n) {
    return [=](recorder& rec) { return rec.content_length(n); };
}
auto end_answering(std::string method) {
    return [=](recorder& rec) { return rec.end(method); };
}
auto write_of(std::string data) {
    return [=](recorder& rec) { return rec.write(data); };
}

// Built from a count because a literal holding only a NUL would give an empty string.
std::string const nul_byte(1, '\0');

std::vector<refusal_case> const& refusal_cases() {
    // Declared before the table, since static locals are set up in order and the rows copy this
    // step while the table is built.
    static step const chunked_body = body_of(then(request_with_host, chunked));
    // The rows also show when a rule is applied. A 204 refuses Content-Length at the call itself,
    // the status being known, whereas a 2xx to CONNECT is refused at end, where the method first
    // appears. A 304 or an answer to HEAD takes the length and refuses the body bytes. x:80 is
    // refused for GET, though it could be read as scheme and path. The last row's trailer line has
    // 3 + (max_trailer_size - 5) + 2 bytes, which is the whole bound, so its empty line no longer
    // fits.
    static std::vector<refusal_case> const cases = {
        // The request line.
        {"empty method", nothing, method_of(""), "Invalid method"},
        {"space in the method", nothing, method_of("GE T"), "Invalid method"},
        {"separator in the method", nothing, method_of("GET/"), "Invalid method"},
        {"byte 0xC3 in the method", nothing, method_of("G\xc3"), "Invalid method"},
        {"empty target", nothing, target_of(""), "Invalid request target"},
        {"space in the target", nothing, target_of("/a b"), "Invalid request target"},
        {"CR LF in the target", nothing, target_of("/a\r\nX-Injected: 1"), "Invalid request target"},
        {"LF in the target", nothing, target_of("/a\n"), "Invalid request target"},
        {"TAB in the target", nothing, target_of("/a\tb"), "Invalid request target"},
        {"NUL in the target", nothing, target_of("/a" + nul_byte), "Invalid request target"},
        {"DEL in the target", nothing, target_of("/\x7f"), "Invalid request target"},
        {"a target in no form", nothing, target_of("index.html"), "Invalid request target"},
        {"* for GET", nothing, target_of("*"), "Invalid request target"},
        {"an authority for GET", nothing, target_of("example.com:80"), "Invalid request target"},
        {"a scheme that reads as host:port", nothing, target_of("x:80"), "Invalid request target"},
        {"a path for CONNECT", nothing, target_of("/", "CONNECT"), "Invalid request target"},
        {"CONNECT without a port", nothing, target_of("example.com", "CONNECT"), "Invalid request target"},
        {"CONNECT with userinfo", nothing, target_of("u@example.com:443", "CONNECT"), "Invalid request target"},
        {"HTTP/2", nothing, [](recorder& rec) { return rec.request_line("GET", "/", 2); }, "Invalid HTTP version"},
        {"HTTP/1.-1", nothing, [](recorder& rec) { return rec.request_line("GET", "/", -1); },
         "Invalid HTTP version"},
        {"a request line past the head's bound", nothing, target_of("/" + std::string(http::max_header_size, 'a')),
         "Head too large"},
        // The status line.
        {"status 99", nothing, [](recorder& rec) { return rec.status_line(99, "x"); }, "Invalid status code"},
        {"status 1000", nothing, [](recorder& rec) { return rec.status_line(1000, "x"); }, "Invalid status code"},
        {"negative status", nothing, [](recorder& rec) { return rec.status_line(-200, "x"); },
         "Invalid status code"},
        {"CR LF in the reason", nothing, reason_of("OK\r\nSet-Cookie: a=1"), "Invalid reason phrase"},
        {"LF in the reason", nothing, reason_of("OK\n"), "Invalid reason phrase"},
        {"NUL in the reason", nothing, reason_of(nul_byte), "Invalid reason phrase"},
        {"DEL in the reason", nothing, reason_of("\x7f"), "Invalid reason phrase"},
        {"a response on HTTP/0", nothing, [](recorder& rec) { return rec.status_line(200, "", 3); },
         "Invalid HTTP version"},
        // Field lines.
        {"empty name", request, field_of("", "x"), "Invalid header name"},
        {"space in a name", request, field_of("X A", "x"), "Invalid header name"},
        {"space before the colon", request, field_of("X ", "x"), "Invalid header name"},
        {"colon in a name", request, field_of("X:A", "x"), "Invalid header name"},
        {"byte 0xC3 in a name", request, field_of("X\xc3", "x"), "Invalid header name"},
        {"CR LF in a value", request, field_of("X", "a\r\nHost: b"), "Invalid header value"},
        {"bare LF in a value", request, field_of("X", "a\nb"), "Invalid header value"},
        {"bare CR in a value", request, field_of("X", "a\rb"), "Invalid header value"},
        {"NUL in a value", request, field_of("X", "a" + nul_byte), "Invalid header value"},
        {"DEL in a value", request, field_of("X", "\x7f"), "Invalid header value"},
        {"0x1F in a value", request, field_of("X", "\x1f"), "Invalid header value"},
        {"a value starting with SP", request, field_of("X", " a"), "Invalid header value"},
        {"a value ending with SP", request, field_of("X", "a "), "Invalid header value"},
        {"a value starting with HTAB", response, field_of("X", "\ta"), "Invalid header value"},
        {"a value ending with HTAB", response, field_of("X", "a\t"), "Invalid header value"},
        {"a value of one SP", response, field_of("X", " "), "Invalid header value"},
        // The fields that frame a message.
        {"Content-Length as a field", request, field_of("Content-Length", "0"), "Content-Length given as a field"},
        {"content-length as a field", response, field_of("content-LENGTH", "5"),
         "Content-Length given as a field"},
        {"Transfer-Encoding as a field", request, field_of("Transfer-Encoding", "chunked"),
         "Transfer-Encoding given as a field"},
        {"transfer-encoding as a field", response, field_of("transfer-encoding", "gzip"),
         "Transfer-Encoding given as a field"},
        {"Content-Length twice", then(request_with_host, length(1)), length_of(1), "Multiple Content-Length"},
        {"chunked twice", then(request_with_host, chunked), chunked_call, "Multiple Transfer-Encoding"},
        {"chunked after Content-Length", then(request_with_host, length(1)), chunked_call,
         "Transfer-Encoding with Content-Length"},
        {"Content-Length after chunked", then(response, chunked), length_of(1),
         "Transfer-Encoding with Content-Length"},
        {"chunked on an HTTP/1.0 request", request_line("POST", "/", 0), chunked_call,
         "Transfer-Encoding on HTTP/1.0"},
        {"chunked on an HTTP/1.0 response",
         [](recorder& rec) { ACCEPT(status_line(200, "OK", 0)); }, chunked_call, "Transfer-Encoding on HTTP/1.0"},
        {"Content-Length on 100", status(100), length_of(0), "Body framing on a response without a body"},
        {"chunked on 101", status(101), chunked_call, "Body framing on a response without a body"},
        {"Content-Length on 103", status(103), length_of(5), "Body framing on a response without a body"},
        {"Content-Length 0 on 204", status(204), length_of(0), "Body framing on a response without a body"},
        {"chunked on 204", status(204), chunked_call, "Body framing on a response without a body"},
        {"a second Host", request_with_host, field_of("Host", "b"), "Multiple Host"},
        {"a second Host in another spelling", request_with_host, field_of("HOST", "a"), "Multiple Host"},
        {"a comma in Host", request, field_of("Host", "a, b"), "Multiple Host"},
        {"an empty Host", request, field_of("Host", ""), "Empty Host"},
        {"a second Host on a response", then(response, add_field("host", "a")), field_of("Host", "b"),
         "Multiple Host"},
        {"no Host", request, end_call, "Missing Host"},
        {"no Host on HTTP/1.0", request_line("GET", "/", 0), end_call, "Missing Host"},
        {"Expect other than 100-continue", request_with_host, field_of("Expect", "200-ok"), "Unsupported Expect"},
        {"Expect as a list", request_with_host, field_of("Expect", "100-continue, 100-continue"),
         "Unsupported Expect"},
        {"an empty Expect", request_with_host, field_of("expect", ""), "Unsupported Expect"},
        {"a second Expect", then(request_with_host, add_field("Expect", "100-continue")),
         field_of("EXPECT", "100-continue"), "Unsupported Expect"},
        {"CONNECT with a length", request_line("CONNECT", "example.com:443"), length_of(5), "CONNECT with a body"},
        {"CONNECT chunked", request_line("CONNECT", "example.com:443"), chunked_call, "CONNECT with a body"},
        {"a 2xx to CONNECT with Content-Length", then(response, length(0)), end_answering("CONNECT"),
         "Body framing on a 2xx to CONNECT"},
        {"a 2xx to CONNECT chunked", then(status(206), chunked), end_answering("CONNECT"),
         "Body framing on a 2xx to CONNECT"},
        {"a field past the head's bound", request_with_host,
         field_of("X", std::string(http::max_header_size, 'v')), "Head too large"},
        // Calls out of order.
        {"a field before the start line", nothing, field_of("Host", "a"), "Start line missing"},
        {"Content-Length before the start line", nothing, length_of(0), "Start line missing"},
        {"chunked before the start line", nothing, chunked_call, "Start line missing"},
        {"end before the start line", nothing, end_call, "Start line missing"},
        {"a second request line", request, target_of("/"), "Start line written twice"},
        {"a status line after a request line", request, reason_of("OK"), "Start line written twice"},
        {"a field after end", ended(request_with_host), field_of("X", "y"), "Head already ended"},
        {"Content-Length after end", ended(response), length_of(0), "Head already ended"},
        {"end after end", ended(request_with_host), end_call, "Head already ended"},
        {"a start line after end", ended(response), target_of("/"), "Head already ended"},
        // Bodies.
        {"a write before start", nothing, write_of("x"), "Body not started"},
        {"a trailer before start", nothing, trailer_of("T", "v"), "Body not started"},
        {"finish before start", nothing, finish_call, "Body not started"},
        {"bytes past the Content-Length", then(body_of(then(request_with_host, length(3))), write("ab")),
         write_of("cd"), "Body past Content-Length"},
        {"finish short of the Content-Length", then(body_of(then(request_with_host, length(3))), write("ab")),
         finish_call, "Body short of Content-Length"},
        {"bytes on a request without a body", body_of(request_with_host), write_of("x"),
         "Body on a message without one"},
        {"bytes on a 204", body_of(status(204)), write_of("x"), "Body on a message without one"},
        {"bytes on a 304", body_of(then(status(304), length(1))), write_of("x"), "Body on a message without one"},
        {"bytes answering HEAD", body_of(then(response, length(1)), "HEAD"), write_of("x"),
         "Body on a message without one"},
        {"bytes after a 101", body_of(status(101)), write_of("x"), "Body on a message without one"},
        {"bytes after a 200 to CONNECT", body_of(response, "CONNECT"), write_of("x"),
         "Body on a message without one"},
        {"a write after finish", then(chunked_body, finish), write_of("x"), "Body already finished"},
        {"an empty write after finish", then(chunked_body, finish), write_of(""), "Body already finished"},
        {"finish after finish", then(chunked_body, finish), finish_call, "Body already finished"},
        {"a trailer after finish", then(chunked_body, finish), trailer_of("T", "v"), "Body already finished"},
        {"a trailer on a length body", body_of(then(request_with_host, length(1))), trailer_of("T", "v"),
         "Trailer on a body not chunked"},
        {"a trailer on no body", body_of(request_with_host), trailer_of("T", "v"), "Trailer on a body not chunked"},
        {"a trailer on a body to the close", body_of(response), trailer_of("T", "v"),
         "Trailer on a body not chunked"},
        {"empty trailer name", chunked_body, trailer_of("", "v"), "Invalid trailer name"},
        {"space in a trailer name", chunked_body, trailer_of("T ", "v"), "Invalid trailer name"},
        {"CR LF in a trailer value", chunked_body, trailer_of("T", "v\r\n\r\n"), "Invalid trailer value"},
        {"NUL in a trailer value", chunked_body, trailer_of("T", nul_byte), "Invalid trailer value"},
        {"DEL in a trailer value", chunked_body, trailer_of("T", "a\x7f"), "Invalid trailer value"},
        {"0x01 in a trailer value", chunked_body, trailer_of("T", "\x01"), "Invalid trailer value"},
        {"a trailer value starting with SP", chunked_body, trailer_of("T", " v"), "Invalid trailer value"},
        {"a trailer value ending with HTAB", chunked_body, trailer_of("T", "v\t"), "Invalid trailer value"},
        {"Content-Length in trailers", chunked_body, trailer_of("Content-Length", "5"), "Framing field in trailer"},
        {"Transfer-Encoding in trailers", chunked_body, trailer_of("transfer-encoding", "chunked"),
         "Framing field in trailer"},
        {"Host in trailers", chunked_body, trailer_of("Host", "b"), "Framing field in trailer"},
        {"Connection in trailers", chunked_body, trailer_of("Connection", "close"), "Framing field in trailer"},
        {"a trailer section past the decoder's bound", chunked_body,
         trailer_of("T", std::string(http::parser::body::max_trailer_size - 6 + 1, 'v')),
         "Trailer section too large"},
    };
    return cases;
}

class refuses : public testing::TestWithParam<refusal_case> {};

TEST_P(refuses, leaving_out_as_it_was) {
    recorder rec;
    GetParam().before(rec);
    ASSERT_EQ(rec.last_refusal, "") << "a call before the refused one was refused";
    std::string const before = rec.out;
    EXPECT_FALSE(GetParam().refused(rec));
    // The text is compared and not only the failure: a call can break several rules, and the row
    // fixes which one is reported.
    EXPECT_EQ(rec.last_refusal, GetParam().message);
    EXPECT_EQ(rec.broken, "");
    EXPECT_EQ(rec.out, before);
}

INSTANTIATE_TEST_SUITE_P(calls, refuses, testing::ValuesIn(refusal_cases()),
                         [](testing::TestParamInfo<refusal_case> const& info) {
                             // The same scheme as for the accepted rows. Content-Length as a field
                             // and content-length as a field differ only in case and still make
                             // two names.
                             std::string name;
                             for (char c : std::string(info.param.name))
                                 name += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                                             ? c
                                             : '_';
                             return name;
                         });

// A name is taken when it is a token, whatever byte stands where: names are
// tested eight bytes at a time, so every length and place is tried, with
// the token test of the readers as the judge.
TEST(refuses, a_name_exactly_when_it_is_no_token) {
    // Turns a refusal into its text and success into an empty string, so one comparison covers
    // both. The writer is called directly here, hence the catch; an exception of another type
    // would escape and fail the test.
    auto const taken = [](auto call) {
        try {
            call();
            return std::string();
        } catch (http::exception const& e) {
            return e.message;
        }
    };
    // 20 covers two blocks of eight and a rest of four, so the changed byte stands in a first
    // block, a later one and a tail. That makes 210 places times 256 values, 53760 names.
    for (std::size_t size = 1; size <= 20; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            // An int, since an unsigned char would wrap from 255 to 0 and the loop would not end.
            for (int byte = 0; byte < 256; ++byte) {
                // No framing field's name is one byte away from "nn...n".
                std::string name(size, 'n');
                name[at] = static_cast<char>(byte);
                std::string const want_field = http::detail::is_token(name) ? "" : "Invalid header name";
                std::string const want_trailer = want_field.empty() ? "" : "Invalid trailer name";
                std::string out;
                // A new head for each name keeps the lines from adding up to the size bound.
                http::writer::head h(out);
                h.status_line(200, "OK");
                EXPECT_EQ(taken([&] { h.field(name, "v"); }), want_field) << "\"" << printable(name) << "\"";
                http::writer::body b;
                framing f;
                // Trailers are taken on a chunked body alone, so without this framing the refusal
                // would come from another rule.
                f.kind = framing::chunked;
                b.start(f);
                EXPECT_EQ(taken([&] { b.trailer(name, "v"); }), want_trailer) << "\"" << printable(name) << "\"";
            }
        }
    }
}

// The framing fields are known in any case, and only they.
TEST(refuses, the_framing_fields_in_any_case_and_no_other_name) {
    for (std::string name : {"content-length", "CONTENT-LENGTH", "Content-length", "cOnTeNt-LeNgTh"}) {
        recorder rec;
        ACCEPT(status_line(200, "OK"));
        EXPECT_FALSE(rec.field(name, "1"));
        EXPECT_EQ(rec.last_refusal, "Content-Length given as a field");
    }
    // Names one byte away from a framing field's, bit 5 of a byte flipped or
    // not, are ordinary names.
    for (std::string name : {"content_length", "content-lengti", "contentXlength", "Content-Lengths", "Hosts",
                             "Hos", "Transfer-Encodinf", "transfer-encodin", "Expect1", "Connection-"}) {
        recorder rec;
        ACCEPT(status_line(200, "OK"));
        // A name mistaken for Host would pass here and be refused as a repeat on the next line;
        // one mistaken for Expect would be refused at once, since 1 is not 100-continue.
        ACCEPT(field(name, "1"));
        ACCEPT(field(name, "2"));
    }
}

// The largest trailer section fits; one byte more does not.
TEST(refuses, a_trailer_section_one_byte_past_the_bound) {
    recorder rec;
    ACCEPT(request_line("POST", "/"));
    ACCEPT(field("Host", "a"));
    ACCEPT(chunked());
    ACCEPT(end());
    rec.start_body();
    // "T: " value CR LF, then the empty line.
    std::size_t const value = http::parser::body::max_trailer_size - 5 - 2;
    ACCEPT(trailer("T", std::string(value, 'v')));
    // Even this empty trailer needs 5 bytes where none are left; the 2 for the empty line are
    // already counted, so finish below still fits.
    EXPECT_FALSE(rec.trailer("U", ""));
    EXPECT_EQ(rec.last_refusal, "Trailer section too large");
    ACCEPT(finish());
    // A step of 101 keeps the number of cuts down on a message this long. The refused U must leave
    // no trace in what is read back.
    expect_reads_back(rec, 101);
}

} // namespace
