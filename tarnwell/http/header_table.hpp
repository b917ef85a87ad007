#ifndef TARNWELL_HTTP_HEADER_TABLE_HPP
#define TARNWELL_HTTP_HEADER_TABLE_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace tarnwell {
namespace http {
namespace detail {

/// Eight bytes at `p` as a number that orders as the bytes do, compared
/// unsigned one by one, on any processor.
inline std::uint64_t ordered_word(char const* p) noexcept {
    unsigned char b[8];
    std::memcpy(b, p, 8);
    return std::uint64_t{b[0]} << 56 | std::uint64_t{b[1]} << 48 | std::uint64_t{b[2]} << 40 |
           std::uint64_t{b[3]} << 32 | std::uint64_t{b[4]} << 24 | std::uint64_t{b[5]} << 16 |
           std::uint64_t{b[6]} << 8 | std::uint64_t{b[7]};
}

} // namespace detail

namespace parser {

/// Byte-wise order of header names (bytes compared as unsigned, a shorter name
/// first when it is a prefix of the other), so names are case-sensitive.
/// Transparent: lookups take a `std::string_view` without building a key.
struct header_name_less {
    using is_transparent = void;

    bool operator()(std::string_view a, std::string_view b) const noexcept {
        // Names are short: an inline compare beats a library call per
        // comparison. Eight bytes at a time, read so that the numbers order
        // as the bytes do on any processor: many names share a long start
        // (`Sec-Fetch-Mode`, `Sec-Fetch-Site`, `Accept-Encoding`, ...).
        std::size_t const n = a.size() < b.size() ? a.size() : b.size();
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t const x = detail::ordered_word(a.data() + i), y = detail::ordered_word(b.data() + i);
            if (x != y) return x < y;
        }
        for (; i < n; ++i)
            if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
        return a.size() < b.size();
    }

};

/// Name to value, one entry per distinct name.
using header_table = std::map<std::string, std::string, header_name_less>;

} // namespace parser
} // namespace http
} // namespace tarnwell

#endif
