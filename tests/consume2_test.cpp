/*
 * Drives `consume2` with heads whole, cut in two and one byte per call, and compares the outcome
 * with `consume` or with known values. Each call returns the bytes it took, and the request turns
 * ready on the call that brings the head's last byte. The size limit here counts everything fed so
 * far, where `consume` counts only the unfinished line and the new chunk. The last test feeds
 * `parse_headers` from a stream that has no request line.
 */
#include <tarnwell/http/request.hpp>

#include <support/canned_requests.hpp>

#include "feed.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace http = tarnwell::http;
using namespace tarnwell_test;

namespace {
canned_requests const canned;
}

TEST(consume2, browser_head_gives_what_consume_gives) {
    outcome const old_path = feed_whole(path::consume2, canned.firefox);
    EXPECT_TRUE(old_path.ready);
    // 239 bytes of the first piece plus 243 of the second.
    EXPECT_EQ(old_path.consumed, 482u);
    EXPECT_EQ(old_path.headers.size(), 12u);
    EXPECT_EQ(old_path, feed_whole(path::consume, canned.firefox));
    EXPECT_EQ(feed(path::consume2, {canned.firefox_first, canned.firefox_second}), old_path);
}

TEST(consume2, becomes_ready_on_the_call_that_brings_the_terminator) {
    std::string const head = canned.simplest;
    std::string const trailing = "GET /next HTTP/1.1\r\n";
    for (std::size_t cut = 1; cut < head.size(); ++cut) {
        http::parser::request r;
        std::string const first = head.substr(0, cut);
        // The trailing bytes belong to the next request and must be left to the caller. With the
        // 41-byte head cut at 40, this chunk is one LF plus 20 trailing bytes, and the call
        // returns 1.
        std::string const second = head.substr(cut) + trailing;
        ASSERT_EQ(r.consume2(first.data(), first.size()), first.size());
        ASSERT_FALSE(r.ready()) << "cut at " << cut;
        ASSERT_EQ(r.consume2(second.data(), second.size()), head.size() - cut) << "cut at " << cut;
        ASSERT_TRUE(r.ready());
        ASSERT_EQ(r.get_header("Host"), "www.example.com");
    }
    // One byte per call: the last byte of the terminator completes the head.
    http::parser::request r;
    for (std::size_t i = 0; i < head.size(); ++i) {
        ASSERT_FALSE(r.ready()) << "ready before byte " << i;
        ASSERT_EQ(r.consume2(head.data() + i, 1), 1u);
    }
    EXPECT_TRUE(r.ready());
}

TEST(consume2, size_limit_bounds_every_byte_fed) {
    std::string const kilo(1000, 'x');
    http::parser::request r;
    // Sixteen calls reach exactly 16000 bytes and pass although no line ever ends; a single byte
    // more goes over.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(r.consume2(kilo.data(), kilo.size()), 1000u);
    try {
        r.consume2(kilo.data(), 1);
        ADD_FAILURE() << "the 16001st byte was accepted";
    } catch (http::exception const& e) {
        EXPECT_EQ(e.message, "Maximum header size exceeded.");
        EXPECT_EQ(e.status, http::status_code::request_header_fields_too_large);
    }

    // A head of exactly 16000 bytes is parsed; the same head in small chunks too.
    std::string head = "GET / HTTP/1.1\r\nHost: h\r\nX: ";
    // 28 bytes stand before the value and 4 close the head, so 15968 bytes of `v` make 16000.
    head += std::string(16000 - head.size() - 4, 'v') + "\r\n\r\n";
    ASSERT_EQ(head.size(), 16000u);
    EXPECT_TRUE(feed_whole(path::consume2, head).ready);
    EXPECT_EQ(feed(path::consume2, cut_every(head, 1000)), feed_whole(path::consume2, head));
    // The head itself ends at byte 16000, yet the call fails: the limit is held against the bytes
    // passed in, not against those the head needs.
    EXPECT_EQ(feed_whole(path::consume2, head + "\r").error, "Maximum header size exceeded.");
}

TEST(consume2, empty_chunks_and_calls_after_ready) {
    http::parser::request r;
    EXPECT_EQ(r.consume2(nullptr, 0), 0u);
    std::string const head = canned.simplest + "trailing";
    EXPECT_EQ(r.consume2(head.data(), head.size()), 41u);
    ASSERT_TRUE(r.ready());
    EXPECT_EQ(r.consume2(head.data(), 0), 0u);
    // A ready request takes nothing more, not even a complete head, so the stored header stays as
    // it was.
    EXPECT_EQ(r.consume2(head.data(), head.size()), 0u);
    EXPECT_EQ(r.get_headers(), (http::parser::header_table{{"Host", "www.example.com"}}));
}

// Lines end at LF and are kept only if a CR precedes that end and they hold ": ". Others are
// dropped without failing the call, which returns true in each case here. So "A: 1" before a bare
// LF is lost, while "A: 1" with a CR at the end of the stream is kept.
TEST(parse_headers, reads_up_to_the_empty_line_or_the_end_of_the_stream) {
    struct {
        char const* name;
        std::string text;
        http::parser::header_table expected;
    } const cases[] = {
        {"stops at the empty line", "A: 1\r\n\r\nB: 2\r\n", {{"A", "1"}}},
        {"end of stream without an empty line", "A: 1\r\nB: 2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"skips lines not ended by CR", "A: 1\nB: 2\r\n", {{"B", "2"}}},
        {"skips lines without the separator", "A:1\r\nB: 2\r\n", {{"B", "2"}}},
        {"a last line without LF is still read", "A: 1\r", {{"A", "1"}}},
    };
    for (auto const& c : cases) {
        http::parser::parser p;
        std::istringstream in(c.text);
        EXPECT_TRUE(p.parse_headers(in));
        EXPECT_EQ(p.get_headers(), c.expected) << c.name;
    }
}
