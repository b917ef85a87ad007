// Heads an attacker might send: bytes no client writes, in every position;
// floods of header lines; lines as long as the size limit allows and one byte
// longer; and heads made of nothing but spaces, CRs or LFs. Each must end in
// a stored result or in one of the documented faults, the same whichever way
// the bytes are cut.

#include <tarnwell/http/request.hpp>

#include "feed.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace tarnwell_test;
using tarnwell::http::max_header_size;
using tarnwell::http::parser::header_table;

char const* const too_large = "Maximum header size exceeded.";

// Not ready and no fault: the head's end has not arrived.
outcome pending(std::size_t consumed, std::string method = "", std::string uri = "", std::string version = "",
                header_table headers = {}) {
    outcome o = accepted(consumed, std::move(method), std::move(uri), std::move(version), std::move(headers));
    o.ready = false;
    return o;
}

// `consumed` is the sum the calls before the failing one returned.
outcome refused(char const* error, std::size_t consumed = 0, std::string method = "", std::string uri = "",
                std::string version = "", header_table headers = {}) {
    outcome o = pending(consumed, std::move(method), std::move(uri), std::move(version), std::move(headers));
    o.threw = true;
    o.error = error;
    o.status = error == too_large ? 431 : 400;
    return o;
}

// The same outcome fed whole and one byte per call. A fault's count depends
// on the cut (every call before the failing one returned its chunk), so for a
// fault only the count of the whole feed, 0, is checked.
void expect_whole_and_bytewise(path p, std::string const& head, outcome const& want) {
    EXPECT_EQ(feed_whole(p, head), want) << "fed whole";
    outcome bytewise = feed(p, cut_every(head, 1));
    if (!want.error.empty()) bytewise.consumed = want.consumed;
    EXPECT_EQ(bytewise, want) << "fed one byte per call";
}

// ---------------------------------------------------------------------------
// NUL and every byte from 0x80 to 0xFF in place of each byte of a head.

std::string const base = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
// What each byte of `base` is, by position.
std::string const roles = "mmm1uu2vvvvvvvvRLnnnn:_hrlEF";

struct role_case {
    char role;
    char const* what;
    // The expected outcome of the head with `b` in place of a byte of this
    // role at `at`, for consume and for consume2.
    std::function<outcome(std::string const&b, std::size_t at)> by_consume, by_consume2;
};

std::string with(std::string s, std::size_t at, std::string const& b) { return s.replace(at, 1, b); }

header_table const host_h{{"Host", "h"}};
std::size_t const whole = 28;

// clang-format off
role_case const role_cases[] = {
    {'m', "a byte of the method",
     [](auto const&, auto) { return refused("Invalid method token."); },
     [](auto const&, auto) { return refused("Invalid method token."); }},
    {'1', "the space after the method: the method runs on to the next space",
     [](auto const&, auto) { return refused("Invalid method token."); },
     [](auto const&, auto) { return refused("Invalid method token."); }},
    {'u', "a byte of the target",
     [](auto const& b, auto at) { return accepted(whole, "GET", with("/a", at - 4, b), "HTTP/1.1", host_h); },
     [](auto const& b, auto at) { return accepted(whole, "GET", with("/a", at - 4, b), "HTTP/1.1", host_h); }},
    {'2', "the space before the version",
     [](auto const&, auto) { return refused("Invalid request line2", 0, "GET"); },
     [](auto const& b, auto) { return accepted(whole, "GET", "/a" + b + "HTTP/1.1", "/a" + b + "HTTP/1.1", host_h); }},
    {'v', "a byte of the version",
     [](auto const& b, auto at) { return accepted(whole, "GET", "/a", with("HTTP/1.1", at - 7, b), host_h); },
     [](auto const& b, auto at) { return accepted(whole, "GET", "/a", with("HTTP/1.1", at - 7, b), host_h); }},
    {'R', "the request line's CR: the LF left bare joins the Host line to the version",
     [](auto const& b, auto) { return refused("Incomplete Request", 0, "GET", "/a", "HTTP/1.1" + b + "\nHost: h"); },
     [](auto const&, auto) { return refused("Request parse error."); }},
    {'L', "the request line's LF",
     [](auto const& b, auto) { return refused("Incomplete Request", 0, "GET", "/a", "HTTP/1.1\r" + b + "Host: h"); },
     [](auto const&, auto) { return accepted(whole, "GET", "/a", "HTTP/1.1", {}); }},
    {'n', "a byte of the header name",
     [](auto const&, auto) { return refused("Invalid header name", 0, "GET", "/a", "HTTP/1.1"); },
     [](auto const&, auto) { return refused("Invalid header name", 0, "GET", "/a", "HTTP/1.1"); }},
    {':', "the colon of the separator",
     [](auto const&, auto) { return refused("Invalid header line", 0, "GET", "/a", "HTTP/1.1"); },
     [](auto const&, auto) { return accepted(whole, "GET", "/a", "HTTP/1.1", {}); }},
    {'_', "the space of the separator",
     [](auto const&, auto) { return refused("Invalid header line", 0, "GET", "/a", "HTTP/1.1"); },
     [](auto const&, auto) { return accepted(whole, "GET", "/a", "HTTP/1.1", {}); }},
    {'h', "the header value",
     [](auto const& b, auto) { return accepted(whole, "GET", "/a", "HTTP/1.1", {{"Host", b}}); },
     [](auto const& b, auto) { return accepted(whole, "GET", "/a", "HTTP/1.1", {{"Host", b}}); }},
    {'r', "the Host line's CR: the line runs on to the empty line's CR LF",
     [](auto const& b, auto) { return pending(whole, "GET", "/a", "HTTP/1.1", {{"Host", "h" + b + "\n"}}); },
     [](auto const&, auto) { return pending(whole); }},
    {'l', "the Host line's LF",
     [](auto const& b, auto) { return pending(whole, "GET", "/a", "HTTP/1.1", {{"Host", "h\r" + b}}); },
     [](auto const&, auto) { return pending(whole); }},
    {'E', "the empty line's CR",
     [](auto const&, auto) { return pending(whole, "GET", "/a", "HTTP/1.1", host_h); },
     [](auto const&, auto) { return pending(whole); }},
    {'F', "the empty line's LF",
     [](auto const&, auto) { return pending(whole, "GET", "/a", "HTTP/1.1", host_h); },
     [](auto const&, auto) { return pending(whole); }},
};
// clang-format on

