// The client mix (tests/data/clients/mix, captured by its capture.py): about
// 150 heads real clients sent, from curl and wget to a browser. Each must
// parse with `consume` into its own lines and frame as its own lines say, on
// a new object and on one object that takes every head in turn, whole and cut
// anywhere: the heads the benchmarks time, so that no figure is of a parser
// that got one of them wrong.

#include <tarnwell/http/framing.hpp>

#include <support/client_heads.hpp>
#include <support/cuts.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tarnwell::http::parser::frame;
using tarnwell::http::parser::framing;
using tarnwell::http::parser::request;
using namespace tarnwell_support;

std::vector<client_head> const& mix() {
    static std::vector<client_head> const heads = load_client_mix();
    return heads;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

parsed_head fields_of(request const& r) {
    parsed_head out{r.get_method(), r.get_uri(), r.get_version(), {}};
    for (auto const& [name, value] : r.get_headers()) out.headers.emplace(name, value);
    return out;
}

// What the head's own lines say of its framing, read without the library:
// these clients send each framing field once, in one spelling.
struct expected_framing {
    framing::kind_type kind = framing::none;
    std::uint64_t content_length = 0;
    bool keep_alive, upgrade, connect, expect_continue;
};

expected_framing framing_of_lines(parsed_head const& head) {
    std::string connection, upgrade, expect, length, coding;
    for (auto const& [name, value] : head.headers) {
        std::string const n = lower(name);
        if (n == "connection") connection = lower(value);
        if (n == "upgrade") upgrade = value;
        if (n == "expect") expect = lower(value);
        if (n == "content-length") length = value;
        if (n == "transfer-encoding") coding = lower(value);
    }
    bool const http11 = head.version == "HTTP/1.1";
    auto has_token = [&](std::string const& token) {
        std::size_t at = 0;
        for (std::size_t comma; at <= connection.size(); at = comma + 1) {
            comma = connection.find(',', at);
            if (comma == std::string::npos) comma = connection.size();
            std::string_view t(connection.data() + at, comma - at);
            while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
            while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
            if (t == token) return true;
        }
        return false;
    };
    expected_framing e{};
    if (coding == "chunked") e.kind = framing::chunked;
    if (!length.empty()) e.content_length = std::stoull(length);
    if (e.content_length != 0) e.kind = framing::length;
    e.keep_alive = !has_token("close") && (http11 || has_token("keep-alive"));
    e.upgrade = http11 && has_token("upgrade") && !upgrade.empty();
    e.connect = head.method == "CONNECT";
    e.expect_continue = http11 && expect == "100-continue" && e.kind != framing::none;
    return e;
}

void expect_framing(request const& r, parsed_head const& lines) {
    framing f;
    ASSERT_NO_THROW(f = frame(r));
    expected_framing const e = framing_of_lines(lines);
    EXPECT_EQ(f.kind, e.kind);
    EXPECT_EQ(f.content_length, e.content_length);
    EXPECT_EQ(f.keep_alive, e.keep_alive);
    EXPECT_EQ(f.upgrade, e.upgrade);
    EXPECT_EQ(f.connect, e.connect);
    EXPECT_EQ(f.expect_continue, e.expect_continue);
    EXPECT_EQ(f.version_minor, lines.version == "HTTP/1.0" ? 0 : 1);
}

TEST(client_mix, the_capture_is_there) {
    ASSERT_FALSE(mix().empty()) << "no heads in " << client_mix_dir();
    for (auto const& head : mix()) {
        SCOPED_TRACE(head.file);
        EXPECT_EQ(head.bytes.find("\r\n\r\n"), head.bytes.size() - 4);
        EXPECT_FALSE(head.expected.method.empty());
        EXPECT_FALSE(head.expected.headers.empty());
    }
}

TEST(client_mix, every_head_parses_into_its_lines_and_frames_as_they_say) {
    for (auto const& head : mix()) {
        SCOPED_TRACE(head.file);
        request r;
        std::size_t taken = 0;
        ASSERT_NO_THROW(taken = r.consume(head.bytes.data(), head.bytes.size()));
        EXPECT_EQ(taken, head.bytes.size());
        ASSERT_TRUE(r.ready());
        EXPECT_EQ(fields_of(r), head.expected);
        expect_framing(r, head.expected);
    }
}

// One object for the whole mix, as a connection behind a proxy meets it:
// every head, whole and then cut at every byte, after every other head.
TEST(client_mix, one_object_takes_every_head_whole_and_cut_anywhere) {
    request r;
    for (int round = 0; round < 2; ++round) {
        for (auto const& head : mix()) {
            SCOPED_TRACE(head.file);
            for (auto const& chunks : every_two_way_cut(head.bytes)) {
                std::size_t taken = 0;
                for (auto const& chunk : chunks) ASSERT_NO_THROW(taken += r.consume(chunk.data(), chunk.size()));
                ASSERT_TRUE(r.ready()) << "first chunk " << chunks.front().size() << " bytes";
                EXPECT_EQ(taken, head.bytes.size());
                ASSERT_EQ(fields_of(r), head.expected) << "first chunk " << chunks.front().size() << " bytes";
                expect_framing(r, head.expected);
                r.reset();
            }
        }
    }
}

} // namespace
