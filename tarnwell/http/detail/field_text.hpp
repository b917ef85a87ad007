#ifndef TARNWELL_HTTP_DETAIL_FIELD_TEXT_HPP
#define TARNWELL_HTTP_DETAIL_FIELD_TEXT_HPP

// The text rules of header fields that the table leaves to its readers: names
// compared without case, optional white space (OWS: spaces and tabs) around
// values and list elements, comma-separated lists, and the bytes no value may
// hold. ASCII only, whatever the program's locale: the peer chose these bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnwell {
namespace http {
namespace detail {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

/// True when `a` and `b` are equal with ASCII letters compared without case.
/// Every other byte must match exactly: `-` never matches CR, 0xC1 never `A`.
constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

constexpr bool is_ows(char c) noexcept { return c == ' ' || c == '\t'; }

/// `text` without the spaces and tabs at either end.
constexpr std::string_view trim_ows(std::string_view text) noexcept {
    std::size_t begin = 0, end = text.size();
    while (begin != end && is_ows(text[begin])) ++begin;
    while (end != begin && is_ows(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

/// Calls `visit(element)` for each element of the comma-separated `list`, in
/// order, each without its surrounding OWS; empty elements are visited too
/// (`"a,,b"` gives "a", "", "b"; `""` gives one ""), so the caller decides
/// whether the list's grammar allows them. Stops early, returning false, when
/// `visit` returns false; otherwise returns true.
template <class Visit>
bool for_each_element(std::string_view list, Visit&& visit) {
    for (;;) {
        std::size_t const comma = list.find(',');
        if (!visit(trim_ows(list.substr(0, comma)))) return false;
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

/// True when `value` holds a CR, LF or NUL, the bytes a field value must never
/// carry (a bare LF or lone CR is an ordinary byte to the head parser, so a
/// value can hold one). Eight bytes at a time: a word with no byte below 0x0E
/// holds none of the three, and nearly every word of a real value is such.
inline bool holds_cr_lf_nul(std::string_view value) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    auto const exact = [](char const* p, char const* end) {
        for (; p != end; ++p)
            if (*p == '\r' || *p == '\n' || *p == '\0') return true;
        return false;
    };
    char const* p = value.data();
    char const* const end = p + value.size();
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        // Non-zero exactly when some byte of `word` is below 0x0E; only then
        // are its eight bytes looked at one by one (tabs land here too).
        if (((word - 0x0E * ones) & ~word & highs) != 0 && exact(p, p + 8)) return true;
        p += 8;
    }
    return exact(p, end);
}

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
