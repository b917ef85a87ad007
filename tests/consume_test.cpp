/*
 * Drives `consume` through cuts of known heads and compares each outcome with values written out
 * here, not with the other path. Finished lines are stored as they arrive and only the unfinished
 * one is carried to the next call, which is why a long head can pass in small chunks while one
 * long line can't. The return value tells the caller where the head ended inside the chunk. Once
 * the request is ready, further calls must take nothing.
 */
#include <tarnwell/http/request.hpp>

#include <support/canned_requests.hpp>

#include "feed.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace http = tarnwell::http;
using namespace tarnwell_test;

namespace {

// Must stay above `browser`, which reads it during its own initialization: objects at namespace
// scope in one file are initialized in the order they are defined.
canned_requests const canned;

outcome const browser =
    accepted(482, "GET", "/", "HTTP/1.1", {canned.firefox_headers.begin(), canned.firefox_headers.end()});

// A head of `lines` headers "X-<i>: " padded to `line_size` bytes each.
std::string long_head(std::size_t lines, std::size_t line_size) {
    std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
    for (std::size_t i = 0; i < lines; ++i) {
        std::string line = "X-" + std::to_string(i) + ": ";
        // Leaves two bytes for the CR LF. For a `line_size` of 1000, "X-0: " is 5 bytes, 993 bytes
        // of `v` follow and the line end makes 1000. A size too small for the name would cut the
        // name short instead of padding.
        line.resize(line_size - 2, 'v');
        head += line + "\r\n";
    }
    // The fixed parts are 16 bytes of request line, 9 of Host and 2 of empty line, so the head has
    // 27 + lines * line_size bytes. The callers subtract that 27 to hit an exact total.
    return head + "\r\n";
}

} // namespace

TEST(consume, canned_heads_in_every_cut) {
    EXPECT_EQ(canned.simplest.size(), 41u);
    EXPECT_EQ(canned.firefox_first.size(), 239u);
    EXPECT_EQ(canned.firefox_second.size(), 243u);

    outcome const simplest = accepted(41, "GET", "/", "HTTP/1.1", {{"Host", "www.example.com"}});
    EXPECT_EQ(feed_whole(path::consume, canned.simplest), simplest);
    EXPECT_EQ(feed_whole(path::consume, canned.firefox), browser);
    EXPECT_EQ(feed(path::consume, {canned.firefox_first, canned.firefox_second}), browser);

    // Every cut into three pieces of the minimal head, empty pieces included.
    std::string const& s = canned.simplest;
    // Both bounds include the size and `j` starts at `i`, so any of the three pieces can be empty:
    // 903 cuts for 41 bytes.
    for (std::size_t i = 0; i <= s.size(); ++i)
        for (std::size_t j = i; j <= s.size(); ++j)
            ASSERT_EQ(feed(path::consume, {s.substr(0, i), s.substr(i, j - i), s.substr(j)}), simplest)
                << "cut at " << i << " and " << j;

    // The browser head in two pieces at every byte, and in pieces of every size.
    for (auto const& chunks : every_two_way_cut(canned.firefox))
        ASSERT_EQ(feed(path::consume, chunks), browser) << "first piece " << chunks.front().size();
    for (std::size_t size = 1; size <= canned.firefox.size(); ++size)
        ASSERT_EQ(feed(path::consume, cut_every(canned.firefox, size)), browser) << "pieces of " << size;
}

TEST(consume, returns_only_the_head_when_the_chunk_holds_more) {
    std::string const next = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";
    http::parser::request r;
    EXPECT_EQ(r.consume(canned.firefox_first.data(), canned.firefox_first.size()), 239u);
    // The second request starts right behind the head. The call must stop at 243, the offset in
    // this chunk from which a caller would go on.
    std::string const tail = canned.firefox_second + next;
    EXPECT_EQ(r.consume(tail.data(), tail.size()), 243u);
    EXPECT_TRUE(r.ready());
    EXPECT_EQ(r.get_uri(), "/");
    EXPECT_EQ(r.get_headers(), browser.headers);

    // The empty line's CR ending one chunk and its LF starting the next.
    http::parser::request split;
    // 40 of 41 bytes: all but the LF of the empty line. They are all taken, but the head isn't
    // ready until that LF comes, and the next call takes it alone.
    std::string const head = canned.simplest.substr(0, 40);
    EXPECT_EQ(split.consume(head.data(), head.size()), 40u);
    EXPECT_FALSE(split.ready());
    std::string const rest = "\n" + next;
    EXPECT_EQ(split.consume(rest.data(), rest.size()), 1u);
    EXPECT_TRUE(split.ready());
}

