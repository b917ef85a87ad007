#ifndef TARNWELL_HTTP_DETAIL_STRINGS_HPP
#define TARNWELL_HTTP_DETAIL_STRINGS_HPP

// The two ways the parser reuses a string's storage: filling it with new
// text, and emptying it for the next head within a bound.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tarnwell {
namespace http {
namespace detail {

/// True when `a` and `b` hold the same bytes. Field names are short, and a
/// call to the library's compare costs more than comparing them a word at a
/// time here; every load lies inside both texts.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
    std::size_t const n = a.size();
    if (n != b.size()) return false;
    char const* const p = a.data();
    char const* const q = b.data();
    auto const word = [](char const* at) {
        std::uint64_t w;
        std::memcpy(&w, at, 8);
        return w;
    };
    auto const half = [](char const* at) {
        std::uint32_t w;
        std::memcpy(&w, at, 4);
        return w;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (word(p + i) != word(q + i)) return false;
        return word(p + n - 8) == word(q + n - 8);
    }
    if (n >= 4) return half(p) == half(q) && half(p + n - 4) == half(q + n - 4);
    for (std::size_t i = 0; i != n; ++i)
        if (p[i] != q[i]) return false;
    return true;
}

/// Replaces the contents of `s`, which `text` must not overlap. Cheaper than
/// `assign` on the hot path, and it keeps the capacity when that suffices.
inline void overwrite(std::string& s, std::string_view text) {
    s.clear();
    s.append(text.data(), text.size());
}

/// Empties `s`, keeping its storage only up to `max_capacity` bytes: a string
/// that once held a huge field is freed rather than kept for the next head.
inline void clear_within(std::string& s, std::size_t max_capacity) noexcept {
    if (s.capacity() > max_capacity)
        std::string().swap(s);
    else
        s.clear();
}

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
