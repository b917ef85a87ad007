#ifndef TARNWELL_SUPPORT_REQUEST_OUTCOME_HPP
#define TARNWELL_SUPPORT_REQUEST_OUTCOME_HPP

// One observation of a request: everything a caller can see after feeding it
// bytes through one path, recorded so that two ways of feeding the same bytes
// (whole and cut, new object and reused one, parser and model) can be compared
// field by field. Tests and fuzz targets feed through `observe` and each fails
// in its own way through the `check` it passes.

#include <tarnwell/http/request.hpp>

#include <support/field_list.hpp>
#include <support/printable.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwell_support {

namespace http = tarnwell::http;

enum class path { consume, consume2 };

inline char const* path_name(path p) { return p == path::consume ? "consume" : "consume2"; }

// One call of the path's feed operation.
inline std::size_t call(http::parser::request& r, path p, char const* data, std::size_t len) {
    return p == path::consume ? r.consume(data, len) : r.consume2(data, len);
}

struct outcome {
    bool ready = false;
    bool threw = false;       // a call threw `http::exception`
    std::string error;        // the exception's message, "" when nothing was thrown
    int status = 0;           // the exception's status, 0 when nothing was thrown
    std::size_t consumed = 0; // sum of the counts returned
    std::string method, uri, version;
    http::parser::header_table headers;
    // The field lines in arrival order; unknown in an expected outcome built
    // from a table alone, and then not compared.
    std::optional<field_list> lines;

    // Everything but `consumed`, which after a throw depends on where the
    // bytes were cut (the calls before the failing one returned their chunk).
    bool same_result(outcome const& o) const {
        return ready == o.ready && threw == o.threw && error == o.error && status == o.status &&
               method == o.method && uri == o.uri && version == o.version && headers == o.headers &&
               (!lines || !o.lines || *lines == *o.lines);
    }
    bool operator==(outcome const& o) const { return same_result(o) && consumed == o.consumed; }
    bool operator!=(outcome const& o) const { return !(*this == o); }
};

// A head that was accepted: ready after `consumed` bytes, with these fields.
inline outcome accepted(std::size_t consumed, std::string method, std::string uri, std::string version,
                        http::parser::header_table headers) {
    outcome o;
    o.ready = true;
    o.consumed = consumed;
    o.method = std::move(method);
    o.uri = std::move(uri);
    o.version = std::move(version);
    o.headers = std::move(headers);
    return o;
}

// One line, every byte of every field printable.
inline std::string describe(outcome const& o) {
    std::string out = "{ready=" + std::to_string(o.ready) + " threw=" + std::to_string(o.threw) +
                      " error=\"" + printable(o.error) + "\" status=" + std::to_string(o.status) +
                      " consumed=" + std::to_string(o.consumed) + " method=\"" + printable(o.method) +
                      "\" uri=\"" + printable(o.uri) + "\" version=\"" + printable(o.version) +
                      "\" headers={";
    for (auto const& [name, value] : o.headers)
        out += '"' + printable(name) + "\": \"" + printable(value) + "\", ";
    out += "}";
    if (o.lines) out += " lines=" + printable(describe(*o.lines));
    return out + "}";
}

inline std::ostream& operator<<(std::ostream& os, outcome const& o) { return os << describe(o); }

// Feeds `chunks` (a sequence of strings or string views) to `request`
// through `p` as a server does, and records what a caller then sees. Each
// chunk goes into a heap block of exactly its size, so that AddressSanitizer
// catches a read past it. Feeding stops as a caller's loop does: at a throw,
// or once ready. `check(holds, what)` is called with each property of the
// feeding contract: a count never past its chunk, every byte taken until the
// head is complete, the exception's fixed shape, never ready after a throw,
// the table being what the field lines fold into.
template <class Chunks, class Check>
outcome observe(http::parser::request& request, path p, Chunks const& chunks, Check&& check) {
    outcome o;
    try {
        for (std::string_view const chunk : chunks) {
            std::unique_ptr<char[]> block(new char[chunk.size()]);
            std::copy(chunk.begin(), chunk.end(), block.get());
            std::size_t const n = call(request, p, block.get(), chunk.size());
            check(n <= chunk.size(), "a call consumed more than its chunk");
            o.consumed += n;
            if (request.ready()) break;
            check(n == chunk.size(), "a call left bytes of an unfinished head");
            if (n < chunk.size()) break;
        }
    } catch (http::exception const& e) {
        o.threw = true;
        o.error = e.message;
        o.status = static_cast<int>(e.status);
        check(std::string(e.what()) == e.message, "what() is not the message");
        check(e.error_message.empty(), "the exception carries an error message");
        check(e.body.empty(), "the exception carries a body");
    }
    o.ready = request.ready();
    check(!(o.ready && o.threw), "ready after a throw");
    o.method = request.get_method();
    o.uri = request.get_uri();
    o.version = request.get_version();
    o.headers = request.get_headers();
    o.lines = list_of(request.fields());
    check(table_of(*o.lines) == o.headers, "folding the field lines does not give the table");
    return o;
}

} // namespace tarnwell_support

#endif
