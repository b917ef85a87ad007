#include <tarnwell/http/detail/field_text.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace detail = tarnwell::http::detail;

TEST(field_text, equals_ignoring_case_folds_ascii_letters_only) {
    struct {
        std::string a, b;
        bool equal;
    } const cases[] = {
        {"content-length", "Content-Length", true},
        {"TRANSFER-ENCODING", "transfer-encoding", true},
        {"", "", true},
        {"Host", "Hos", false},
        {"Host", "Hosu", false},
        // Bytes that differ by 0x20 but are not a letter and its other case.
        {"-", "\r", false},
        {"@", "`", false},
        {"[", "{", false},
        {"^", "~", false},
        {"_", "\x7f", false},
        {"\xc1", "\xe1", false},
        {std::string("a\0", 2), "a ", false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(detail::equals_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(detail::equals_ignoring_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(field_text, trim_ows_and_list_elements) {
    EXPECT_EQ(detail::trim_ows(" \t a b \t "), "a b");
    EXPECT_EQ(detail::trim_ows(" \t "), "");
    EXPECT_EQ(detail::trim_ows("\ra\n"), "\ra\n"); // only spaces and tabs are OWS

    struct {
        std::string list;
        std::vector<std::string> elements;
    } const cases[] = {
        {"", {""}},      {"a", {"a"}},       {" a ,\tb\t, c", {"a", "b", "c"}}, {"a,,b", {"a", "", "b"}},
        {",", {"", ""}}, {"a, ", {"a", ""}}, {"a b, c", {"a b", "c"}},
    };
    for (auto const& c : cases) {
        std::vector<std::string> seen;
        EXPECT_TRUE(detail::for_each_element(c.list, [&](std::string_view e) {
            seen.emplace_back(e);
            return true;
        }));
        EXPECT_EQ(seen, c.elements) << c.list;
    }
    // Stops at the first element the visitor refuses.
    std::vector<std::string> seen;
    EXPECT_FALSE(detail::for_each_element("a, stop, c", [&](std::string_view e) {
        seen.emplace_back(e);
        return e != "stop";
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "stop"}));
}

// Every byte value at every position of values around the word size, each in
// a heap block of exactly its size so that a read past it is caught.
TEST(field_text, holds_control_byte_finds_them_anywhere_and_nothing_else) {
    auto const is_control = [](int byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7F; };
    for (char filler : {'v', '\t', '\x0e', '\x01', '\x7f', '\x80', '\xff', ' '}) {
        for (std::size_t size = 0; size <= 26; ++size) {
            std::unique_ptr<char[]> block(new char[size + (size == 0 ? 1 : 0)]);
            std::string_view const value(block.get(), size);
            std::fill(block.get(), block.get() + size, filler);
            bool const filler_bad = size != 0 && is_control(static_cast<unsigned char>(filler));
            EXPECT_EQ(detail::holds_control_byte(value), filler_bad) << size;
            if (filler_bad) continue;
            for (std::size_t at = 0; at < size; ++at) {
                for (int byte = 0; byte < 256; ++byte) {
                    block[at] = static_cast<char>(byte);
                    ASSERT_EQ(detail::holds_control_byte(value), is_control(byte))
                        << "filler " << int(filler) << ", size " << size << ", byte " << byte << " at " << at;
                }
                block[at] = filler;
            }
        }
    }
}
