#ifndef TARNWELL_HTTP_DETAIL_SCAN_HPP
#define TARNWELL_HTTP_DETAIL_SCAN_HPP

// Byte scanners for the incremental parser's hot loop. Heads are short lines,
// so a library call per line costs more than the scan itself; these stay
// inline. The vector loops read only whole 16-byte blocks inside [p, end) and
// leave the rest to the scalar loop, so nothing past the caller's chunk is
// ever read.
//
// Each scanner is written once: a vector loop over 16-byte blocks, then the
// portable loop that finishes the tail (and does all the work when no vector
// unit is used). The vector loop is built from the few block operations below,
// given once for SSE2 and once for NEON, side by side.

#include <tarnwell/http/constants.hpp>

#include <cstdint>
#include <cstring>
#include <string_view>

// Define TARNWELL_HTTP_NO_SIMD to build the portable loops only.
#if !defined(TARNWELL_HTTP_NO_SIMD) && defined(__GNUC__)
#if defined(__SSE2__)
#include <emmintrin.h>
#define TARNWELL_HTTP_SSE2 1
// Finding the first lane from NEON's compare results reads a 64-bit view of a
// narrowed vector with lane 0 in its low bits, which holds on little-endian
// only. 64-bit ARM only: the 32-bit ARM targets are not built or tested here.
#elif defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#define TARNWELL_HTTP_NEON 1
#endif
#endif

// The scanners run once or twice per line; a call would cost as much as a
// short scan, so they are always inlined where the compiler allows it.
#if defined(__GNUC__)
#define TARNWELL_HTTP_INLINE inline __attribute__((always_inline))
#define TARNWELL_HTTP_NOINLINE __attribute__((noinline))
#else
#define TARNWELL_HTTP_INLINE inline
#define TARNWELL_HTTP_NOINLINE
#endif

