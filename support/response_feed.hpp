#ifndef TARNWELL_SUPPORT_RESPONSE_FEED_HPP
#define TARNWELL_SUPPORT_RESPONSE_FEED_HPP

// Feeding a response head to the parser the way a client does, cut into
// chunks, each in a heap block of exactly its size so AddressSanitizer sees
// any read past it, and recording all a caller can observe. Shared by the
// response tests and the response fuzzer; no test framework here.

#include <tarnwell/http/leading_empty_lines.hpp>
#include <tarnwell/http/response.hpp>

#include <support/cuts.hpp>
#include <support/field_list.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell_support {

namespace http = tarnwell::http;

struct response_outcome {
    bool ready = false;
    bool threw = false;
    std::string error;        // the exception's message, "" when nothing was thrown
    int status = 0;           // the exception's status, 0 when nothing was thrown
    std::size_t consumed = 0; // sum of the counts returned
    int code = 0;             // get_status()
    std::string reason;
    std::string version;
    http::parser::header_table headers;
    field_list lines;   // in arrival order
    std::string broken; // the first feeding contract the parser broke, "" when none

    // Everything but `consumed`, which after a throw depends on the cuts.
    bool same_result(response_outcome const& o) const {
        return ready == o.ready && threw == o.threw && error == o.error && status == o.status &&
               code == o.code && reason == o.reason && version == o.version && headers == o.headers &&
               lines == o.lines && broken == o.broken;
    }
    bool same_all(response_outcome const& o) const { return same_result(o) && consumed == o.consumed; }
};

inline std::string describe(response_outcome const& o) {
    std::string s = o.ready   ? "ready"
                    : o.threw ? "threw " + std::to_string(o.status) + " \"" + o.error + "\""
                              : "not ready";
    s += ", consumed " + std::to_string(o.consumed) + ", " + o.version + " " + std::to_string(o.code) + " \"" +
         o.reason + "\"";
    for (auto const& [name, value] : o.headers) s += ", " + name + ": \"" + value + "\"";
    s += ", lines " + describe(o.lines);
    if (!o.broken.empty()) s += ", broke: " + o.broken;
    return s;
}

/// Feeds `bytes` to `head` cut by `plan` (support/cuts.hpp; empty: all in one
/// call), through `skip` when one is given, as a client skips the empty lines
/// before a status line, and stops as a caller does, at ready() or a throw.
/// Records what the contract of `consume` rules out in `broken`.
inline response_outcome feed_response(http::parser::response& head, std::string_view bytes,
                                      std::vector<std::size_t> const& plan = {},
                                      http::parser::leading_empty_lines* skip = nullptr) {
    auto const consume = [&](char const* data, std::size_t len) {
        return skip ? skip->consume(head, data, len) : head.consume(data, len);
    };
    response_outcome o;
    auto note = [&o](char const* what) {
        if (o.broken.empty()) o.broken = what;
    };
    try {
        for (std::string_view chunk : cut_by_plan(bytes, plan)) {
            std::unique_ptr<char[]> block(new char[chunk.empty() ? 1 : chunk.size()]);
            std::copy(chunk.begin(), chunk.end(), block.get());
            std::size_t const n = consume(block.get(), chunk.size());
            if (n > chunk.size()) note("consume returned more than its chunk");
            if (!head.ready() && n != chunk.size()) note("consume stopped short of its chunk before the end");
            o.consumed += n;
            if (head.ready()) break;
        }
    } catch (http::exception const& e) {
        o.threw = true;
        o.error = e.message;
        o.status = static_cast<int>(e.status);
        if (std::string(e.what()) != e.message) note("what() differs from the message");
        // After a fault every call throws it again.
        try {
            char const more[] = "X: y\r\n\r\n";
            consume(more, sizeof more - 1);
            note("a failed parser took more bytes");
        } catch (http::exception const& again) {
            if (again.message != e.message || again.status != e.status) note("a failed parser threw another fault");
        }
    }
    o.ready = head.ready();
    if (o.ready && o.threw) note("ready after a throw");
    o.code = head.get_status();
    o.reason = head.get_reason();
    o.version = head.get_version();
    o.headers = head.get_headers();
    o.lines = list_of(head.fields());
    if (table_of(o.lines) != o.headers) note("folding the field lines does not give the table");
    if (o.ready) {
        char const more[] = "HTTP/1.1 200 OK\r\n\r\n";
        if (consume(more, sizeof more - 1) != 0) note("a ready parser took more bytes");
        if (head.get_headers() != o.headers || head.get_status() != o.code) note("a ready parser changed");
    }
    return o;
}

/// A new parser fed `bytes` cut by `plan`, through a new skipper of empty
/// lines when `skipping`.
inline response_outcome parse_response(std::string_view bytes, std::vector<std::size_t> const& plan = {},
                                       std::size_t max_head_size = http::parser::response::default_max_head_size,
                                       bool skipping = false) {
    http::parser::response head;
    head.set_max_head_size(max_head_size);
    http::parser::leading_empty_lines skip;
    return feed_response(head, bytes, plan, skipping ? &skip : nullptr);
}

} // namespace tarnwell_support

#endif
