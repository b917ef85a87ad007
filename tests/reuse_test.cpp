#include <tarnwell/http/request.hpp>

#include <support/canned_requests.hpp>
#include <support/client_heads.hpp>
#include <support/heap_counter.hpp>

#include "feed.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace http = tarnwell::http;
using namespace tarnwell_test;
using http::parser::request;

namespace {

canned_requests const canned;

struct fed {
    path via;
    std::vector<std::string> chunks;
};

// A request that has been through `first` twice, whatever came of it, with a
// reset after each: from the second time on, an object also keeps the order
// in which the names came.
void go_through(request& r, fed const& first) {
    for (int i = 0; i < 2; ++i) {
        feed_into(r, first.via, first.chunks);
        r.reset();
    }
}

struct reuse_case {
    char const* name;
    fed first;
    fed second;
};

std::string const host_a = "GET / HTTP/1.1\r\nHost: a\r\n";
std::string const over_limit = "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(16000, 'v') + "\r\n\r\n";

reuse_case const cases[] = {
    {"first threw on a bad name",
     {path::consume, {host_a + "Bad Name: v\r\n\r\n"}},
     {path::consume, {canned.simplest}}},
    {"first threw at the size limit", {path::consume, {over_limit}}, {path::consume2, {canned.firefox}}},
    {"first stopped mid-line",
     {path::consume, {canned.firefox_first + "X-Half: ab"}},
     {path::consume, {canned.simplest}}},
    {"first stopped before its end on consume2",
     {path::consume2, {canned.firefox_first + "\r"}},
     {path::consume2, {canned.firefox}}},
    {"first had more headers", {path::consume, {canned.firefox}}, {path::consume, {canned.simplest}}},
    {"first had longer values",
     {path::consume,
      {"GET /" + std::string(300, 't') + " HTTP/1.1\r\nHost: " + std::string(300, 'h') +
       "\r\nA: " + std::string(300, 'a') + "\r\n\r\n"}},
     {path::consume, {"GET / HTTP/1.1\r\nHost: h\r\nA: a\r\n\r\n"}}},
    {"second repeats and folds a name the first had",
     {path::consume, {host_a + "X: 1\r\n\r\n"}},
     {path::consume, {"GET / HTTP/1.1\r\nX: 2\r\nHost: b\r\nX: 3\r\n\r\n"}}},
    {"empty values: kept, sent again empty, and new",
     {path::consume, {host_a + "A: \r\nB: x\r\nE: e\r\nZ: z\r\n\r\n"}},
     {path::consume, {"GET / HTTP/1.1\r\nB: \r\nHost: h\r\nC: \r\nB: y\r\nE: \r\n\r\n"}}},
    {"second lacks the Host the first had",
     {path::consume, {canned.simplest}},
     {path::consume, {"GET / HTTP/1.1\r\nAccept: */*\r\n\r\n"}}},
    {"second has an empty Host",
     {path::consume, {canned.simplest}},
     {path::consume, {"GET / HTTP/1.1\r\nHost: \r\n\r\n"}}},
    {"consume2, then consume", {path::consume2, {canned.firefox}}, {path::consume, {canned.firefox}}},
    {"consume, then consume2", {path::consume, {canned.firefox}}, {path::consume2, {canned.simplest}}},
    {"first left bytes after its head",
     {path::consume, {canned.simplest + "GET /next"}},
     {path::consume, {canned.simplest}}},
    {"nothing fed first", {path::consume, {}}, {path::consume, {canned.firefox}}},
};

} // namespace

// The property that matters: after reset(), an object is a new one, whatever
// it went through and however the next head is cut.
TEST(reuse, reset_object_gives_what_a_new_one_gives) {
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Looking at the table drops the kept entries, so this object
            // is only looked at.
            request r;
            go_through(r, c.first);
            EXPECT_FALSE(r.ready());
            EXPECT_EQ(r.get_method(), "");
            EXPECT_EQ(r.get_uri(), "");
            EXPECT_EQ(r.get_version(), "");
            EXPECT_TRUE(r.get_headers().empty());
        }
        std::string whole;
        for (auto const& chunk : c.second.chunks) whole += chunk;
        request r;
        go_through(r, c.first);
        EXPECT_EQ(feed_into(r, c.second.via, {whole}), feed(c.second.via, {whole}));
        for (auto const& chunks : every_two_way_cut(whole)) {
            request again;
            go_through(again, c.first);
            ASSERT_EQ(feed_into(again, c.second.via, chunks), feed(c.second.via, chunks))
                << "first piece " << chunks.front().size() << " of " << chunks.size();
        }
    }
}

