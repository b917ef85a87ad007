#include <tarnwell/http/body.hpp>

#include <support/body_feed.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Bodies as a client reads them: those that run to the close, finish() when
// the peer closes, and the status a response's body faults carry.

namespace http = tarnwell::http;
using http::parser::body;
using http::parser::framing;
using tarnwell_support::body_outcome;
using tarnwell_support::chunked_framing;
using tarnwell_support::feed_body;
using tarnwell_support::length_framing;

namespace {

framing close_framing(std::uint64_t max = http::parser::default_max_body_size) {
    framing f;
    f.kind = framing::until_close;
    f.max_body_size = max;
    return f;
}

framing from_response(framing f) {
    f.from_response = true;
    return f;
}

// The bytes fed cut by `plan`, then the peer's close told with finish()
// unless the decoder already threw.
body_outcome read_to_close(framing const& f, std::string const& bytes, std::vector<std::size_t> const& plan) {
    body b;
    b.start(f);
    body_outcome o = feed_body(b, bytes, plan);
    if (o.threw) return o;
    try {
        b.finish();
    } catch (http::exception const& e) {
        o.threw = true;
        o.error = e.message;
        o.status = static_cast<int>(e.status);
    }
    o.done = b.done();
    return o;
}

struct want {
    std::string payload;
    std::string error; // "" when the body completes at the close
    int status = 0;
};

// Whole, a byte per call, with empty calls, and cut in two at every offset.
void check(framing const& f, std::string const& bytes, want const& w) {
    std::vector<std::vector<std::size_t>> plans = {{}, {1}, {0, 3}};
    for (std::size_t at = 1; at < bytes.size(); ++at) plans.push_back({at, bytes.size()});
    for (auto const& plan : plans) {
        body_outcome const o = read_to_close(f, bytes, plan);
        SCOPED_TRACE(::testing::PrintToString(bytes) + " plan of " + std::to_string(plan.size()) +
                     (plan.empty() ? "" : " first " + std::to_string(plan.front())));
        EXPECT_EQ(o.broken, "");
        EXPECT_EQ(o.payload, w.payload);
        EXPECT_EQ(o.size, w.payload.size());
        EXPECT_EQ(o.error, w.error);
        EXPECT_EQ(o.status, w.status);
        EXPECT_EQ(o.done, w.error.empty());
        if (w.error.empty()) {
            EXPECT_EQ(o.consumed, bytes.size());
        }
    }
}

} // namespace

TEST(BodyToTheClose, EveryByteIsPayloadUntilFinish) {
    std::string const bytes = "HTTP/1.1 200 OK\r\n\r\n0\r\n\r\nanything\x00\xff";
    check(close_framing(), bytes, {bytes, "", 0});
    check(close_framing(), "", {"", "", 0});

    // Nothing before finish() ends it, and nothing is held back.
    body b;
    b.start(close_framing());
    std::vector<std::string_view> views;
    auto keep = [&](std::string_view v) { views.push_back(v); };
    EXPECT_FALSE(b.done());
    EXPECT_EQ(b.consume(bytes.data(), 5, keep), 5u);
    EXPECT_EQ(b.consume(bytes.data() + 5, 0, keep), 0u);
    EXPECT_EQ(b.consume(bytes.data() + 5, bytes.size() - 5, keep), bytes.size() - 5);
    EXPECT_FALSE(b.done());
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].data(), bytes.data()); // views into the caller's bytes
    EXPECT_EQ(views[1].data(), bytes.data() + 5);
    EXPECT_EQ(views[1].size(), bytes.size() - 5);
    b.finish();
    EXPECT_TRUE(b.done());
    EXPECT_EQ(b.size(), bytes.size());
    EXPECT_EQ(b.consume(bytes.data(), bytes.size(), keep), 0u);
    b.finish(); // nothing to do once done
    EXPECT_TRUE(b.done());
}

TEST(BodyToTheClose, HeldToTheMaximum) {
    check(close_framing(10), "0123456789", {"0123456789", "", 0});
    check(close_framing(10), "0123456789X", {"0123456789", "Body over the limit", 413});
    check(from_response(close_framing(10)), "0123456789XYZ", {"0123456789", "Body over the limit", 502});
    check(close_framing(0), "X", {"", "Body over the limit", 413});
}

TEST(BodyToTheClose, FinishRefusesABodyCutShort) {
    struct row {
        char const* name;
        framing f;
        std::string bytes;
        std::string payload;
    };
    std::vector<row> const rows = {
        {"length, nothing came", length_framing(5), "", ""},
        {"length, part came", length_framing(5), "hel", "hel"},
        {"chunked, in a chunk line", chunked_framing(), "5;a", ""},
        {"chunked, in chunk data", chunked_framing(), "5\r\nhel", "hel"},
        {"chunked, before the CR LF after data", chunked_framing(), "5\r\nhello\r", "hello"},
        {"chunked, after the last chunk", chunked_framing(), "0\r\n", ""},
        {"chunked, in the trailers", chunked_framing(), "0\r\nX: 1\r\n", ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        check(r.f, r.bytes, {r.payload, "Body cut short by close", 502});
        check(from_response(r.f), r.bytes, {r.payload, "Body cut short by close", 502});
    }
    // Bodies already whole are not cut short by a close.
    check(length_framing(5), "hello", {"hello", "", 0});
    check(chunked_framing(), "5\r\nhello\r\n0\r\n\r\n", {"hello", "", 0});
    check(framing{}, "", {"", "", 0});

    // After a fault, finish() throws that fault again.
    body b;
    b.start(chunked_framing());
    std::string const bad = "5 0\r\n";
    EXPECT_THROW(b.consume(bad.data(), bad.size(), [](std::string_view) {}), http::exception);
    try {
        b.finish();
        ADD_FAILURE() << "finish() passed a failed body";
    } catch (http::exception const& e) {
        EXPECT_EQ(e.message, "Invalid chunk extension");
        EXPECT_EQ(e.status, 400);
    }
}

// A response's length and chunked bodies are decoded by the same rules as a
// request's, trailers included; only the status of a fault differs.
TEST(BodyToTheClose, AResponseBodysFaultsCarry502) {
    struct row {
        char const* name;
        framing f;
        std::string bytes;
        std::string error;
        int request_status;
    };
    std::vector<row> const rows = {
        {"bad extension", chunked_framing(), "5 0\r\n", "Invalid chunk extension", 400},
        {"chunk over the maximum", chunked_framing(4), "5\r\n", "Chunk size too large", 413},
        {"trailers too large", chunked_framing(), "0\r\n" + std::string(16001, 'a'), "Trailer section too large",
         431},
        {"bare LF after data", chunked_framing(), "1\r\na\n", "Chunk data not followed by CR LF", 400},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        body_outcome const as_request = tarnwell_support::decode_body(r.f, r.bytes);
        EXPECT_EQ(as_request.error, r.error);
        EXPECT_EQ(as_request.status, r.request_status);
        body_outcome const as_response = tarnwell_support::decode_body(from_response(r.f), r.bytes);
        EXPECT_EQ(as_response.error, r.error);
        EXPECT_EQ(as_response.status, 502);
        EXPECT_EQ(as_response.broken, "");
    }
    body_outcome const trailers =
        tarnwell_support::decode_body(from_response(chunked_framing()), "3\r\nabc\r\n0\r\nX-Sum:  9 \r\n\r\n");
    EXPECT_TRUE(trailers.done);
    EXPECT_EQ(trailers.payload, "abc");
    EXPECT_EQ(trailers.trailers, (http::parser::header_table{{"X-Sum", "9"}}));
}