TEST(consume, size_limit_bounds_the_unfinished_line_plus_the_chunk) {
    // A complete head of exactly 16000 bytes passes whole; one byte more is
    // refused before anything is parsed.
    std::string const at_limit = long_head(1, 16000 - 27);
    ASSERT_EQ(at_limit.size(), 16000u);
    EXPECT_TRUE(feed_whole(path::consume, at_limit).ready);
    std::string const over = long_head(1, 16001 - 27);
    outcome const refused = feed_whole(path::consume, over);
    EXPECT_EQ(refused.error, "Maximum header size exceeded.");
    EXPECT_EQ(refused.status, 431);
    // An empty method shows that the limit is checked before the request line is read, though that
    // line is complete in the chunk.
    EXPECT_EQ(refused.method, "");
    EXPECT_TRUE(refused.headers.empty());

    // A head far over the limit passes in 1000-byte chunks: only the
    // unfinished line is held between calls.
    std::string const big = long_head(40, 1000);
    // 27 + 40 * 1000 = 40027 bytes. After the first chunk 975 bytes of an unfinished line are
    // held, and with the next 1000 that is 1975, far below the limit.
    ASSERT_GT(big.size(), 40000u);
    outcome const fed = feed(path::consume, cut_every(big, 1000));
    EXPECT_TRUE(fed.ready);
    EXPECT_EQ(fed.consumed, big.size());
    // Host and the 40 numbered headers.
    EXPECT_EQ(fed.headers.size(), 41u);

    // A line that keeps growing: 15000 bytes held plus 1000 passes, plus 1001 fails.
    std::string const line = "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(15000 - 3, 'v');
    // The first call takes 15025 bytes, but the request line and Host are finished and no longer
    // count. The 15000 bytes from "X: " on are held, so 1000 more make exactly 16000 and 1001 make
    // 16001.
    for (std::size_t extra : {1000u, 1001u}) {
        http::parser::request r;
        ASSERT_EQ(r.consume(line.data(), line.size()), line.size());
        std::string const more(extra, 'w');
        if (extra == 1000) {
            EXPECT_EQ(r.consume(more.data(), more.size()), 1000u);
            continue;
        }
        try {
            r.consume(more.data(), more.size());
            ADD_FAILURE() << "accepted " << extra << " more bytes";
        } catch (http::exception const& e) {
            EXPECT_EQ(e.message, "Maximum header size exceeded.");
            EXPECT_EQ(e.status, http::status_code::request_header_fields_too_large);
        }
        // The refused call leaves what earlier calls stored: Host can still be read, and the
        // request isn't ready.
        EXPECT_EQ(r.get_header("Host"), "h");
        EXPECT_FALSE(r.ready());
    }
}

TEST(consume, empty_chunks_change_nothing) {
    http::parser::request r;
    EXPECT_EQ(r.consume(nullptr, 0), 0u);
    // Ends between the CR and the LF of the Host line, so the empty call that follows must not
    // lose the held CR.
    std::string const part = "GET / HTTP/1.1\r\nHost: h\r";
    EXPECT_EQ(r.consume(part.data(), part.size()), part.size());
    EXPECT_EQ(r.consume(part.data(), 0), 0u);
    std::string const rest = "\n\r\n";
    EXPECT_EQ(r.consume(rest.data(), rest.size()), 3u);
    EXPECT_TRUE(r.ready());
    EXPECT_EQ(r.get_header("Host"), "h");
}

TEST(consume, call_after_ready_consumes_nothing_and_changes_nothing) {
    // Three ways to become ready: in one call, on a second call, and with bytes of a next request
    // left over in the same chunk.
    for (auto const& chunks :
         std::vector<std::vector<std::string>>{{canned.firefox},
                                               {canned.firefox_first, canned.firefox_second},
                                               {canned.firefox + "GET / HTTP/1.1\r\n"}}) {
        http::parser::request r;
        for (auto const& chunk : chunks) r.consume(chunk.data(), chunk.size());
        ASSERT_TRUE(r.ready());
        std::string const again = "Host: evil\r\n\r\n";
        // Were these lines still parsed, Host would change in the table compared below. The full
        // head after them must not start a second request either.
        EXPECT_EQ(r.consume(again.data(), again.size()), 0u);
        EXPECT_EQ(r.consume(canned.firefox.data(), canned.firefox.size()), 0u);
        EXPECT_TRUE(r.ready());
        EXPECT_EQ(r.get_headers(), browser.headers);
    }
}
