#include <tarnwell/http/body.hpp>

#include <support/body_feed.hpp>
#include <support/heap_counter.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace http = tarnwell::http;
using http::parser::body;
using http::parser::framing;
using tarnwell_support::body_outcome;
using tarnwell_support::chunked_framing;
using tarnwell_support::decode_body;
using tarnwell_support::feed_body;
using tarnwell_support::heap_now;
using tarnwell_support::length_framing;

namespace {

std::string const with_trailers = "5;a=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Sum: 12\r\nX-Id: abc\r\n\r\n";

// Where a decoder may be when it is reset: every state, cut anywhere in it.
struct stop {
    char const* name;
    framing f;
    std::string fed;
};

std::vector<stop> const stops = {
    {"new", framing{}, ""},
    {"in a chunk line", chunked_framing(), "5;a"},
    {"in chunk data", chunked_framing(), "5\r\nhel"},
    {"before the CR LF after data", chunked_framing(), "5\r\nhello\r"},
    {"in a trailer line", chunked_framing(), "0\r\nX-Sum: 1"},
    {"after a trailer line's CR", chunked_framing(), "0\r\nX-Sum: 1\r"},
    {"after a trailer, before the empty line", chunked_framing(), "0\r\nX-Sum: 1\r\n"},
    {"done with trailers", chunked_framing(), with_trailers},
    {"after a throw", chunked_framing(), "0\r\nX-Sum: 1\r\nbad line\r\n"},
    {"at the maximum", chunked_framing(4), "5\r\n"},
    {"in a length body", length_framing(10), "hello"},
};

TEST(BodyReuse, ResetInAnyStateGivesANewDecoder) {
    auto ignore = [](std::string_view) {};
    for (auto const& s : stops) {
        SCOPED_TRACE(s.name);
        body b;
        b.start(s.f);
        feed_body(b, s.fed, {1});
        b.reset();
        EXPECT_TRUE(b.done());
        EXPECT_EQ(b.size(), 0u);
        EXPECT_TRUE(b.get_trailers().empty());
        EXPECT_EQ(b.consume(with_trailers.data(), with_trailers.size(), ignore), 0u);
        // Then every kind of body decodes as on a new decoder, in any cuts.
        for (framing const& next : {chunked_framing(), length_framing(7), chunked_framing(10)}) {
            for (std::vector<std::size_t> const& plan : {std::vector<std::size_t>{}, {1}, {4}}) {
                b.reset();
                b.start(next);
                body_outcome const reused = feed_body(b, with_trailers, plan);
                body_outcome const fresh = decode_body(next, with_trailers, plan);
                EXPECT_TRUE(reused.same_all(fresh)) << "reused: " << reused.error << " " << reused.payload;
            }
        }
        // start() alone readies it too.
        b.start(s.f);
        feed_body(b, s.fed, {1});
        b.start(chunked_framing());
        EXPECT_TRUE(
            feed_body(b, with_trailers, {3}).same_all(decode_body(chunked_framing(), with_trailers, {3})));
    }
}

// A server's decoder, one per connection: after its first body and reset,
// a body whose trailers fit what it kept allocates nothing, however it is cut.
TEST(BodyReuse, AWarmDecoderDoesNotAllocate) {
    std::string const plain =
        "1000\r\n" + std::string(4096, 'x') + "\r\n10;ext=\"v\"\r\n" + std::string(16, 'y') + "\r\n0\r\n\r\n";
    std::string const trailer_first = "0\r\nX-Id: abc\r\nX-Sum: 12\r\n\r\n";
    std::string sink;
    sink.reserve(1 << 16);
    auto append = [&sink](std::string_view v) { sink.append(v.data(), v.size()); };
    auto run = [&](body& b, std::string const& bytes, std::size_t piece) {
        b.start(chunked_framing());
        for (std::size_t at = 0; at < bytes.size() && !b.done(); at += piece)
            b.consume(bytes.data() + at, std::min(piece, bytes.size() - at), append);
        EXPECT_TRUE(b.done());
        b.get_trailers();
        b.reset();
        sink.clear();
    };
    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096), std::size_t(1 << 20)}) {
        SCOPED_TRACE(piece);
        // Bodies without trailers never allocate, not even on a new decoder.
        body cold;
        auto before = heap_now().allocations;
        run(cold, plain, piece);
        run(cold, plain, piece);
        EXPECT_EQ(heap_now().allocations - before, 0u);

        body b;
        run(b, with_trailers, piece); // the first trailers and reset allocate
        run(b, with_trailers, piece);
        before = heap_now().allocations;
        for (std::string const* bytes : {&with_trailers, &plain, &trailer_first, &with_trailers})
            run(b, *bytes, piece);
        EXPECT_EQ(heap_now().allocations - before, 0u);
    }
}

// What a connection once sent does not stay: a trailer section of many
// fields and a long held line are let go at reset, down to the bounds.
TEST(BodyReuse, ResetKeepsStorageWithinBounds) {
    std::string section;
    for (int i = 0; section.size() < 15000; ++i) section += "F" + std::to_string(i) + ": v\r\n";
    std::string const long_line = "X-Long: " + std::string(15000 - 8, 'l');
    std::string const* const cases[] = {&section, &long_line};
    for (std::string const* trailers : cases) {
        SCOPED_TRACE(trailers->substr(0, 20));
        // Cut before the end, so a long line is held.
        std::string const bytes = "0\r\n" + *trailers;
        auto const baseline = heap_now().live_bytes;
        body b;
        b.start(chunked_framing());
        EXPECT_FALSE(feed_body(b, bytes, {bytes.size() - 1, 1}).threw);
        EXPECT_GT(heap_now().live_bytes - baseline, 15000);
        b.reset();
        auto const kept = heap_now().live_bytes - baseline;
        // The bounds: 64 entries and 8 KiB of their strings, 8 KiB of held
        // line, and the table's bookkeeping (room for 64 entries thrice).
        EXPECT_LT(kept, static_cast<std::int64_t>(2 * body::reset_kept_bytes + 64 * (96 + 3 * 16) + 1024));
    }
}

} // namespace
