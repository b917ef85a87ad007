#ifndef TARNWELL_BENCH_SCAN_FLOOR_HPP
#define TARNWELL_BENCH_SCAN_FLOOR_HPP

// The floor of tarnwell's own scanners: a head split by the same scanners and
// rules `consume` uses (the request line at its first two spaces, a token
// method, each header line at ": " after a token name, values untrimmed),
// with every part recorded as a span and nothing stored. What `consume`
// costs above this row is storing and the upkeep around it, not the scan.
//
// Like picohttpparser it keeps nothing between calls: a head that came in
// several reads is gathered in the connection's buffer and split again from
// its start.

#include "head_spans.hpp"

#include <tarnwell/http/detail/scan.hpp>

#include <support/parsed_head.hpp>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace tarnwell_bench {

// The head's length once it is complete, 0 while it is not, -1 when it is
// malformed.
inline long split_head(char const* const begin, std::size_t size, head_spans& out) {
    namespace detail = tarnwell::http::detail;
    char const* const end = begin + size;
    char const* cr = detail::find_delimiter(begin, end);
    if (cr == nullptr) return 0;
    char const* const method_end = detail::skip_token(begin, cr);
    if (method_end == cr || *method_end != ' ') return -1;
    char const* const target = method_end + 1;
    auto const* const space = static_cast<char const*>(std::memchr(target, ' ', static_cast<std::size_t>(cr - target)));
    if (space == nullptr) return -1;
    out.method = {begin, static_cast<std::size_t>(method_end - begin)};
    out.target = {target, static_cast<std::size_t>(space - target)};
    out.version = {space + 1, static_cast<std::size_t>(cr - space - 1)};
    out.count = 0;
    char const* p = cr + 2;
    for (;;) {
        if (end - p < 2) return 0;
        if (p[0] == '\r' && p[1] == '\n') return p + 2 - begin;
        char const* const colon = detail::skip_token(p, end);
        if (end - colon < 2) return 0;
        if (colon[0] != ':' || colon[1] != ' ') return -1;
        char const* const value = colon + 2;
        cr = detail::find_delimiter(value, end);
        if (cr == nullptr) return 0;
        if (out.count == head_spans::capacity) return -1;
        out.fields[out.count++] = {{p, static_cast<std::size_t>(colon - p)},
                                   {value, static_cast<std::size_t>(cr - value)}};
        p = cr + 2;
    }
}

struct scan_floor {
    head_spans head{};
    read_buffer buffer;

    bool parse(std::vector<std::string> const& chunks) {
        if (chunks.size() == 1) return split_head(chunks[0].data(), chunks[0].size(), head) > 0;
        buffer.held = 0;
        for (auto const& chunk : chunks) {
            if (!buffer.append(chunk)) return false;
            long const r = split_head(buffer.bytes, buffer.held, head);
            if (r != 0) return r > 0;
        }
        return false;
    }
    tarnwell_support::parsed_head fields() const { return fields_of(head); }
};

} // namespace tarnwell_bench

#endif
