// One table of heads fed to both paths, each path's expected outcome side by
// side: the rows where they differ document how consume2 departs from consume.
// Every row is also fed cut at every byte and one byte per call.

#include <tarnwell/http/request.hpp>

#include "feed.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tarnwell_test;
using tarnwell::http::parser::header_table;

// What one path leaves behind after one head. A refused head can still hold the parts stored
// before the throw, as the row for "GET /" expects the method to be kept by consume.
struct expected {
    // ready and a non-empty error exclude each other: ok() sets the first, fails() the second.
    bool ready;
    char const* error; // "" when the head is accepted
    // The rows expect two ways of splitting. consume cuts at the first two spaces, so two spaces
    // after GET give an empty uri and the version "/ HTTP/1.1". consume2 splits at runs of spaces
    // or tabs, drops a fourth word, and repeats the last word when words run out: "GET" alone
    // gives GET three times.
    std::string method, uri, version;
    // Host and host are listed as separate entries, while a name repeated in one spelling is one
    // entry joined with ", ".
    header_table headers;
};

// An accepted head has to state all its parts, so nothing is defaulted here as it is in fails().
expected ok(std::string m, std::string u, std::string v, header_table h) {
    return {true, "", std::move(m), std::move(u), std::move(v), std::move(h)};
}
// The defaults fit a head refused before anything was stored. A row names the parts kept up to the
// throw, so fails("Invalid request line2", "GET") also demands an empty uri, version and header
// table.
expected fails(char const* error, std::string m = "", std::string u = "", std::string v = "",
               header_table h = {}) {
    return {false, error, std::move(m), std::move(u), std::move(v), std::move(h)};
}

// head is a std::string because a row may hold a NUL byte. Such a row needs bytes() around its
// literals, since converting a plain literal stops at the first NUL.
struct request_case {
    char const* name;
    std::string head;
    expected by_consume;
    // Expectations here are laxer about headers: Host may be absent or empty, and a line without
    // ": " is skipped where consume refuses it.
    expected by_consume2;
};

// Expected from consume alone, in rows that end with no Host, in any letter case, that has a
// value. "X: a", a bare LF and "Host: h" make one value of X, so Host counts as missing there too.
char const* const incomplete = "Incomplete Request";
char const* const bad_method = "Invalid method token.";
// The name is what stands before the first ": ", so "X:a: b" has the name "X:a" and fails for its
// colon, just as "Bad Name" fails for its space.
char const* const bad_name = "Invalid header name";
// Expected from consume2 alone, when a bare LF comes before the first CR LF. consume takes that LF
// into the version or the method instead.
char const* const parse_error = "Request parse error.";

