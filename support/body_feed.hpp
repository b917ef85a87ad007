#ifndef TARNWELL_SUPPORT_BODY_FEED_HPP
#define TARNWELL_SUPPORT_BODY_FEED_HPP

// Feeding a body to the decoder the way a server does, cut into chunks, each
// in a heap block of exactly its size so AddressSanitizer sees any read past
// it, and recording all a caller can observe. Shared by the body tests and
// the body fuzzer; no test framework here.

#include <tarnwell/http/body.hpp>

#include <support/field_list.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell_support {

namespace http = tarnwell::http;

struct body_outcome {
    bool done = false;
    bool threw = false;
    std::string error;        // the exception's message, "" when nothing was thrown
    int status = 0;           // the exception's status, 0 when nothing was thrown
    std::size_t consumed = 0; // sum of the counts returned
    std::uint64_t size = 0;   // size() at the end
    std::string payload;      // every view the sink was given, in order
    http::parser::header_table trailers;
    field_list trailer_lines; // in arrival order
    std::string broken; // the first feeding contract the decoder broke, "" when none

    // Everything but `consumed`, which after a throw depends on the cuts.
    bool same_result(body_outcome const& o) const {
        return done == o.done && threw == o.threw && error == o.error && status == o.status &&
               size == o.size && payload == o.payload && trailers == o.trailers && trailer_lines == o.trailer_lines &&
               broken == o.broken;
    }
    bool same_all(body_outcome const& o) const { return same_result(o) && consumed == o.consumed; }
};

/// Feeds `bytes` to a started `decoder` in chunks of the sizes in `plan`,
/// used in turn and cycled (empty: all in one call; 0: an empty call), and
/// stops as a caller does, at done() or a throw. Records what the contract
/// of `consume` rules out in `broken`.
inline body_outcome feed_body(http::parser::body& decoder, std::string_view bytes,
                              std::vector<std::size_t> const& plan) {
    body_outcome o;
    auto note = [&o](char const* what) {
        if (o.broken.empty()) o.broken = what;
    };
    std::size_t offset = 0;
    std::size_t turn = 0;
    bool any_cut = false;
    for (std::size_t s : plan) any_cut = any_cut || s != 0;
    try {
        while (!decoder.done()) {
            std::size_t const rest = bytes.size() - offset;
            std::size_t const size =
                plan.empty() || !any_cut ? rest : std::min(plan[turn++ % plan.size()], rest);
            std::unique_ptr<char[]> block(new char[size == 0 ? 1 : size]);
            std::copy_n(bytes.data() + offset, size, block.get());
            char const* const begin = block.get();
            std::size_t const n = decoder.consume(begin, size, [&](std::string_view v) {
                if (v.empty()) note("the sink was given an empty view");
                if (v.data() < begin || v.data() + v.size() > begin + size)
                    note("the sink was given bytes outside the chunk");
                o.payload.append(v.data(), v.size());
            });
            if (n > size) note("consume returned more than its chunk");
            if (!decoder.done() && n != size)
                note("consume stopped short of its chunk before the body's end");
            o.consumed += n;
            offset += size;
            if (offset == bytes.size()) break;
        }
    } catch (http::exception const& e) {
        o.threw = true;
        o.error = e.message;
        o.status = static_cast<int>(e.status);
        if (std::string(e.what()) != e.message) note("what() differs from the message");
        // After a fault every call throws it again.
        try {
            char const more[] = "0\r\n\r\n";
            decoder.consume(more, sizeof more - 1,
                            [&](std::string_view) { note("a failed decoder delivered"); });
            note("a failed decoder took more bytes");
        } catch (http::exception const& again) {
            if (again.message != e.message || again.status != e.status)
                note("a failed decoder threw another fault");
        }
    }
    o.done = decoder.done();
    if (o.done && o.threw) note("done after a throw");
    o.size = decoder.size();
    if (o.size != o.payload.size()) note("size() differs from the payload delivered");
    o.trailers = decoder.get_trailers();
    o.trailer_lines = list_of(decoder.fields());
    if (table_of(o.trailer_lines) != o.trailers) note("folding the trailer lines does not give the table");
    if (o.done) {
        char const more[] = "0\r\n\r\n";
        if (decoder.consume(more, sizeof more - 1,
                            [&](std::string_view) { note("a done decoder delivered"); }) != 0)
            note("a done decoder took more bytes");
    }
    return o;
}

/// A fresh decoder started for `f`, fed `bytes` cut by `plan`.
inline body_outcome decode_body(http::parser::framing const& f, std::string_view bytes,
                                std::vector<std::size_t> const& plan = {}) {
    http::parser::body decoder;
    decoder.start(f);
    return feed_body(decoder, bytes, plan);
}

/// A framing of kind `chunked` held to `max`.
inline http::parser::framing chunked_framing(std::uint64_t max = http::parser::default_max_body_size) {
    http::parser::framing f;
    f.kind = http::parser::framing::chunked;
    f.max_body_size = max;
    return f;
}

/// A framing of kind `length`.
inline http::parser::framing length_framing(std::uint64_t content_length) {
    http::parser::framing f;
    f.kind = http::parser::framing::length;
    f.content_length = content_length;
    return f;
}

} // namespace tarnwell_support

#endif
