#include <tarnwell/http/field_lines.hpp>

#include <tarnwell/http/body.hpp>
#include <tarnwell/http/framing.hpp>
#include <tarnwell/http/request.hpp>
#include <tarnwell/http/response.hpp>

#include <support/field_list.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

namespace http = tarnwell::http;
using http::parser::header_table;
using tarnwell_support::field_list;
using tarnwell_support::list_of;

// Lines a fold cannot give back: Set-Cookie lines whose values hold commas,
// Cookie lines, one name in two spellings, an empty value and its repeat.
std::string const lines_of_a_head =
    "Host: h\r\n"
    "Set-Cookie: a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT\r\n"
    "Cookie: a=1\r\n"
    "set-cookie: pref=a, b=c; Path=/\r\n"
    "X: \r\n"
    "Set-Cookie: q=\"x, y=z\"\r\n"
    "X: y\r\n"
    "Cookie: b=2\r\n";

field_list const expected_lines = {{"Host", "h"},
                                   {"Set-Cookie", "a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT"},
                                   {"Cookie", "a=1"},
                                   {"set-cookie", "pref=a, b=c; Path=/"},
                                   {"X", ""},
                                   {"Set-Cookie", "q=\"x, y=z\""},
                                   {"X", "y"},
                                   {"Cookie", "b=2"}};

header_table const expected_table = {{"Cookie", "a=1, b=2"},
                                     {"Host", "h"},
                                     {"Set-Cookie", "a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT, q=\"x, y=z\""},
                                     {"X", "y"},
                                     {"set-cookie", "pref=a, b=c; Path=/"}};

std::string const request_head = "GET / HTTP/1.1\r\n" + lines_of_a_head + "\r\n";

// Every way a line reaches a message keeps it, in order, and the table is the
// lines' fold, whenever it is asked for.
TEST(field_lines, every_feed_path_keeps_each_line_in_arrival_order) {
    http::parser::request whole, cut, old;
    whole.consume(request_head.data(), request_head.size());
    for (char const& c : request_head) cut.consume(&c, 1);
    old.consume2(request_head.data(), request_head.size());
    http::parser::parser added;
    std::istringstream stream(lines_of_a_head + "\r\n");
    added.parse_headers(stream);

    http::parser::parser const* const messages[] = {&whole, &cut, &old, &added};
    for (auto const* m : messages) {
        EXPECT_EQ(list_of(m->fields()), expected_lines);
        EXPECT_EQ(m->get_headers(), expected_table);
        EXPECT_EQ(m->get_header("Set-Cookie"), expected_table.at("Set-Cookie"));
        EXPECT_EQ(m->get_header_ignoring_case("SET-COOKIE").view(),
                  "a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT, pref=a, b=c; Path=/, q=\"x, y=z\"");
    }
}

TEST(field_lines, the_view_indexes_and_iterates_the_same_lines) {
    http::parser::request r;
    r.consume(request_head.data(), request_head.size());
    http::parser::field_lines const lines = r.fields();
    ASSERT_EQ(lines.size(), expected_lines.size());
    std::size_t i = 0;
    for (auto it = lines.begin(); it != lines.end(); ++it, ++i) {
        EXPECT_EQ(it->name, lines[i].name);
        EXPECT_EQ((*it).value, expected_lines[i].second);
    }
    EXPECT_EQ(i, lines.size());
    EXPECT_TRUE(http::parser::request().fields().empty());
}

