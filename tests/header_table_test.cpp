/*
 * Checks how a parser's add_header stores header lines and how they are read back, without parsing
 * any HTTP text. Name and value pairs go into a fresh parser in order; get_headers then shows one
 * folded entry per exact spelling, while get_header and get_header_ignoring_case look up single
 * names. The folding and lookup tests are tables of rows, and each row's name labels its failure.
 */
#include <tarnwell/http/parser.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace http = tarnwell::http;
using http::parser::header_table;

namespace {

struct folding_case {
    char const* name;
    std::vector<std::pair<std::string, std::string>> added;
    header_table expected;
};

} // namespace

// A repeat is joined with ", " only when the stored value is already non-empty; whether the
// incoming value is empty makes no difference. P shows both: "" becomes "a", then "a, ", then "a,
// , b".
TEST(header_table, add_header_stores_and_folds) {
    folding_case const cases[] = {
        {"one", {{"Accept", "*/*"}}, {{"Accept", "*/*"}}},
        {"twice",
         {{"Accept-Encoding", "gzip, deflate"}, {"Accept-Encoding", "no-cache"}},
         {{"Accept-Encoding", "gzip, deflate, no-cache"}}},
        {"three times", {{"X", "a"}, {"X", "b"}, {"X", "c"}}, {{"X", "a, b, c"}}},
        {"empty then value", {{"Pragma", ""}, {"Pragma", "no-cache"}}, {{"Pragma", "no-cache"}}},
        {"value then empty", {{"Pragma", "no-cache"}, {"Pragma", ""}}, {{"Pragma", "no-cache, "}}},
        {"empty, value, empty, value", {{"P", ""}, {"P", "a"}, {"P", ""}, {"P", "b"}}, {{"P", "a, , b"}}},
        {"names are case-sensitive",
         {{"Host", "a"}, {"host", "b"}, {"HOST", "c"}},
         {{"HOST", "c"}, {"Host", "a"}, {"host", "b"}}},
        {"values are stored untrimmed", {{"V", "  x \t"}}, {{"V", "  x \t"}}},
        {"the empty name is a name", {{"", "a"}, {"", "b"}}, {{"", "a, b"}}},
        {"values may hold any byte",
         {{"B", std::string("\0\xff\r\n", 4)}},
         {{"B", std::string("\0\xff\r\n", 4)}}},
    };
    for (auto const& c : cases) {
        http::parser::parser p;
        for (auto const& [name, value] : c.added) p.add_header(name, value);
        EXPECT_EQ(p.get_headers(), c.expected) << c.name;
    }
}

TEST(header_table, get_header_copies_exact_matches_and_never_inserts) {
    http::parser::parser p;
    p.add_header("Host", "example.org");
    p.add_header("host", "other");
    p.add_header("Empty", "");

    EXPECT_EQ(p.get_header("Host"), "example.org");
    EXPECT_EQ(p.get_header("host"), "other");
    EXPECT_EQ(p.get_header("HOST"), "");
    EXPECT_EQ(p.get_header("Hos"), "");
    EXPECT_EQ(p.get_header("Empty"), "");
    // A missing name and a stored empty value both read as "", so only the size tells that the
    // misses inserted nothing.
    EXPECT_EQ(p.get_headers().size(), 3u);
}

TEST(header_table, lookup_ignoring_case_folds_every_spelling_in_arrival_order) {
    struct lookup_case {
        char const* name;
        std::vector<std::pair<std::string, std::string>> added;
        char const* looked_up;
        std::string expected;
    };
    // Joining the folded table entries would give the wrong order: x: 1, X: 2, x: 3 shows there as
    // X "2" and x "1, 3", which in table order reads "2, 1, 3" instead of "1, 2, 3".
    lookup_case const cases[] = {
        {"one spelling, another case asked", {{"host", "a"}}, "HOST", "a"},
        {"exact spelling", {{"Host", "a"}}, "Host", "a"},
        {"missing", {{"Hosts", "a"}, {"Hos", "b"}}, "Host", ""},
        {"three spellings, in the order they came", {{"host", "c"}, {"Host", "b"}, {"HOST", "a"}}, "host", "c, b, a"},
        {"empty values count as missing", {{"Host", ""}, {"host", "x"}}, "HOST", "x"},
        {"every spelling empty", {{"Host", ""}, {"host", ""}}, "Host", ""},
        {"lines of one spelling fold as stored", {{"X", "1"}, {"X", "2"}, {"x", "3"}}, "x", "1, 2, 3"},
        {"spellings interleaved keep their lines' order", {{"x", "1"}, {"X", "2"}, {"x", "3"}}, "X", "1, 2, 3"},
        {"only letters fold: '-' is not '_'", {{"Content_Length", "5"}}, "content-length", ""},
    };
    for (auto const& c : cases) {
        http::parser::parser p;
        for (auto const& [name, value] : c.added) p.add_header(name, value);
        // The result may own its string, so the view is compared before the temporary dies at the
        // end of the expression.
        EXPECT_EQ(p.get_header_ignoring_case(c.looked_up).view(), c.expected) << c.name;
    }
}

// A single line is handed out as a view of the stored value; a fold owns
// its string, which stays valid after the object that made it moves.
TEST(header_table, lookup_ignoring_case_views_one_line_and_owns_a_fold) {
    http::parser::parser p;
    p.add_header("Host", std::string(40, 'h'));
    auto const one = p.get_header_ignoring_case("host");
    EXPECT_EQ(one.view().data(), p.fields()[0].value.data());

    p.add_header("host", std::string(40, 'l'));
    auto folded = p.get_header_ignoring_case("HOST");
    auto const moved = std::move(folded);
    auto const copied = moved;
    std::string const expected = std::string(40, 'h') + ", " + std::string(40, 'l');
    EXPECT_EQ(moved.view(), expected);
    EXPECT_EQ(copied.view(), expected);
    // Equal text would not reveal a copy still viewing the source's string, which would dangle
    // once the source is gone; distinct addresses do.
    EXPECT_NE(copied.view().data(), moved.view().data());
}

// '0' is 0x30, 'A' 0x41, 'a' 0x61 and '~' 0x7e, so capitals come before small letters, and "a"
// before "ab" as its prefix.
TEST(header_table, orders_names_byte_wise) {
    http::parser::parser p;
    for (auto name : {"b", "a", "B", "ab", "A", "~", "0"}) p.add_header(name, "v");
    std::vector<std::string> names;
    for (auto const& entry : p.get_headers()) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"0", "A", "B", "a", "ab", "b", "~"}));
}

TEST(header_table, invalid_name_throws_and_leaves_the_table_unchanged) {
    // The explicit length keeps the NUL in the name; from the literal alone the string would end
    // at N.
    std::string const bad_names[] = {"Bad Name", "Host:", "X-\xc3\xa9", std::string("N\0", 2),
                                     "a\tb",     "(",     "Host\r",     "\n",
                                     "a/b",      "\x7f",  "\"q\""};
    for (auto const& name : bad_names) {
        http::parser::parser p;
        p.add_header("Keep", "1");
        try {
            p.add_header(name, "value");
            // Non-fatal, so the table is still compared below when a bad name is accepted.
            ADD_FAILURE() << "accepted " << name;
        } catch (http::exception const& e) {
            EXPECT_EQ(e.message, "Invalid header name");
            EXPECT_EQ(e.status, http::status_code::bad_request);
        }
        EXPECT_EQ(p.get_headers(), (header_table{{"Keep", "1"}})) << name;
    }
}
