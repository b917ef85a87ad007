/*
 * Drives the writer with pseudo-random messages and compares what the readers make of the bytes
 * with what was written. The generator draws parts from its pools and makes the calls in the order
 * the writer needs: start line, fields with the framing somewhere among them, end, then the body.
 * The recorder it fills holds both the output and the record of accepted calls, and the test reads
 * that output back under several read plans. Messages and cuts come from one seeded engine, so a
 * draw added or removed changes what follows it.
 */
#include <tarnwell/http/writer.hpp>

#include <support/round_trip.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

// The round trip as a property: messages made of random calls, the
// parts drawn from pools that mix what the writer must accept with what it
// must refuse. Every refused call must leave the output as it was; whatever
// was accepted must read back as written through the readers, whole and cut.

namespace {

using tarnwell_support::difference;
using tarnwell_support::printable;
using tarnwell_support::read_back;
using tarnwell_support::recorder;

struct pools {
    std::vector<std::string> methods = {"GET", "HEAD", "POST", "PUT", "OPTIONS", "CONNECT", "DELETE",
                                        "M-SEARCH", "get", "", "GE T"};
    // Validity can hang on the method drawn beside the target: * goes with OPTIONS and a bare
    // host:port with CONNECT, so the same entry can be taken in one message and refused in
    // another.
    std::vector<std::string> targets = {"/",
                                        "/a/b?c=d&e",
                                        "/%7Euser",
                                        "http://example.com/x",
                                        "HTTPS://h:8443/",
                                        "urn:a",
                                        "*",
                                        "example.com:443",
                                        "[::1]:8080",
                                        "127.0.0.1:80",
                                        "/caf\xc3\xa9",
                                        "a",
                                        "",
                                        "/a b",
                                        "x:80",
                                        "/\r\nX: y"};
    // Several spellings of one name stand here because a repeated Host is refused whatever its
    // case, while Connection and Upgrade lines count together across spellings. Content-Length and
    // Transfer-Encoding are refused as plain fields. Trailers draw from this list too.
    std::vector<std::string> names = {"Host",       "host",       "HOST",         "Accept",
                                      "Connection", "connection", "Upgrade",      "upgrade",
                                      "UPGRADE",    "Expect",     "Set-Cookie",   "Cookie",
                                      "X-A",        "x-a",        "Content-Length", "Transfer-Encoding",
                                      "Via",        "!#$%&'*+-.^_`|~", "",           "Bad Name",
                                      "Trailer"};
    std::vector<std::string> values = {"",
                                       "a",
                                       "example.com",
                                       "a, b",
                                       "keep-alive",
                                       "close",
                                       "Upgrade",
                                       "keep-alive, Upgrade",
                                       "websocket",
                                       "100-continue",
                                       "100-CONTINUE",
                                       "a\tb",
                                       "x y",
                                       "\x80\xff",
                                       "a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT",
                                       " lead",
                                       "trail ",
                                       "a\r\nb",
                                       "\x7f",
                                       std::string(700, 'v'),
                                       "close, upgrade",
                                       "chunked"};
    std::vector<int> statuses = {100, 101, 103, 200, 204, 206, 301, 304, 404, 500, 599, 999, 99, 1000};
    std::vector<std::string> reasons = {"", "OK", " spaced ", "Not\tFound", "\xe9t\xe9", "bad\r\n"};
    std::vector<std::string> answered = {"GET", "HEAD", "CONNECT", "POST", ""};
    // Data that imitates chunk ends and heads: a reader that searched the payload instead of
    // counting it would stop early. The last entry gives its length because the NUL would
    // otherwise end the literal at zero bytes.
    std::vector<std::string> body_parts = {"", "x", "\r\n", "0\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n",
                                           std::string(100, 'b'), std::string("\0\xff", 2)};
};

class generator {
public:
    explicit generator(std::uint32_t seed) : rng(seed) {}

    // All draws end here. n must be at least 1, since 0 - 1 wraps to the largest size_t; below(3)
    // gives 0, 1 or 2.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <class T>
    T const& pick(std::vector<T> const& from) {
        return from[below(from.size())];
    }

    // max bounds the drawn target n, not the result: with n = 10 and 9 bytes so far, a 100-byte
    // pool entry makes 109. Callers that need a limit must trim.
    std::string bytes(std::size_t max) {
        std::string s;
        std::size_t const n = below(max + 1);
        while (s.size() < n) {
            if (chance(30))
                s += pick(p.body_parts);
            else
                s += static_cast<char>(below(256));
        }
        return s;
    }