// clang-format off
request_case const cases[] = {
    {"minimal head",
     "GET / HTTP/1.1\r\nHost: www.example.com\r\n\r\n",
     ok("GET", "/", "HTTP/1.1", {{"Host", "www.example.com"}}),
     ok("GET", "/", "HTTP/1.1", {{"Host", "www.example.com"}})},
    {"bytes after the head are not parsed",
     "GET / HTTP/1.1\r\nHost: h\r\n\r\nNext: x\r\n\r\n",
     ok("GET", "/", "HTTP/1.1", {{"Host", "h"}}),
     ok("GET", "/", "HTTP/1.1", {{"Host", "h"}})},
    {"no headers",
     "GET / HTTP/1.1\r\n\r\n",
     fails(incomplete, "GET", "/", "HTTP/1.1"),
     ok("GET", "/", "HTTP/1.1", {})},
    {"Host with an empty value",
     "GET / HTTP/1.1\r\nHost: \r\n\r\n",
     fails(incomplete, "GET", "/", "HTTP/1.1", {{"Host", ""}}),
     ok("GET", "/", "HTTP/1.1", {{"Host", ""}})},
    // Field names are case-insensitive: load balancers send "host".
    {"Host only in lower case",
     "GET / HTTP/1.1\r\nhost: h\r\n\r\n",
     ok("GET", "/", "HTTP/1.1", {{"host", "h"}}),
     ok("GET", "/", "HTTP/1.1", {{"host", "h"}})},
    {"Host only in upper case",
     "GET / HTTP/1.1\r\nHOST: h\r\n\r\n",
     ok("GET", "/", "HTTP/1.1", {{"HOST", "h"}}),
     ok("GET", "/", "HTTP/1.1", {{"HOST", "h"}})},
    {"Host empty, another spelling holds the value",
     "GET / HTTP/1.1\r\nHost: \r\nhost: h\r\n\r\n",
     ok("GET", "/", "HTTP/1.1", {{"Host", ""}, {"host", "h"}}),
     ok("GET", "/", "HTTP/1.1", {{"Host", ""}, {"host", "h"}})},
    {"every spelling of Host empty",
     "GET / HTTP/1.1\r\nHost: \r\nhost: \r\n\r\n",
     fails(incomplete, "GET", "/", "HTTP/1.1", {{"Host", ""}, {"host", ""}}),
     ok("GET", "/", "HTTP/1.1", {{"Host", ""}, {"host", ""}})},
    {"repeated Host folds",
     "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
     ok("GET", "/", "HTTP/1.1", {{"Host", "a, b"}}),
     ok("GET", "/", "HTTP/1.1", {{"Host", "a, b"}})},
    {"request line of one word",
     "GET\r\nHost: h\r\n\r\n",
     fails("Invalid request line1"),
     ok("GET", "GET", "GET", {{"Host", "h"}})},
    {"request line of two words",
     "GET /\r\nHost: h\r\n\r\n",
     fails("Invalid request line2", "GET"),
     ok("GET", "/", "/", {{"Host", "h"}})},
    {"request line of a lone space",
     " \r\nHost: h\r\n\r\n",
     fails("Invalid request line2"),
     ok("", "", "", {{"Host", "h"}})},
    {"tabs between the parts",
     "GET\t/\tHTTP/1.1\r\nHost: h\r\n\r\n",
     fails("Invalid request line1"),
     ok("GET", "/", "HTTP/1.1", {{"Host", "h"}})},
    {"a fourth word",
     "GET / HTTP/1.1 extra\r\nHost: h\r\n\r\n",
     ok("GET", "/", "HTTP/1.1 extra", {{"Host", "h"}}),
     ok("GET", "/", "HTTP/1.1", {{"Host", "h"}})},
    {"two spaces after the method",
     "GET  / HTTP/1.1\r\nHost: h\r\n\r\n",
     ok("GET", "", "/ HTTP/1.1", {{"Host", "h"}}),
     ok("GET", "/", "HTTP/1.1", {{"Host", "h"}})},
    {"request line ending at its second space",
     "GET / \r\nHost: h\r\n\r\n",
     ok("GET", "/", "", {{"Host", "h"}}),
     ok("GET", "/", "/", {{"Host", "h"}})},
    {"any version text",
     "BREW /pot?x=1#f COFFEE/9\r\nHost: h\r\n\r\n",
     ok("BREW", "/pot?x=1#f", "COFFEE/9", {{"Host", "h"}}),
     ok("BREW", "/pot?x=1#f", "COFFEE/9", {{"Host", "h"}})},
    {"method with a parenthesis",
     "G(T / HTTP/1.1\r\nHost: h\r\n\r\n",
     fails(bad_method),
     fails(bad_method)},
    {"method with a high byte",
     "G\xc3\x89T / HTTP/1.1\r\nHost: h\r\n\r\n",
     fails(bad_method),
     fails(bad_method)},
    {"request line starting with a space",
     " / HTTP/1.1\r\nHost: h\r\n\r\n",
     fails(bad_method, "", "/", "HTTP/1.1"),
     fails(bad_method)},
    {"request line ended by a bare LF",
     "GET / HTTP/1.1\nHost: h\r\n\r\n",
     fails(incomplete, "GET", "/", "HTTP/1.1\nHost: h"),
     fails(parse_error)},
    {"head starting with an empty line",
     "\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n",
     fails(incomplete),
     ok("", "", "", {{"Host", "h"}})},
    {"only the terminator",
     "\r\n\r\n",
     fails(incomplete),
     ok("", "", "", {})},
    {"head starting with a bare LF",
     "\nGET / HTTP/1.1\r\nHost: h\r\n\r\n",
     fails(bad_method),
     fails(parse_error)},
    {"header line without a separator",
     "GET / HTTP/1.1\r\nHost: h\r\nNoSeparator\r\n\r\n",
     fails("Invalid header line", "GET", "/", "HTTP/1.1", {{"Host", "h"}}),
     ok("GET", "/", "HTTP/1.1", {{"Host", "h"}})},
    {"colon without a space",
     "GET / HTTP/1.1\r\nHost: h\r\nName:value\r\n\r\n",
     fails("Invalid header line", "GET", "/", "HTTP/1.1", {{"Host", "h"}}),
     ok("GET", "/", "HTTP/1.1", {{"Host", "h"}})},
    {"separator after a colon without space",
     "GET / HTTP/1.1\r\nHost: h\r\nX:a: b\r\n\r\n",
     fails(bad_name, "GET", "/", "HTTP/1.1", {{"Host", "h"}}),
     fails(bad_name, "GET", "/", "HTTP/1.1", {{"Host", "h"}})},
    {"header name with a space",
     "GET / HTTP/1.1\r\nBad Name: v\r\nHost: h\r\n\r\n",
     fails(bad_name, "GET", "/", "HTTP/1.1"),
     fails(bad_name, "GET", "/", "HTTP/1.1")},
    {"values are untrimmed and keep later separators",
     "GET / HTTP/1.1\r\nHost: h\r\nA:  two \r\nB: x: y\r\n\r\n",
     ok("GET", "/", "HTTP/1.1", {{"A", " two "}, {"B", "x: y"}, {"Host", "h"}}),
     ok("GET", "/", "HTTP/1.1", {{"A", " two "}, {"B", "x: y"}, {"Host", "h"}})},
    {"empty header name",
     "GET / HTTP/1.1\r\n: v\r\nHost: h\r\n\r\n",
     ok("GET", "/", "HTTP/1.1", {{"", "v"}, {"Host", "h"}}),
     ok("GET", "/", "HTTP/1.1", {{"", "v"}, {"Host", "h"}})},
    {"lone CR and odd bytes inside a value",
     bytes("GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\0\xff\r\n\r\n"),
     ok("GET", "/", "HTTP/1.1", {{"Host", "h"}, {"X", bytes("a\rb\0\xff")}}),
     ok("GET", "/", "HTTP/1.1", {{"Host", "h"}, {"X", bytes("a\rb\0\xff")}})},
    {"header line ended by a bare LF",
     "GET / HTTP/1.1\r\nX: a\nHost: h\r\n\r\n",
     fails(incomplete, "GET", "/", "HTTP/1.1", {{"X", "a\nHost: h"}}),
     ok("GET", "/", "HTTP/1.1", {{"Host", "h"}})},
    {"bare LF then an empty line ends consume2's header table",
     "GET / HTTP/1.1\r\nHost: h\r\nX: a\n\r\nY: b\r\n\r\n",
     ok("GET", "/", "HTTP/1.1", {{"Host", "h"}, {"X", "a\n"}, {"Y", "b"}}),
     ok("GET", "/", "HTTP/1.1", {{"Host", "h"}})},
};
// clang-format on

