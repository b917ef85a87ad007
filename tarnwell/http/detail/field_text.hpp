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
    std::size_t begin = 0;
    for (std::size_t i = 0;; ++i) {
        if (i == list.size() || list[i] == ',') {
            if (!visit(trim_ows(list.substr(begin, i - begin)))) return false;
            if (i == list.size()) return true;
            begin = i + 1;
        }
    }
}

/// True when `value` holds a control byte other than HTAB (0x00 to 0x08, 0x0A
/// to 0x1F, or DEL), which no field value may carry: a bare LF or lone CR is
/// an ordinary byte to the head parser, so a value can hold one, and the
/// others are where two readers of one value part ways. Bytes 0x80 to 0xFF
/// (obs-text) pass. Values are tested sixteen bytes at a time with a word
/// test, and looked at byte by byte only when it fires: on a control byte, a
/// tab, or rarely a byte after one of 0x80 to 0x9F or 0xFF. Every load lies
/// inside the value; the last, shorter piece is read as overlapping words.
inline bool holds_control_byte(std::string_view value) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101u, lows = 0x7F7F7F7F7F7F7F7Fu,
                            highs = 0x8080808080808080u;
    // Each byte's low seven bits plus one, modulo 0x80, carry into no other
    // byte and turn DEL into 0 and 0x00 to 0x1F into 1 to 0x20: one test
    // below 0x21 finds them all. Bytes with their high bit set are masked
    // off; a borrow out of one can only make a byte above it fire, which the
    // byte loop then clears. Zero when no byte is a control byte.
    auto const control = [](std::uint64_t word) {
        std::uint64_t const shifted = ((word & lows) + ones) & lows;
        return (shifted - 0x21 * ones) & ~word & highs;
    };
    auto const load = [](char const* at) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        return word;
    };
    char const* const p = value.data();
    std::size_t const n = value.size();
    std::uint64_t found = 0;
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) found |= control(load(p + i)) | control(load(p + i + 8));
        if (i + 8 < n) found |= control(load(p + i));
        found |= control(load(p + n - 8));
    } else if (n >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        found = control(head | std::uint64_t{tail} << 32);
    } else if (n != 0) {
        // p[0], p[n / 2] and p[n - 1] are every byte of a value of 1 to 3;
        // the other five bytes are spaces, which the test passes.
        auto const byte = [](char c) { return std::uint64_t{static_cast<unsigned char>(c)}; };
        found = control(0x2020202020000000u | byte(p[0]) | byte(p[n / 2]) << 8 | byte(p[n - 1]) << 16);
    }
    if (found == 0) return false;
    for (char c : value) {
        auto const b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t') || b == 0x7F) return true;
    }
    return false;
}

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
