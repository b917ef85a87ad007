#include <tarnwell/http/detail/scan.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace http = tarnwell::http;

namespace {

// The scanners read whole blocks where they can; each check runs on a heap
// block of exactly the input's size so a read past it is caught.
template <class Check>
void on_exact_block(std::string const& bytes, Check check) {
    std::unique_ptr<char[]> block(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
    bytes.copy(block.get(), bytes.size());
    check(static_cast<char const*>(block.get()), block.get() + bytes.size());
}

std::size_t first_non_token(std::string const& s) {
    std::size_t i = 0;
    while (i < s.size() && http::HEADER_TOKEN[static_cast<unsigned char>(s[i])]) ++i;
    return i;
}

} // namespace

// Every byte value at every position of inputs around the block size, over
// fillers that the vector path accepts ('a', '-', '7') and one it hands to the
// table ('_'): the scanners agree with a byte-by-byte reading.
TEST(scan, agrees_with_a_byte_by_byte_reading) {
    for (char filler : {'a', 'Z', '-', '7', '_'}) {
        for (std::size_t size : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 47u}) {
            for (std::size_t at = 0; at < size; ++at) {
                for (int b = 0; b < 256; ++b) {
                    std::string s(size, filler);
                    s[at] = static_cast<char>(b);
                    on_exact_block(s, [&](char const* p, char const* end) {
                        ASSERT_EQ(static_cast<std::size_t>(http::detail::skip_token(p, end) - p),
                                  first_non_token(s))
                            << "filler " << filler << " size " << size << " byte " << b << " at " << at;
                        auto const cr = s.find('\r');
                        char const* found = http::detail::find_cr(p, end);
                        ASSERT_EQ(found == nullptr ? std::string::npos : static_cast<std::size_t>(found - p),
                                  cr);
                    });
                }
            }
        }
    }
}

// A CR and an LF at every pair of positions, around the block sizes: only a
// CR directly followed by an LF ends a line.
TEST(scan, find_delimiter_agrees_with_a_plain_search) {
    for (std::size_t size : {2u, 16u, 17u, 18u, 32u, 33u, 34u, 50u}) {
        for (std::size_t cr = 0; cr < size; ++cr) {
            for (std::size_t lf = 0; lf < size; ++lf) {
                if (lf == cr) continue;
                std::string s(size, 'x');
                s[cr] = '\r';
                s[lf] = '\n';
                on_exact_block(s, [&](char const* p, char const* end) {
                    char const* found = http::detail::find_delimiter(p, end);
                    ASSERT_EQ(found == nullptr ? std::string::npos : static_cast<std::size_t>(found - p),
                              s.find("\r\n"))
                        << "size " << size << " CR at " << cr << " LF at " << lf;
                });
            }
        }
    }
}

TEST(scan, find_delimiter_needs_cr_then_lf) {
    struct {
        std::string bytes;
        std::size_t expected;
    } const cases[] = {
        {"", std::string::npos},
        {"\r", std::string::npos},
        {"\n\r", std::string::npos},
        {"\r\n", 0},
        {"abc\r\r\n", 4},
        {std::string(20, '\r') + "\n", 19},
        {std::string(40, 'x') + "\rx\r", std::string::npos},
        {std::string(40, 'x') + "\r\r\n", 41},
        {std::string(16, '\r'), std::string::npos},
    };
    for (auto const& c : cases)
        on_exact_block(c.bytes, [&](char const* p, char const* end) {
            char const* found = http::detail::find_delimiter(p, end);
            EXPECT_EQ(found == nullptr ? std::string::npos : static_cast<std::size_t>(found - p), c.expected)
                << c.bytes.size();
        });
}
