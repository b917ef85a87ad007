#ifndef TARNWELL_BENCH_HEAD_SPANS_HPP
#define TARNWELL_BENCH_HEAD_SPANS_HPP

// What a parser that stores nothing leaves of a head: where each part lies in
// the caller's bytes. The span-only rows (the scanners' floor, llhttp's span
// callbacks) fill one of these, kept for the whole connection, and the check
// before timing turns it into the fields every parser must find.

#include <support/parsed_head.hpp>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell_bench {

struct span {
    char const* data;
    std::size_t size;

    std::string_view view() const { return {data, size}; }
};

struct head_spans {
    static constexpr std::size_t capacity = 64;
    struct field {
        span name, value;
    };
    span method, target, version;
    field fields[capacity];
    std::size_t count;
};

inline tarnwell_support::parsed_head fields_of(head_spans const& h) {
    tarnwell_support::parsed_head out{std::string(h.method.view()), std::string(h.target.view()),
                                      std::string(h.version.view()), {}};
    for (std::size_t i = 0; i < h.count; ++i)
        tarnwell_support::fold_header(out.headers, std::string(h.fields[i].name.view()), h.fields[i].value.view());
    return out;
}

// A connection's read buffer for the parsers that need a head's bytes in one
// piece: a head that came in several chunks is gathered here, as a read loop
// appends each read after the bytes it holds. A head in one chunk is parsed
// where it lies and costs no copy.
struct read_buffer {
    char bytes[16384];
    std::size_t held = 0;

    // Appends `chunk`; false when it does not fit.
    bool append(std::string const& chunk) {
        if (chunk.size() > sizeof bytes - held) return false;
        std::memcpy(bytes + held, chunk.data(), chunk.size());
        held += chunk.size();
        return true;
    }
};

} // namespace tarnwell_bench

#endif
