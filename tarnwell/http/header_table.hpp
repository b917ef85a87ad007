#ifndef TARNWELL_HTTP_HEADER_TABLE_HPP
#define TARNWELL_HTTP_HEADER_TABLE_HPP

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace tarnwell {
namespace http {
namespace parser {

/// Byte-wise order of header names (bytes compared as unsigned, a shorter name
/// first when it is a prefix of the other), so names are case-sensitive.
/// Transparent: lookups take a `std::string_view` without building a key.
struct header_name_less {
    using is_transparent = void;

    bool operator()(std::string_view a, std::string_view b) const noexcept {
        // Names are short and differ early: an inline loop beats a library
        // call per comparison on the hot path.
        std::size_t const n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i)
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
