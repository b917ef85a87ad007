#ifndef TARNWELL_HTTP_DETAIL_STRINGS_HPP
#define TARNWELL_HTTP_DETAIL_STRINGS_HPP

// The two ways the parser reuses a string's storage: filling it with new
// text, and emptying it for the next head within a bound.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwell {
namespace http {
namespace detail {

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
