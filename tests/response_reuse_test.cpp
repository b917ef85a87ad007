#include <tarnwell/http/response.hpp>

#include <tarnwell/http/body.hpp>
#include <tarnwell/http/framing.hpp>

#include <support/cuts.hpp>
#include <support/heap_counter.hpp>
#include <support/response_feed.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace http = tarnwell::http;
using http::parser::body;
using http::parser::framing;
using http::parser::response;
using tarnwell_support::describe;
using tarnwell_support::heap_now;

namespace {

struct exchange {
    char const* method;
    std::string bytes; // heads and body as the server sent them
};

std::string const nginx_fields = "Server: nginx/1.22.1\r\nDate: Thu, 17 Dec 2026 23:32:31 GMT\r\n";

std::string const nginx_200 = "HTTP/1.1 200 OK\r\n" + nginx_fields +
                              "Content-Type: text/html\r\nContent-Length: 12\r\n"
                              "Last-Modified: Tue, 13 Jun 2023 15:08:10 GMT\r\nConnection: keep-alive\r\n"
                              "ETag: \"6488865a-264\"\r\nAccept-Ranges: bytes\r\n\r\n";

// A client's connection: each exchange ends with a final answer, interim
// ones (often without fields) before it.
std::vector<exchange> const connection = {
    {"POST", "HTTP/1.1 100 Continue\r\n\r\n" + nginx_200 + "hello world!"},
    {"GET", "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload; as=style\r\n\r\n"
            "HTTP/1.1 304 Not Modified\r\n" + nginx_fields +
                "Last-Modified: Tue, 13 Jun 2023 15:08:10 GMT\r\nConnection: keep-alive\r\nETag: \"6488865a-264\"\r\n\r\n"},
    {"GET", "HTTP/1.1 200 OK\r\n" + nginx_fields +
                "Content-Type: text/plain\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
                "5\r\nhello\r\n0\r\nX-Checksum: 1234\r\n\r\n"},
    {"HEAD", "HTTP/1.1 200 OK\r\n" + nginx_fields + "Content-Type: text/html\r\nContent-Length: 612\r\n\r\n"},
    {"GET", nginx_200 + "hello world!"},
    {"GET", "HTTP/1.1 204 No Content\r\n" + nginx_fields + "\r\n"},
    {"GET", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.0 200 OK\r\n"
            "Server: SimpleHTTP/0.6 Python/3.11.2\r\nContent-type: text/html; charset=utf-8\r\n\r\nto the close"},
};

// Reads every answer in the exchange with one head parser and one decoder,
// as a client's loop does: an interim answer is reset and the next head read.
void read_exchange(response& head, body& decoder, exchange const& e, std::size_t piece) {
    std::size_t at = 0;
    auto const sink = [](std::string_view) {};
    for (;;) {
        while (!head.ready() && at < e.bytes.size()) {
            std::size_t const n = std::min(piece, e.bytes.size() - at);
            at += head.consume(e.bytes.data() + at, n);
        }
        ASSERT_TRUE(head.ready());
        framing const f = http::parser::frame_response(head, e.method);
        decoder.start(f);
        while (!decoder.done() && at < e.bytes.size()) {
            std::size_t const n = std::min(piece, e.bytes.size() - at);
            at += decoder.consume(e.bytes.data() + at, n, sink);
        }
        if (f.kind == framing::until_close) decoder.finish();
        ASSERT_TRUE(decoder.done());
        decoder.get_trailers();
        bool const interim = head.get_status() < 200;
        head.reset();
        decoder.reset();
        if (!interim) break;
    }
    ASSERT_EQ(at, e.bytes.size());
}

// Where a parser may be when it is reset, and heads to read after it.
struct stop {
    char const* name;
    std::string fed;
};

std::vector<stop> const stops = {
    {"new", ""},
    {"after a complete head with many fields", nginx_200},
    {"after an interim head", "HTTP/1.1 100 Continue\r\n\r\n"},
    {"in the status line", "HTTP/1.1 20"},
    {"in the reason", "HTTP/1.1 200 Some long reason phr"},
    {"in a name", "HTTP/1.1 200 OK\r\nServer: x\r\nConte"},
    {"in a value", "HTTP/1.1 200 OK\r\nServer: x\r\nContent-Type: te"},
    {"after a value's CR", "HTTP/1.1 200 OK\r\nA: 1\r"},
    {"before the empty line's LF", "HTTP/1.1 200 OK\r\nA: 1\r\n\r"},
    {"after a throw", "HTTP/1.1 200 OK\r\nA: 1\r\nB : 2\r\n"},
    {"past the head bound", "HTTP/1.1 200 OK\r\nA: " + std::string(70000, 'a')},
    {"with empty values kept", "HTTP/1.1 200 OK\r\nA:\r\nServer:\r\nZ: z\r\n\r\n"},
};

std::vector<std::string> const seconds = {
    nginx_200,
    "HTTP/1.1 100 Continue\r\n\r\n",
    "HTTP/1.1 204 No Content\r\nServer:\r\nA: 1\r\nServer: x\r\nA: \r\n\r\n",
    "\r\nHTTP/1.0 200 OK\r\nServer: y\r\nA : bad\r\n\r\n",
    "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\nDate: d\r\n\r\nnext",
};

} // namespace