std::vector<std::string> odd_bytes() {
    std::vector<std::string> out{std::string(1, '\0')};
    for (int c = 0x80; c <= 0xff; ++c) out.emplace_back(1, static_cast<char>(c));
    return out;
}

TEST(hostile_input, nul_and_high_bytes_in_every_position) {
    ASSERT_EQ(base.size(), whole);
    ASSERT_EQ(roles.size(), base.size());
    for (std::size_t at = 0; at < base.size(); ++at) {
        role_case const* c = nullptr;
        for (auto const& r : role_cases)
            if (r.role == roles[at]) c = &r;
        ASSERT_NE(c, nullptr) << "no expectation for position " << at;
        for (std::string const& b : odd_bytes()) {
            std::string const head = with(base, at, b);
            SCOPED_TRACE("byte " + printable(b) + " at " + std::to_string(at) + ", " + c->what + ": " +
                         printable(head));
            expect_whole_and_bytewise(path::consume, head, c->by_consume(b, at));
            expect_whole_and_bytewise(path::consume2, head, c->by_consume2(b, at));
        }
    }
}

// ---------------------------------------------------------------------------
// Floods, long lines, the size limit and degenerate heads, each fed in the
// chunks given.

struct flood_case {
    char const* name;
    path p;
    std::vector<std::string> chunks;
    outcome want;
};

std::string const request_line = "GET / HTTP/1.1\r\n";
std::string const host_line = "Host: h\r\n";

// The head of a request line, a Host line, `line` and the empty line, with
// `line` padded by 'v' so that the whole head is `size` bytes.
std::string head_of_size(std::size_t size) {
    std::string const start = request_line + host_line + "X: ";
    return start + std::string(size - start.size() - 4, 'v') + "\r\n\r\n";
}

