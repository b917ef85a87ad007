/*
 * Pins the shared HTTP constants to exact values: the delimiters, the size limit and the table of
 * token bytes. One test checks the table's total and another its entries by class, so a flag set
 * on a byte that no class lists still shows in the total.
 */
#include <tarnwell/http/constants.hpp>

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace http = tarnwell::http;

TEST(constants, delimiters_are_the_exact_bytes) {
    EXPECT_EQ(http::HEADER_TERMINATOR, std::string("\x0d\x0a\x0d\x0a", 4));
    EXPECT_EQ(http::HEADER_DELIMITER, std::string("\x0d\x0a", 2));
    EXPECT_EQ(http::HEADER_SEPARATOR, ": ");
    EXPECT_EQ(http::max_header_size, 16000u);
}

TEST(constants, token_table_marks_exactly_77_bytes) {
    // 52 letters, 10 digits and 15 marks, the grave accent among them, make 77. The sum is a count
    // only while no entry exceeds 1, hence the loop below.
    EXPECT_EQ(std::accumulate(http::HEADER_TOKEN.begin(), http::HEADER_TOKEN.end(), 0), 77);
    for (auto flag : http::HEADER_TOKEN) EXPECT_LE(flag, 1);
}

TEST(constants, token_table_by_class_of_byte) {
    struct byte_class {
        char const* what;
        std::string bytes;
        int expected;
    };
    // The control bytes start with NUL, so their string needs the explicit length 7; without it
    // the class would be empty and check nothing.
    byte_class const classes[] = {
        {"letters", "AZaz", 1},
        {"all lower case", "abcdefghijklmnopqrstuvwxyz", 1},
        {"all upper case", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1},
        {"digits", "0123456789", 1},
        {"marks", "!#$%&'*+-.^_|~", 1},
        {"grave accent", "`", 1},
        {"control bytes", std::string("\x00\x01\x09\x0a\x0d\x1f\x7f", 7), 0},
        {"space", " ", 0},
        {"separators", "()<>@,;:/[]?={}", 0},
        {"backslash and double quote", "\\\"", 0},
        {"high bytes", "\x80\xc3\xfe\xff", 0},
    };
    // The cast in the index keeps 0x80 to 0xff at 128 to 255 where char is signed.
    for (auto const& c : classes)
        for (char b : c.bytes)
            EXPECT_EQ(http::HEADER_TOKEN[static_cast<unsigned char>(b)], c.expected)
                << c.what << ": byte " << static_cast<int>(static_cast<unsigned char>(b));
}