TEST(reuse, kept_entries_stay_out_of_sight_in_the_middle_of_a_head) {
    request r;
    go_through(r, {path::consume, {canned.firefox}});
    std::string const first = "GET / HTTP/1.1\r\nHost: x\r\nUser-Agent: ";
    r.consume(first.data(), first.size());
    EXPECT_EQ(r.get_headers(), (http::parser::header_table{{"Host", "x"}}));
    EXPECT_EQ(r.get_header("Accept"), "");

    // Going on after the table was shown gives what a new object gives.
    std::string const rest = "u\r\nAccept: a\r\n\r\n";
    r.consume(rest.data(), rest.size());
    EXPECT_TRUE(r.ready());
    EXPECT_EQ(r.get_headers(),
              (http::parser::header_table{{"Accept", "a"}, {"Host", "x"}, {"User-Agent", "u"}}));
}

TEST(reuse, a_reference_to_the_table_shows_the_complete_head) {
    request r;
    auto const& table = r.get_headers();
    go_through(r, {path::consume, {canned.firefox}});
    r.consume(canned.simplest.data(), canned.simplest.size());
    ASSERT_TRUE(r.ready());
    EXPECT_EQ(table, (http::parser::header_table{{"Host", "www.example.com"}}));
}

// Copies made in the middle of a head, on a line boundary or inside a line,
// go on independently of the original and of each other.
TEST(reuse, a_copy_in_the_middle_of_a_head_goes_on_like_the_original) {
    std::string const& head = canned.firefox;
    for (std::size_t cut : {canned.firefox_first.size(), canned.firefox_first.size() + 9}) {
        SCOPED_TRACE(cut);
        std::string const first = head.substr(0, cut), rest = head.substr(cut);
        request r;
        go_through(r, {path::consume, {head}});
        r.consume(first.data(), first.size());
        request copy = r;
        request assigned;
        go_through(assigned, {path::consume, {head}});
        assigned = r;
        outcome const want = feed(path::consume, {first, rest});
        for (request* q : {&r, &copy, &assigned}) {
            outcome got = feed_into(*q, path::consume, {rest});
            got.consumed += first.size();
            EXPECT_EQ(got, want);
        }
    }
}

// Warm, an object parses the same head again without a single allocation,
// whole or cut anywhere.
TEST(reuse, warm_object_does_not_allocate) {
    std::string const& head = canned.firefox;
    std::vector<std::vector<std::string>> const feeds = {{head},
                                                         {canned.firefox_first, canned.firefox_second},
                                                         {head.substr(0, 300), head.substr(300)},
                                                         cut_every(head, 1)};
    for (auto const& chunks : feeds) {
        request r;
        feed_into(r, path::consume, chunks);
        r.reset();
        auto const before = heap_now().allocations;
        for (int i = 0; i < 3; ++i) {
            for (auto const& chunk : chunks) r.consume(chunk.data(), chunk.size());
            ASSERT_TRUE(r.ready());
            r.reset();
        }
        EXPECT_EQ(heap_now().allocations - before, 0u) << "in pieces of " << chunks.front().size();
    }
}

// Many clients' heads on one object, as behind a proxy: after one round,
// whatever names each client sends and in whatever order, no allocation.
TEST(reuse, keep_alive_mix_does_not_allocate_once_warm) {
    std::vector<std::string> heads;
    for (auto const& client : load_client_heads(TARNWELL_CLIENTS_DIR, {})) heads.push_back(client.bytes);
    heads.push_back(canned.simplest);
    heads.push_back(canned.firefox);
    // And so for a reader of the whole table, once its nodes, which move
    // from client to client, have grown to the values they take turns
    // holding: a few rounds.
    for (bool read_table : {false, true}) {
        request r;
        auto round = [&] {
            for (auto const& head : heads) {
                r.consume(head.data(), head.size());
                ASSERT_TRUE(r.ready());
                if (read_table) {
                    ASSERT_FALSE(r.get_headers().empty());
                }
                r.reset();
            }
        };
        for (int i = 0; i < (read_table ? 4 : 1); ++i) round();
        auto const before = heap_now().allocations;
        for (int i = 0; i < 3; ++i) round();
        EXPECT_EQ(heap_now().allocations - before, 0u) << (read_table ? "reading the table" : "");
    }
}