std::vector<flood_case> flood_cases() {
    std::vector<flood_case> cases;
    auto add = [&](char const* name, path p, std::vector<std::string> chunks, outcome want) {
        cases.push_back({name, p, std::move(chunks), std::move(want)});
    };

    {
        // 10,000 distinct header lines: 110 KB, far over the limit, which
        // consume bounds per unfinished line and consume2 for the whole head.
        std::string head = request_line + host_line;
        header_table table{{"Host", "h"}};
        for (int i = 0; i < 10000; ++i) {
            std::string const name = "X-" + std::to_string(i);
            head += name + ": " + std::to_string(i) + "\r\n";
            table[name] = std::to_string(i);
        }
        head += "\r\n";
        outcome const all = accepted(head.size(), "GET", "/", "HTTP/1.1", table);
        add("10,000 header lines in 1000-byte chunks", path::consume, cut_every(head, 1000), all);
        add("10,000 header lines one byte per call", path::consume, cut_every(head, 1), all);
        // Half the limit per chunk leaves room for a line cut at a chunk's end.
        add("10,000 header lines in chunks of half the limit", path::consume, cut_every(head, 8000), all);
        // A chunk of the whole limit fails as soon as a line is left unfinished
        // before it: the second chunk, after the lines wholly in the first.
        header_table first_chunk{{"Host", "h"}};
        std::size_t parsed = request_line.size() + host_line.size();
        for (int i = 0;; ++i) {
            std::size_t const line = ("X-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n").size();
            if (parsed + line > max_header_size) break;
            parsed += line;
            first_chunk["X-" + std::to_string(i)] = std::to_string(i);
        }
        EXPECT_LT(parsed, max_header_size) << "the first chunk must end inside a line";
        add("10,000 header lines in chunks of the limit", path::consume, cut_every(head, max_header_size),
            refused(too_large, 16000, "GET", "/", "HTTP/1.1", first_chunk));
        add("10,000 header lines on consume2", path::consume2, cut_every(head, 1000),
            refused(too_large, 16000));
    }
    {
        // One name 100,000 times folds into one value of 100,000 items.
        std::string head = request_line + host_line;
        std::string folded = "v";
        for (int i = 0; i < 100000; ++i) head += "X: v\r\n";
        for (int i = 1; i < 100000; ++i) folded += ", v";
        head += "\r\n";
        outcome const all = accepted(head.size(), "GET", "/", "HTTP/1.1", {{"Host", "h"}, {"X", folded}});
        add("a header repeated 100,000 times in chunks of half the limit", path::consume,
            cut_every(head, 8000), all);
        add("a header repeated 100,000 times in 7-byte chunks", path::consume, cut_every(head, 7), all);
        add("a header repeated 100,000 times on consume2", path::consume2, cut_every(head, max_header_size),
            refused(too_large, 16000));
    }
    {
        // A line as long as consume can hold, fed one byte per call: the
        // unfinished line (its CR included) plus the LF's one-byte chunk may
        // reach 16000 and no more, so a line of 16000 bytes with its CR LF
        // passes and one of 16001 does not.
        std::string const before = request_line + host_line;
        for (std::size_t line : {15999u, 16000u, 16001u}) {
            std::string const x = "X: " + std::string(line - 5, 'v');
            std::string const head = before + x + "\r\n\r\n";
            outcome const want =
                line <= max_header_size
                    ? accepted(head.size(), "GET", "/", "HTTP/1.1", {{"Host", "h"}, {"X", x.substr(3)}})
                    : refused(too_large, before.size() + line - 1, "GET", "/", "HTTP/1.1", {{"Host", "h"}});
            add(line == 15999u   ? "a 15,999-byte header line one byte per call"
                : line == 16000u ? "a 16,000-byte header line one byte per call"
                                 : "a 16,001-byte header line one byte per call",
                path::consume, cut_every(head, 1), want);
        }
        // The same as the request line: a 15,999-byte line is held whole.
        std::string const target = "/" + std::string(15999 - 4 - 9 - 2 - 1, 't');
        std::string const long_request_line = "GET " + target + " HTTP/1.1\r\n";
        EXPECT_EQ(long_request_line.size(), 15999u);
        std::string const head = long_request_line + host_line + "\r\n";
        add("a 15,999-byte request line one byte per call", path::consume, cut_every(head, 1),
            accepted(head.size(), "GET", target, "HTTP/1.1", {{"Host", "h"}}));
        add("a 15,999-byte request line on consume2", path::consume2, cut_every(head, 1),
            refused(too_large, 16000));
    }
    {
        // The limit at each boundary. One call may carry 16000 bytes.
        std::string const at = head_of_size(16000), over = head_of_size(16001);
        std::string const value_at =
            at.substr(request_line.size() + host_line.size() + 3, 16000 - 25 - 3 - 4);
        outcome const at_ok = accepted(16000, "GET", "/", "HTTP/1.1", {{"Host", "h"}, {"X", value_at}});
        add("16000 bytes in one call", path::consume, {at}, at_ok);
        add("16000 bytes in one call on consume2", path::consume2, {at}, at_ok);
        add("16001 bytes in one call", path::consume, {over}, refused(too_large));
        add("16001 bytes in one call on consume2", path::consume2, {over}, refused(too_large));
        add("16000 bytes one byte per call on consume2", path::consume2, cut_every(at, 1), at_ok);
        add("16001 bytes one byte per call on consume2", path::consume2, cut_every(over, 1),
            refused(too_large, 16000));
        // A complete head does not save a call that is over the limit.
        add("a complete head and junk, 16001 bytes in one call", path::consume,
            {request_line + host_line + "\r\n" + std::string(16001 - 27, 'j')}, refused(too_large));
        add("a complete head and junk, 16001 bytes in one call on consume2", path::consume2,
            {request_line + host_line + "\r\n" + std::string(16001 - 27, 'j')}, refused(too_large));
        // consume holds only the unfinished line: 5000 bytes held and a chunk
        // of 11000 pass, 11001 does not; consume2 counts the lines parsed too.
        std::string const first = request_line + host_line + "X: " + std::string(4997, 'v');
        std::string const rest = std::string(11000 - 4, 'v') + "\r\n\r\n";
        std::string const value(4997 + 11000 - 4, 'v');
        add("unfinished line plus chunk of 16000", path::consume, {first, rest},
            accepted(first.size() + rest.size(), "GET", "/", "HTTP/1.1", {{"Host", "h"}, {"X", value}}));
        add("unfinished line plus chunk of 16001", path::consume, {first, "v" + rest},
            refused(too_large, first.size(), "GET", "/", "HTTP/1.1", {{"Host", "h"}}));
        add("5000 bytes held plus a chunk of 11000 on consume2", path::consume2,
            {at.substr(0, 5000), at.substr(5000)}, at_ok);
        add("5000 bytes held plus a chunk of 11001 on consume2", path::consume2,
            {over.substr(0, 5000), over.substr(5000)}, refused(too_large, 5000));
    }
    {
        // A request line of 16000 spaces: nothing to parse until a CR LF, and
        // then a line with an empty method, target and version.
        std::string const spaces(16000, ' ');
        add("16000 spaces", path::consume, {spaces}, pending(16000));
        add("16000 spaces on consume2", path::consume2, {spaces}, pending(16000));
        add("16000 spaces one byte per call", path::consume, cut_every(spaces, 1), pending(16000));
        add("16000 spaces and one byte more", path::consume, {spaces, "\r"}, refused(too_large, 16000));
        add("16000 spaces and one byte more on consume2", path::consume2, {spaces, "\r"},
            refused(too_large, 16000));
        std::string const line = std::string(15996, ' ') + "\r\n\r\n";
        add("a line of 15996 spaces and the empty line", path::consume, {line},
            refused("Incomplete Request", 0, "", "", std::string(15994, ' ')));
        add("a line of 15996 spaces and the empty line on consume2", path::consume2, {line},
            accepted(16000, "", "", "", {}));
        // With an empty method the next line is taken as a request line again.
        add("a line of 15998 spaces then a Host line", path::consume,
            {std::string(15998, ' ') + "\r\n", host_line + "\r\n"},
            refused("Invalid method token.", 16000, "", "", std::string(15996, ' ')));
    }
    {
        // Only CRs, only LFs: no line ever ends, until the limit. CR LF pairs
        // are empty lines from the first byte.
        for (char c : {'\r', '\n'}) {
            std::string const only(16000, c);
            for (path p : {path::consume, path::consume2}) {
                add(c == '\r' ? "16000 CRs" : "16000 LFs", p, {only}, pending(16000));
                add(c == '\r' ? "16000 CRs one byte per call" : "16000 LFs one byte per call", p,
                    cut_every(only, 1), pending(16000));
                add(c == '\r' ? "16000 CRs and one more" : "16000 LFs and one more", p,
                    {only, std::string(1, c)}, refused(too_large, 16000));
            }
        }
        std::string pairs;
        for (int i = 0; i < 8000; ++i) pairs += "\r\n";
        add("8000 CR LF pairs", path::consume, {pairs}, refused("Incomplete Request"));
        add("8000 CR LF pairs on consume2", path::consume2, {pairs}, accepted(4, "", "", "", {}));
        add("8000 CR LF pairs one byte per call on consume2", path::consume2, cut_every(pairs, 1),
            accepted(4, "", "", "", {}));
    }
    return cases;
}