    // One message: a start line, fields, framing, the end, a body.
    void write(recorder& rec) {
        if (chance(3)) rec.field("Host", "a"); // before the start line: refused
        bool const request = chance(50);
        if (request) {
            if (!rec.request_line(pick(p.methods), pick(p.targets), chance(15) ? 0 : chance(2) ? 2 : 1))
                rec.request_line(chance(50) ? "GET" : "CONNECT", chance(50) ? "/" : "h:1", chance(15) ? 0 : 1);
        } else {
            if (!rec.status_line(pick(p.statuses), pick(p.reasons), chance(15) ? 0 : 1)) rec.status_line(200, "OK");
        }
        if (!rec.w.started) return;
        std::size_t const fields = below(10);
        // The range includes fields itself, and the loop below makes fields + 1 passes: with 3
        // fields the framing can land before the first, between two, or after the third.
        std::size_t const framing_at = below(fields + 1);
        unsigned const framing = static_cast<unsigned>(below(3)); // none, length, chunked
        for (std::size_t i = 0; i <= fields; ++i) {
            if (i == framing_at) {
                frame(rec, framing);
                if (chance(5)) frame(rec, static_cast<unsigned>(below(3))); // a second: mostly refused
            }
            if (i < fields) rec.field(pick(p.names), pick(p.values));
        }
        if (request && chance(90)) rec.field(chance(50) ? "Host" : "host", "example.com");
        std::string const method = pick(p.answered);
        // One cause in a request is a missing Host, so mostly one is added and end tried again. A
        // refused response has no such remedy and stops without a body.
        if (!rec.end(method)) {
            if (!request || !chance(90)) return;
            rec.field("Host", "h");
            if (!rec.end()) return;
        }
        body(rec);
    }

private:
    void frame(recorder& rec, unsigned framing) {
        if (framing == 1)
            rec.content_length(chance(10) ? below(3) : below(300));
        else if (framing == 2)
            rec.chunked();
    }

    void body(recorder& rec) {
        rec.start_body();
        auto const& f = rec.w.framing;
        using tarnwell::http::parser::framing;
        if (f.kind == framing::length) {
            while (rec.w.payload.size() < f.content_length) {
                std::string data = bytes(chance(50) ? 10 : 120);
                // Mostly trimmed to what the length still allows: with 290 of 300 bytes written,
                // 50 become 10. An untrimmed overrun is refused whole, so the payload does not
                // grow and the loop draws again.
                if (!chance(5)) data.resize(std::min<std::size_t>(data.size(), f.content_length - rec.w.payload.size()));
                rec.write(data);
                if (chance(10)) rec.finish(); // short: refused
            }
        } else {
            // Chunked bodies, bodies to the close and messages without a body share this branch,
            // so refusals are common here: trailers, for one, are taken only on chunked bodies.
            std::size_t const writes = below(6);
            for (std::size_t i = 0; i < writes; ++i) {
                rec.write(bytes(chance(50) ? 20 : 200));
                if (chance(20)) rec.trailer(pick(p.names), pick(p.values));
            }
        }
        if (chance(90)) rec.finish();
        if (chance(5)) rec.write("after"); // refused
    }

    std::mt19937 rng;
    pools p;
};

TEST(writer_property, every_accepted_message_reads_back_whole_and_cut) {
    constexpr std::size_t never = std::numeric_limits<std::size_t>::max();
    generator gen(20260121);
    for (int i = 0; i < 3000; ++i) {
        recorder rec;
        gen.write(rec);
        ASSERT_EQ(rec.broken, "") << "message " << i << ": " << printable(rec.out);
        auto const check = [&](std::vector<std::size_t> const& plan, char const* how) {
            std::string const d = difference(rec.w, read_back(rec.w, rec.out, plan));
            EXPECT_EQ(d, "") << "message " << i << ", " << how << ": " << printable(rec.out);
            return d.empty();
        };
        // A message that already failed skips its cuts. Those draws are then not made, so the
        // messages after a failure differ from those of a passing run.
        if (!check({}, "whole") || !check({1}, "bytewise")) continue;
        for (int c = 0; c < 4 && rec.out.size() > 1; ++c) {
            // With 10 bytes, below(9) gives 0 to 8 and the cut falls at 1 to 9, leaving both reads
            // non-empty; the loop's size test keeps below from being called with 0.
            std::size_t const at = 1 + gen.below(rec.out.size() - 1);
            if (!check({at, never}, "cut in two")) break;
        }
        std::vector<std::size_t> plan;
        for (std::size_t k = 1 + gen.below(4); k != 0; --k) plan.push_back(1 + gen.below(40));
        check(plan, "cut by a plan");
    }
}

} // namespace
