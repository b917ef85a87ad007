#ifndef TARNWELL_HTTP_DETAIL_SCAN_HPP
#define TARNWELL_HTTP_DETAIL_SCAN_HPP

// Byte scanners for the incremental parser's hot loop. Heads are short lines,
// so a library call per line costs more than the scan itself; these stay
// inline. The vector loops read only whole 16-byte blocks inside [p, end) and
// leave the rest to the scalar loop, so nothing past the caller's chunk is
// ever read.

#include <tarnwell/http/constants.hpp>

#include <cstring>
#include <string_view>

// Define TARNWELL_HTTP_NO_SIMD to build the portable loops only.
#if defined(__SSE2__) && defined(__GNUC__) && !defined(TARNWELL_HTTP_NO_SIMD)
#include <emmintrin.h>
#define TARNWELL_HTTP_SSE2 1
#endif

// The scanners run once or twice per line; a call would cost as much as a
// short scan, so they are always inlined where the compiler allows it.
#if defined(__GNUC__)
#define TARNWELL_HTTP_INLINE inline __attribute__((always_inline))
#else
#define TARNWELL_HTTP_INLINE inline
#endif

namespace tarnwell {
namespace http {
namespace detail {

/// First byte in [p, end) that is not a token byte, or `end`.
TARNWELL_HTTP_INLINE char const* skip_token(char const* p, char const* end) noexcept {
#if TARNWELL_HTTP_SSE2
    // Names are letters, digits and '-' almost always: find the first byte
    // outside that set sixteen at a time, then let the table decide from there.
    while (end - p >= 16) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        __m128i const folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
        __m128i const letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                             _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
        __m128i const digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                            _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
        __m128i const dash = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
        unsigned const other =
            ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), dash))) &
            0xFFFFu;
        if (other != 0) {
            p += __builtin_ctz(other);
            break;
        }
        p += 16;
    }
#endif
    while (p != end && HEADER_TOKEN[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

/// True when every byte of `text` is a token byte (the empty text included).
TARNWELL_HTTP_INLINE bool is_token(std::string_view text) noexcept {
    char const* const end = text.data() + text.size();
    return skip_token(text.data(), end) == end;
}

/// First CR in [p, end), or nullptr.
TARNWELL_HTTP_INLINE char const* find_cr(char const* p, char const* end) noexcept {
#if TARNWELL_HTTP_SSE2
    while (end - p >= 16) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        unsigned const cr = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
        if (cr != 0) return p + __builtin_ctz(cr);
        p += 16;
    }
#endif
    if (p == end) return nullptr;
    return static_cast<char const*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
}

/// First CR LF in [p, end), or nullptr.
TARNWELL_HTTP_INLINE char const* find_delimiter(char const* p, char const* end) noexcept {
#if TARNWELL_HTTP_SSE2
    // CR and the LF after it are matched in one step: a bare CR costs nothing
    // and no byte is read again to confirm the LF.
    while (end - p >= 17) {
        __m128i const cr =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<__m128i const*>(p)), _mm_set1_epi8('\r'));
        __m128i const lf =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<__m128i const*>(p + 1)), _mm_set1_epi8('\n'));
        unsigned const both = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(cr, lf)));
        if (both != 0) return p + __builtin_ctz(both);
        p += 16;
    }
#endif
    while (end - p >= 2) {
        char const* const cr = find_cr(p, end - 1);
        if (cr == nullptr) return nullptr;
        if (cr[1] == '\n') return cr;
        p = cr + 1;
    }
    return nullptr;
}

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