// These outcomes run to megabytes: a failure shows only their shape.
std::string shape(outcome const& o) {
    auto cut = [](std::string const& s) {
        return s.size() <= 40 ? printable(s)
                              : printable(s.substr(0, 40)) + "...(" + std::to_string(s.size()) + " bytes)";
    };
    std::string out = "ready=" + std::to_string(o.ready) + " error=\"" + o.error +
                      "\" status=" + std::to_string(o.status) + " consumed=" + std::to_string(o.consumed) +
                      " method=\"" + cut(o.method) + "\" uri=\"" + cut(o.uri) + "\" version=\"" +
                      cut(o.version) + "\" " + std::to_string(o.headers.size()) + " headers";
    std::size_t shown = 0;
    for (auto const& [name, value] : o.headers) {
        if (++shown > 3) break;
        out += ", \"" + cut(name) + "\": \"" + cut(value) + "\"";
    }
    return out;
}

TEST(hostile_input, floods_long_lines_and_the_size_limit) {
    for (auto const& c : flood_cases()) {
        outcome const got = feed(c.p, c.chunks);
        EXPECT_TRUE(got == c.want) << c.name << " via " << path_name(c.p) << "\n   got: " << shape(got)
                                   << "\n  want: " << shape(c.want);
    }
}

} // namespace