// The table of a head is made when asked, from the lines fed by then; a head
// fed after a reset shows nothing of the last one, whichever was asked first.
TEST(field_lines, table_follows_the_lines_across_feeds_and_resets) {
    http::parser::request r;
    std::string const first = "GET / HTTP/1.1\r\nHost: h\r\nA: 1\r\n";
    r.consume(first.data(), first.size());
    EXPECT_EQ(r.get_headers(), (header_table{{"A", "1"}, {"Host", "h"}}));
    std::string const rest = "A: 2\r\nB: 3\r\n\r\n";
    r.consume(rest.data(), rest.size());
    EXPECT_EQ(r.get_headers(), (header_table{{"A", "1, 2"}, {"B", "3"}, {"Host", "h"}}));
    r.reset();
    EXPECT_TRUE(r.fields().empty());
    EXPECT_TRUE(r.get_headers().empty());
    std::string const next = "GET / HTTP/1.1\r\nB: 4\r\nHost: i\r\n\r\n";
    r.consume(next.data(), next.size());
    EXPECT_EQ(list_of(r.fields()), (field_list{{"B", "4"}, {"Host", "i"}}));
    EXPECT_EQ(r.get_headers(), (header_table{{"B", "4"}, {"Host", "i"}}));
    // A copy has the lines and makes its own table.
    http::parser::request const copy = r;
    r.reset();
    EXPECT_EQ(list_of(copy.fields()), (field_list{{"B", "4"}, {"Host", "i"}}));
    EXPECT_EQ(copy.get_headers(), (header_table{{"B", "4"}, {"Host", "i"}}));
}

TEST(field_lines, response_lines_hold_values_without_their_white_space) {
    std::string const head = "HTTP/1.1 200 OK\r\nSet-Cookie:  a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT \t\r\n"
                             "Link: <a>; rel=preload\r\nset-cookie:b=2\r\nLink:\t<b>; rel=preload\r\n\r\n";
    http::parser::response r;
    r.consume(head.data(), head.size());
    ASSERT_TRUE(r.ready());
    EXPECT_EQ(list_of(r.fields()), (field_list{{"Set-Cookie", "a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT"},
                                               {"Link", "<a>; rel=preload"},
                                               {"set-cookie", "b=2"},
                                               {"Link", "<b>; rel=preload"}}));
    EXPECT_EQ(r.get_headers().at("Link"), "<a>; rel=preload, <b>; rel=preload");
}

TEST(field_lines, trailer_lines_are_kept_like_a_heads) {
    http::parser::framing f;
    f.kind = http::parser::framing::chunked;
    http::parser::body b;
    b.start(f);
    std::string const bytes = "0\r\nX-Sum: 1 \r\nx-sum: 2\r\nX-Sum:\r\n\r\n";
    b.consume(bytes.data(), bytes.size(), [](std::string_view) {});
    ASSERT_TRUE(b.done());
    EXPECT_EQ(list_of(b.fields()), (field_list{{"X-Sum", "1"}, {"x-sum", "2"}, {"X-Sum", ""}}));
    EXPECT_EQ(b.get_trailers(), (header_table{{"X-Sum", "1, "}, {"x-sum", "2"}}));
    b.reset();
    EXPECT_TRUE(b.fields().empty());
}

} // namespace

namespace {

// A head of more lines than a reset keeps room for, its table read: after the
// reset the next head's table shows that head's lines only, asked for before
// any line came and after each one.
TEST(field_lines, table_after_a_head_past_the_kept_bounds_shows_only_the_next_head) {
    std::string big = "GET / HTTP/1.1\r\nHost: h\r\n";
    for (int i = 0; i < 100; ++i) big += "X-" + std::to_string(i % 30) + ": v\r\n";
    big += "\r\n";
    http::parser::request r;
    r.consume(big.data(), big.size());
    ASSERT_TRUE(r.ready());
    ASSERT_EQ(r.get_headers().size(), 31u);
    r.reset();
    EXPECT_TRUE(r.get_headers().empty());
    std::string const next = "GET / HTTP/1.1\r\nHost: i\r\nX-1: w\r\n\r\n";
    for (char const& c : next) {
        r.consume(&c, 1);
        EXPECT_EQ(r.get_headers(), tarnwell_support::table_of(list_of(r.fields())));
    }
    EXPECT_EQ(r.get_headers(), (header_table{{"Host", "i"}, {"X-1", "w"}}));
}

} // namespace