// One object taking heads from many clients, as behind a proxy: sets of
// names that share their first lines, end inside one another, repeat and fold
// names, hold empty values, and come more than the object keeps tables for,
// in an order that mixes them. Each head, whole or cut inside a line, with the
// table looked at before it is complete or not, gives what a new object gives,
// down to what it notes for `frame` of lines over empty values.
TEST(reuse, many_clients_names_on_one_object_give_what_a_new_one_gives) {
    std::string const line = "GET /p HTTP/1.1\r\n";
    std::vector<std::string> fields = {
        "Host: h\r\nUser-Agent: u\r\nAccept: a\r\n",
        "Host: h\r\nUser-Agent: u\r\nAccept: b\r\nX-Dup: 1\r\nX-Dup: 2\r\nContent-Length: 3\r\n",
        "Host: h\r\nUser-Agent: u\r\n",
        "Host: h\r\nUser-Agent: w\r\nAccept: a\r\nAccept-Encoding: identity\r\nConnection: close\r\n",
        "Host: h\r\nConnection: keep-alive\r\n",
        "Accept-Encoding: identity\r\nHost: h\r\nUser-Agent: p\r\n",
        "Host: h\r\n",
        "Host: h\r\nX-Dup: \r\nX-Dup: 2\r\nA: \r\n",
        "Host: h\r\nX-Dup: \r\nX-Dup: \r\nB: b\r\n",
        "Host: \r\nHost: h2\r\nUser-Agent: u\r\n",
        "Host: h\r\nContent-Length: \r\nContent-Length: 5\r\n",
        "Host: h\r\nContent-Length: 5\r\n",
        "host: h\r\nAccept: a\r\nUser-Agent: u\r\nHost: H\r\n",
        "Z: z\r\nY: y\r\nX: x\r\nW: w\r\nHost: h\r\n",
        "Host: h\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\nF: 6\r\nG: 7\r\n",
        "Host: h\r\nUser-Agent: u\r\nAccept: a\r\nX-Dup: 1\r\n",
        "Host: h\r\nUser-Agent: u\r\nBad Name: v\r\n",
    };
    // Sets big enough that the kept tables pass the bounds between them.
    for (char set : {'p', 'q', 'r', 's', 't', 'u', 'v', 'w'}) {
        std::string many = "Host: h\r\n";
        for (int i = 0; i < 24; ++i)
            many += std::string(1, set) + std::to_string(i) + ": " + std::string(40, set) + "\r\n";
        fields.push_back(many);
    }
    request r;
    std::uint32_t state = 12345;
    auto next = [&state](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    for (int i = 0; i < 2000; ++i) {
        // Runs of one client, then another: some clients often, some rarely.
        std::size_t const which = next(4) == 0 ? next(static_cast<std::uint32_t>(fields.size())) : next(5);
        std::string const head = line + fields[which] + "\r\n";
        std::vector<std::string> chunks = {head};
        if (next(3) == 0) {
            std::size_t const at = 1 + next(static_cast<std::uint32_t>(head.size() - 1));
            chunks = {head.substr(0, at), head.substr(at)};
        }
        SCOPED_TRACE("head " + std::to_string(i) + ", fields " + std::to_string(which) + ", cut " +
                     std::to_string(chunks.front().size()));
        if (next(4) == 0) {
            // The table looked at before the head is complete.
            auto const first_call = [&chunks](request& q) {
                try {
                    return std::to_string(q.consume(chunks.front().data(), chunks.front().size()));
                } catch (http::exception const& e) {
                    return std::string(e.what());
                }
            };
            request fresh;
            ASSERT_EQ(first_call(r), first_call(fresh));
            ASSERT_EQ(r.get_headers(), fresh.get_headers());
            r.reset();
        }
        request fresh;
        ASSERT_EQ(feed_into(r, path::consume, chunks), feed_into(fresh, path::consume, chunks));
        // What the parser noted of a line skipped before the request line, which `frame` reads.
        ASSERT_EQ(http::detail::skipped_line_of::before_request_line(r),
                  http::detail::skipped_line_of::before_request_line(fresh));
        r.reset();
    }
}

// What reset() keeps is bounded, whatever the last head was like.
TEST(reuse, reset_keeps_bounded_storage_after_huge_heads) {
    auto head_of = [](std::string const& lines) { return "GET / HTTP/1.1\r\nHost: h\r\n" + lines + "\r\n"; };
    std::string many_names;
    for (int i = 0; i < 10000; ++i) many_names += "X-" + std::to_string(i) + ": v\r\n";
    std::string const long_value = "X: " + std::string(15000, 'v') + "\r\n";
    std::string const long_target = "GET /" + std::string(15000, 't') + " HTTP/1.1\r\nHost: h\r\n\r\n";
    struct huge {
        char const* name;
        std::string head;
    };
    huge const heads[] = {{"10,000 names", head_of(many_names)},
                          {"a 15,000-byte value", head_of(long_value)},
                          {"a 15,000-byte target", long_target}};
    for (auto const& h : heads) {
        SCOPED_TRACE(h.name);
        std::vector<std::string> const chunks = cut_every(h.head, 1000);
        for (path p : {path::consume, path::consume2}) {
            auto const before = heap_now().live_bytes;
            {
                request r;
                // consume2 refuses the longest at its size limit, after holding 16000 bytes.
                feed_into(r, p, chunks);
                r.reset();
                auto const kept = heap_now().live_bytes - before;
                EXPECT_LE(kept, 48 * 1024) << path_name(p);
                EXPECT_LE(r.get_uri().capacity(), request::reset_kept_bytes);
                // And it still parses as new.
                EXPECT_EQ(feed_into(r, path::consume, {canned.firefox}),
                          feed(path::consume, {canned.firefox}));
            }
        }
    }
}