// The property that matters: after reset(), an object is a new one, whatever
// it went through and however the next head is cut.
TEST(ResponseReuse, ResetObjectGivesWhatANewOneGives) {
    for (auto const& s : stops) {
        SCOPED_TRACE(s.name);
        {
            response r;
            // Twice: from the second head on, the table also keeps the order of names.
            for (int i = 0; i < 2; ++i) {
                tarnwell_support::feed_response(r, s.fed);
                r.reset();
            }
            EXPECT_FALSE(r.ready());
            EXPECT_EQ(r.get_status(), 0);
            EXPECT_EQ(r.get_reason(), "");
            EXPECT_EQ(r.get_version(), "");
            EXPECT_TRUE(r.get_headers().empty());
        }
        for (auto const& second : seconds) {
            std::vector<std::vector<std::size_t>> plans = {{}, {1}};
            for (std::size_t at = 1; at < second.size(); ++at) plans.push_back({at, second.size()});
            for (auto const& plan : plans) {
                response r;
                for (int i = 0; i < 2; ++i) {
                    tarnwell_support::feed_response(r, s.fed);
                    r.reset();
                }
                auto const reused = tarnwell_support::feed_response(r, second, plan);
                auto const fresh = tarnwell_support::parse_response(second, plan);
                ASSERT_TRUE(reused.same_all(fresh)) << describe(reused) << "\n  vs new: " << describe(fresh);
            }
        }
    }
}

// Warm, one head parser and one body decoder read every answer of the
// connection again without a single allocation, whatever the order of
// interim and final answers and however the bytes are cut: each set of field
// names finds the table it left.
TEST(ResponseReuse, AWarmConnectionDoesNotAllocate) {
    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(1 << 20)}) {
        SCOPED_TRACE(piece);
        response head;
        body decoder;
        // The connection's answers in order, then in the reverse order.
        auto const round = [&] {
            for (auto const& e : connection) read_exchange(head, decoder, e, piece);
            for (std::size_t i = connection.size(); i-- > 0;) read_exchange(head, decoder, connection[i], piece);
        };
        for (int i = 0; i < 4; ++i) round();
        auto const before = heap_now().allocations;
        for (int i = 0; i < 3; ++i) round();
        EXPECT_EQ(heap_now().allocations - before, 0u);
    }
}

// A head and its reason read identically after reset never allocate, even
// the second time: what the first head grew is all the second needs.
TEST(ResponseReuse, TheSameAnswerAgainDoesNotAllocate) {
    for (auto const& e : connection) {
        SCOPED_TRACE(e.bytes.substr(0, 30));
        for (std::size_t piece : {std::size_t(1), std::size_t(1 << 20)}) {
            response head;
            body decoder;
            read_exchange(head, decoder, e, piece);
            auto const before = heap_now().allocations;
            for (int i = 0; i < 3; ++i) read_exchange(head, decoder, e, piece);
            EXPECT_EQ(heap_now().allocations - before, 0u) << "in pieces of " << piece;
        }
    }
}

// What reset() keeps is bounded, whatever the last head was like.
TEST(ResponseReuse, ResetKeepsBoundedStorageAfterHugeHeads) {
    std::string many;
    for (int i = 0; many.size() < 60000; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
    std::string const heads[] = {
        "HTTP/1.1 200 OK\r\n" + many + "\r\n",
        "HTTP/1.1 200 OK\r\nX: " + std::string(60000, 'v') + "\r\n\r\n",
        "HTTP/1.1 200 " + std::string(60000, 'r') + "\r\n\r\n",
    };
    for (auto const& bytes : heads) {
        auto const baseline = heap_now().live_bytes;
        {
            response r;
            // Cut, so that a long line is held too.
            tarnwell_support::feed_response(r, bytes, {1000});
            ASSERT_TRUE(r.ready());
            EXPECT_GT(heap_now().live_bytes - baseline, 50000);
            r.reset();
            EXPECT_LE(heap_now().live_bytes - baseline, 48 * 1024);
            EXPECT_LE(r.get_reason().capacity(), response::reset_kept_bytes);
            EXPECT_TRUE(tarnwell_support::feed_response(r, nginx_200)
                            .same_all(tarnwell_support::parse_response(nginx_200)));
        }
    }
}

// Copies made in the middle of a head of a warm object go on independently
// of the original and of each other.
TEST(ResponseReuse, ACopyInTheMiddleOfAHeadGoesOnLikeTheOriginal) {
    auto const want = tarnwell_support::parse_response(nginx_200);
    for (std::size_t cut : {std::size_t(10), std::size_t(45), nginx_200.size() / 2}) {
        SCOPED_TRACE(cut);
        std::string const first = nginx_200.substr(0, cut), rest = nginx_200.substr(cut);
        response r;
        for (std::string const& earlier : {std::string("HTTP/1.1 100 Continue\r\n\r\n"), nginx_200}) {
            tarnwell_support::feed_response(r, earlier);
            r.reset();
        }
        tarnwell_support::feed_response(r, first);
        response copy = r;
        response assigned;
        assigned = r;
        for (response* q : {&r, &copy, &assigned}) {
            auto got = tarnwell_support::feed_response(*q, rest);
            got.consumed += first.size();
            EXPECT_TRUE(got.same_all(want)) << describe(got);
        }
    }
}