outcome as_outcome(expected const& e, std::string const& head) {
    // The row is rewritten as the type feed() returns, with threw, status and consumed derived
    // here so that the table need not state them.
    outcome o;
    o.ready = e.ready;
    // An empty text means accepted, so its first character decides both this flag and the status;
    // a refusal in this table is a 400.
    o.threw = *e.error != '\0';
    o.error = e.error;
    o.status = *e.error ? 400 : 0;
    // The 4 covers the terminator itself: "GET / HTTP/1.1" followed by two CR LFs gives 14 + 4 =
    // 18, and later bytes stay unconsumed. An accepted row must contain the terminator, or npos +
    // 4 would wrap to 3. A call that throws returns no count, hence 0.
    o.consumed = e.ready ? head.find("\r\n\r\n") + 4 : 0;
    o.method = e.method;
    o.uri = e.uri;
    o.version = e.version;
    o.headers = e.headers;
    return o;
}

// Whole and cut heads are held to the same outcome, so a parser whose result depends on where a
// chunk ends fails here.
void check_path(path p) {
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " via " + path_name(p));
        outcome const want = as_outcome(p == path::consume ? c.by_consume : c.by_consume2, c.head);
        // EXPECT rather than ASSERT, so the cuts are still tried when the whole head already
        // differs.
        EXPECT_EQ(feed_whole(p, c.head), want);
        for (auto const& chunks : every_two_way_cut(c.head)) {
            outcome got = feed(p, chunks);
            // Calls before the failing one returned their whole chunk.
            if (!want.ready) got.consumed = 0;
            // ASSERT leaves the function at the first bad cut and skips the remaining rows. In the
            // message the second number counts chunks, so "1 bytes of 2" is a cut after the first
            // byte.
            ASSERT_EQ(got, want) << "first chunk " << chunks.front().size() << " bytes of " << chunks.size();
        }
    }
}

} // namespace

// One test for each path, because a mismatch that ends one run of the table must not keep the
// other from running.
TEST(request_cases, consume) { check_path(path::consume); }

TEST(request_cases, consume2) { check_path(path::consume2); }
