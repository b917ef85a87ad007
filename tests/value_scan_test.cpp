#include <tarnwell/http/detail/value_scan.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <random>

namespace detail = tarnwell::http::detail;

namespace {

// The plain reading of the rule: CTLs but HTAB, and DEL.
bool stops(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

} // namespace

// Every byte value at every place of every length up to three blocks, in an
// exactly sized heap block so AddressSanitizer sees a read past its end.
TEST(ValueScan, FindsTheFirstByteThatEndsOrSpoilsAValue) {
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(detail::VALUE_STOP[static_cast<std::size_t>(c)] != 0, stops(static_cast<unsigned char>(c))) << c;
    std::mt19937 random(7);
    for (std::size_t size = 0; size <= 48; ++size) {
        for (std::size_t at = 0; at <= size; ++at) {
            for (int c = 0; c < 256; ++c) {
                std::unique_ptr<char[]> block(new char[size == 0 ? 1 : size]);
                for (std::size_t i = 0; i < size; ++i) {
                    // Bytes that never stop a value: HTAB, printable, obs-text.
                    unsigned char b;
                    do b = static_cast<unsigned char>(random()); while (stops(b));
                    block[i] = static_cast<char>(b);
                }
                if (at < size) block[at] = static_cast<char>(c);
                char const* const begin = block.get();
                char const* const want = at < size && stops(static_cast<unsigned char>(c)) ? begin + at : begin + size;
                ASSERT_EQ(detail::find_value_stop(begin, begin + size), want)
                    << "size " << size << ", byte " << c << " at " << at;
            }
        }
    }
}