namespace tarnwell {
namespace http {
namespace detail {

/// The vector unit the scanners use: "sse2", "neon" or "portable".
inline constexpr std::string_view simd_path =
#if TARNWELL_HTTP_SSE2
    "sse2";
#elif TARNWELL_HTTP_NEON
    "neon";
#else
    "portable";
#endif

// Block operations: `lanes` holds `bits_per_lane` bits per byte of a 16-byte
// block, set where a compare held, lane 0 lowest. `equal`, `token_like` and
// `both` give one flag per lane; `hits` turns them into lanes, `misses` into
// lanes for the flags that are clear; `first` is the index of the lowest set lane,
// `below(i)` the lanes under lane i, `without_first` drops the lowest set lane.
#if TARNWELL_HTTP_SSE2

namespace block {
using flags = __m128i;
using lanes = unsigned;
constexpr int bits_per_lane = 1;

TARNWELL_HTTP_INLINE flags load(char const* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
}
TARNWELL_HTTP_INLINE flags equal(flags v, char c) noexcept { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
TARNWELL_HTTP_INLINE flags both(flags a, flags b) noexcept { return _mm_and_si128(a, b); }
/// Letters, digits and '-': what names are made of almost always. The compares
/// are signed, so 0x80 to 0xFF fall below every range.
TARNWELL_HTTP_INLINE flags token_like(flags v) noexcept {
    flags const folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    flags const letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    flags const digit =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    return _mm_or_si128(_mm_or_si128(letter, digit), equal(v, '-'));
}
TARNWELL_HTTP_INLINE lanes hits(flags f) noexcept { return static_cast<unsigned>(_mm_movemask_epi8(f)); }
TARNWELL_HTTP_INLINE lanes misses(flags f) noexcept { return ~hits(f) & 0xFFFFu; }
TARNWELL_HTTP_INLINE int first(lanes l) noexcept { return __builtin_ctz(l); }
TARNWELL_HTTP_INLINE lanes below(int lane) noexcept { return (1u << lane) - 1; }
TARNWELL_HTTP_INLINE lanes without_first(lanes l) noexcept { return l & (l - 1); }
} // namespace block

#elif TARNWELL_HTTP_NEON

namespace block {
using flags = uint8x16_t;
using lanes = std::uint64_t;
constexpr int bits_per_lane = 4;

TARNWELL_HTTP_INLINE flags load(char const* p) noexcept {
    return vld1q_u8(reinterpret_cast<std::uint8_t const*>(p));
}
TARNWELL_HTTP_INLINE flags equal(flags v, char c) noexcept {
    return vceqq_u8(v, vdupq_n_u8(static_cast<std::uint8_t>(c)));
}
TARNWELL_HTTP_INLINE flags both(flags a, flags b) noexcept { return vandq_u8(a, b); }
/// Letters, digits and '-'. Each range is one unsigned compare of the byte
/// minus the range's start, so 0x80 to 0xFF fall outside every range.
TARNWELL_HTTP_INLINE flags token_like(flags v) noexcept {
    flags const folded = vorrq_u8(v, vdupq_n_u8(0x20));
    flags const letter = vcltq_u8(vsubq_u8(folded, vdupq_n_u8('a')), vdupq_n_u8(26));
    flags const digit = vcltq_u8(vsubq_u8(v, vdupq_n_u8('0')), vdupq_n_u8(10));
    return vorrq_u8(vorrq_u8(letter, digit), equal(v, '-'));
}
/// NEON has no byte mask: shifting each 16-bit pair right by 4 while narrowing
/// keeps four bits of every flag byte, 64 bits for the block.
TARNWELL_HTTP_INLINE lanes hits(flags f) noexcept {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(f), 4)), 0);
}
TARNWELL_HTTP_INLINE lanes misses(flags f) noexcept { return hits(vmvnq_u8(f)); }
TARNWELL_HTTP_INLINE int first(lanes l) noexcept { return __builtin_ctzll(l) / bits_per_lane; }
TARNWELL_HTTP_INLINE lanes below(int lane) noexcept {
    return (std::uint64_t{1} << (lane * bits_per_lane)) - 1;
}
/// A hit sets all four bits of its lane.
TARNWELL_HTTP_INLINE lanes without_first(lanes l) noexcept {
    return l & ~(std::uint64_t{0xF} << (first(l) * bits_per_lane));
}
} // namespace block

#endif

#if TARNWELL_HTTP_SSE2 || TARNWELL_HTTP_NEON
#define TARNWELL_HTTP_VECTOR 1
#endif

/// First byte in [p, end) that is not a token byte, or `end`.
TARNWELL_HTTP_INLINE char const* skip_token(char const* p, char const* end) noexcept {
#if TARNWELL_HTTP_VECTOR
    // Find the first byte outside letters, digits and '-' sixteen at a time,
    // then let the table decide from there.
    while (end - p >= 16) {
        block::lanes const other = block::misses(block::token_like(block::load(p)));
        if (other != 0) {
            p += block::first(other);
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
#if TARNWELL_HTTP_VECTOR
    while (end - p >= 16) {
        block::lanes const cr = block::hits(block::equal(block::load(p), '\r'));
        if (cr != 0) return p + block::first(cr);
        p += 16;
    }
#endif
    if (p == end) return nullptr;
    return static_cast<char const*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
}

/// First CR LF in [p, end), or nullptr.
TARNWELL_HTTP_INLINE char const* find_delimiter(char const* p, char const* end) noexcept {
#if TARNWELL_HTTP_VECTOR
    // CR and the LF after it are matched in one step: a bare CR costs nothing
    // and no byte is read again to confirm the LF. The second block starts one
    // byte later, so it needs 17 bytes left.
    while (end - p >= 17) {
        block::lanes const crlf = block::hits(
            block::both(block::equal(block::load(p), '\r'), block::equal(block::load(p + 1), '\n')));
        if (crlf != 0) return p + block::first(crlf);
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

/// Where a request line ends and where its first two spaces are.
struct request_line_marks {
    char const* cr = nullptr;     // its CR LF, nullptr when the chunk holds none
    char const* space1 = nullptr; // the first two spaces before `cr`, when there are
    char const* space2 = nullptr;
};

/// Finds the first CR LF in [p, end) and the first two spaces before it in
/// the same pass: the request line is the one line whose inner bytes the
/// parser must look at, and searching it twice more after finding its end
/// cost as much as finding the end.
TARNWELL_HTTP_INLINE request_line_marks scan_request_line(char const* p, char const* end) noexcept {
    request_line_marks m;
    auto const note_space = [&m](char const* at) {
        if (m.space1 == nullptr)
            m.space1 = at;
        else if (m.space2 == nullptr)
            m.space2 = at;
    };
#if TARNWELL_HTTP_VECTOR
    while (end - p >= 17) {
        block::flags const v = block::load(p);
        block::lanes const crlf =
            block::hits(block::both(block::equal(v, '\r'), block::equal(block::load(p + 1), '\n')));
        block::lanes spaces = block::hits(block::equal(v, ' '));
        if (crlf != 0) spaces &= block::below(block::first(crlf));
        for (; spaces != 0 && m.space2 == nullptr; spaces = block::without_first(spaces))
            note_space(p + block::first(spaces));
        if (crlf != 0) {
            m.cr = p + block::first(crlf);
            return m;
        }
        p += 16;
    }
#endif
    for (; end - p >= 2; ++p) {
        if (p[0] == '\r' && p[1] == '\n') {
            m.cr = p;
            return m;
        }
        if (*p == ' ') note_space(p);
    }
    return m;
}

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
