#ifndef TARNWELL_HTTP_DETAIL_VALUE_SCAN_HPP
#define TARNWELL_HTTP_DETAIL_VALUE_SCAN_HPP

// Where a field value stops: at the first control byte other than HTAB, or
// DEL. On a well-formed line that is the CR of its CR LF; anywhere else it is
// a byte no value may hold. One scan finds both, so the response head parser
// checks a value and finds its end in a single pass.

#include <tarnwell/http/detail/scan.hpp>

#include <array>
#include <cstdint>

namespace tarnwell {
namespace http {
namespace detail {

constexpr std::array<std::uint8_t, 256> make_value_stop_table() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = c != '\t';
    table[0x7F] = 1;
    return table;
}

/// 1 for the bytes that end or spoil a field value: CTLs but HTAB, and DEL.
constexpr std::array<std::uint8_t, 256> VALUE_STOP = make_value_stop_table();

#if TARNWELL_HTTP_SSE2
/// Lanes of a 16-byte block holding a byte that `VALUE_STOP` marks.
TARNWELL_HTTP_INLINE block::lanes value_stops(block::flags v) noexcept {
    // v <= 0x1F, unsigned: the minimum with 0x1F leaves exactly those bytes as they were.
    block::flags const low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    block::flags const stop = _mm_or_si128(_mm_andnot_si128(block::equal(v, '\t'), low), block::equal(v, 0x7F));
    return block::hits(stop);
}
#elif TARNWELL_HTTP_NEON
TARNWELL_HTTP_INLINE block::lanes value_stops(block::flags v) noexcept {
    block::flags const low = vcleq_u8(v, vdupq_n_u8(0x1F));
    return block::hits(vorrq_u8(vbicq_u8(low, block::equal(v, '\t')), block::equal(v, 0x7F)));
}
#endif

/// First byte in [p, end) that `VALUE_STOP` marks, or `end`. Reads nothing
/// outside [p, end).
TARNWELL_HTTP_INLINE char const* find_value_stop(char const* p, char const* end) noexcept {
#if TARNWELL_HTTP_VECTOR
    while (end - p >= 16) {
        block::lanes const stops = value_stops(block::load(p));
        if (stops != 0) return p + block::first(stops);
        p += 16;
    }
#endif
    while (p != end && !VALUE_STOP[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
