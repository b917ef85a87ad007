#ifndef TARNWELL_EXAMPLES_PROXY_RULES_HPP
#define TARNWELL_EXAMPLES_PROXY_RULES_HPP

// The proxy's policy for what it sends on: which fields go, what it says in
// Via and X-Forwarded-For, and how each body is framed. Heads are rebuilt
// from what tarnwell's parsers stored, never the bytes received, and written
// through tarnwell's writer, which refuses whatever a reader would refuse or
// read otherwise. Plain functions of parsed heads, so the session in
// proxy.cpp only moves bytes.

#include <tarnwell/http/detail/field_text.hpp>
#include <tarnwell/http/field_lines.hpp>
#include <tarnwell/http/framing.hpp>
#include <tarnwell/http/request.hpp>
#include <tarnwell/http/response.hpp>
#include <tarnwell/http/writer.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace proxy {

using tarnwell::http::parser::field_lines;
using tarnwell::http::parser::framing;
using tarnwell::http::parser::request;
using tarnwell::http::parser::response;
namespace writer = tarnwell::http::writer;

/// The whole head on either side, counted across reads.
constexpr std::size_t max_head_size = 64 * 1024;

/// Interim answers before a final one: past this, the upstream is stalling.
constexpr int max_interim_answers = 16;

/// What the proxy says of itself in Via.
constexpr std::string_view pseudonym = "tarnwell";

// The library's own comparison, list reading and trimming, as `frame` uses them.
using tarnwell::http::detail::equals_ignoring_case;
using tarnwell::http::detail::for_each_element;
using tarnwell::http::detail::trim_ows;

/// Fields that describe one hop, its connection or its framing, and Expect:
/// the proxy writes its own in their place, Expect only as the framing
/// says a body waits for it.
inline bool is_hop_field(std::string_view name) noexcept {
    for (std::string_view hop : {"connection", "keep-alive", "te", "trailer", "transfer-encoding", "upgrade",
                                 "proxy-connection", "content-length", "via", "x-forwarded-for", "expect"})
        if (equals_ignoring_case(name, hop)) return true;
    return false;
}

/// Which fields of a head go on to the next hop: all but the hop fields and
/// those the head's Connection fields name; and the values of the fields the
/// proxy adds to.
class forwarded_fields {
public:
    /// Reads the Connection lines of `lines`, in any spelling; the names kept
    /// are views into them, valid while they are.
    void read(field_lines lines) {
        named_.clear();
        for (auto const [name, value] : lines)
            if (equals_ignoring_case(name, "connection")) split(value);
    }

    bool forwards(std::string_view name) const noexcept {
        if (is_hop_field(name)) return false;
        for (auto n : named_)
            if (equals_ignoring_case(name, n)) return false;
        return true;
    }

    /// Writes every forwarded line of `lines` in the order it came, each on
    /// its own: a Set-Cookie line, which no fold may join to another (RFC
    /// 6265 §3: its date holds ", "), and each Cookie line go on as sent.
    /// Values go without the white space around them, which is no part of
    /// them (a request's are stored with it).
    void write(writer::head& head, field_lines lines) const {
        for (auto const [name, value] : lines)
            if (forwards(name)) head.field(name, trim_ows(value));
    }

    /// Via's value: what earlier hops said, then this hop.
    std::string_view via(field_lines lines, int version_minor) {
        joined(lines, "via");
        return scratch_.append(version_minor == 0 ? "1.0 " : "1.1 ").append(pseudonym);
    }

    /// X-Forwarded-For's value: the addresses earlier hops gave, then `client`.
    std::string_view forwarded_for(field_lines lines, std::string_view client) {
        joined(lines, "x-forwarded-for");
        return scratch_.append(client);
    }

private:
    void split(std::string_view list) {
        for_each_element(list, [this](std::string_view token) {
            if (!token.empty()) named_.push_back(token);
            return true;
        });
    }

    /// The non-empty values of `name`'s lines, each followed by ", ".
    void joined(field_lines lines, std::string_view name) {
        scratch_.clear();
        for (auto const [n, value] : lines) {
            std::string_view const v = trim_ows(value);
            if (!v.empty() && equals_ignoring_case(n, name)) scratch_.append(v).append(", ");
        }
    }

    std::vector<std::string_view> named_; // storage kept from head to head
    std::string scratch_;                 // likewise
};

/// The size a valid Content-Length states: one line of digits only, none
/// when there is no such line (for passing one on where the body is none:
/// the answer to a HEAD, a 304).
inline std::optional<std::uint64_t> plain_length(field_lines lines) {
    std::optional<std::uint64_t> found;
    for (auto const [name, value] : lines) {
        if (!equals_ignoring_case(name, "content-length")) continue;
        std::string_view const digits = trim_ows(value);
        if (found || digits.empty()) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : digits) {
            auto const d = static_cast<unsigned>(c - '0');
            if (d > 9 || n > (UINT64_MAX - d) / 10) return std::nullopt;
            n = n * 10 + d;
        }
        found = n;
    }
    return found;
}

/// Writes the head the upstream gets for `req`, whose framing is `f`: the
/// request line in HTTP/1.1, its forwarded fields, Via, X-Forwarded-For with
/// `client`, Expect when a body waits for it, and the framing of the body the
/// proxy sends. Returns that body's framing, for `writer::body`. Throws the
/// writer's refusal (500) when the head cannot be written as read (over the
/// bound a request reader takes at once, a Host of spaces only), having
/// written part of it. `fields` is scratch.
inline framing write_request_head(std::string& out, forwarded_fields& fields, request const& req, framing const& f,
                                  std::string_view client) {
    writer::head head(out);
    head.request_line(req.get_method(), req.get_uri());
    field_lines const lines = req.fields();
    fields.read(lines);
    fields.write(head, lines);
    head.field("Via", fields.via(lines, f.version_minor));
    head.field("X-Forwarded-For", fields.forwarded_for(lines, client));
    if (f.expect_continue) head.field("Expect", "100-continue");
    if (f.kind == framing::length)
        head.content_length(f.content_length);
    else if (f.kind == framing::chunked)
        head.chunked();
    else if (plain_length(lines))
        head.content_length(0); // a POST of nothing stays a POST of nothing
    return head.end();
}

/// A method whose request may be sent twice with the effect of once (RFC
/// 9110 §9.2.2): what may be retried on a new connection.
inline bool is_idempotent(std::string_view method) noexcept {
    for (std::string_view m : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"})
        if (method == m) return true;
    return false;
}

/// How the proxy delimits an answer's body for its client.
enum class client_framing { none, length, chunked, close };

/// What the client gets for an upstream answer framed as `f`: chunked to an
/// HTTP/1.0 client, which knows no chunks, goes close-delimited.
inline client_framing frame_for_client(framing const& f, int client_minor) noexcept {
    switch (f.kind) {
    case framing::length:
        return client_framing::length;
    case framing::chunked:
        return client_minor == 0 ? client_framing::close : client_framing::chunked;
    case framing::until_close:
        return client_framing::close;
    default:
        return client_framing::none;
    }
}

/// The upstream's reason phrase, when the writer takes it: the response
/// reader keeps control bytes there that no line should carry, and a reason
/// is only ever shown to a person, so such a one goes on empty.
inline std::string_view plain_reason(response const& resp) noexcept {
    std::string_view const reason = resp.get_reason();
    return tarnwell::http::detail::holds_control_byte(reason) ? std::string_view() : reason;
}

/// Writes a 1xx answer for the client: status line and forwarded fields.
/// Throws the writer's refusal, having written part of it.
inline void write_interim_head(std::string& out, forwarded_fields& fields, response const& resp) {
    writer::head head(out);
    head.status_line(resp.get_status(), plain_reason(resp));
    fields.read(resp.fields());
    fields.write(head, resp.fields());
    head.end();
}

/// Writes the final answer's head for the client: status line, forwarded
/// fields, Via, the framing `kind` of the body the proxy sends, and whether
/// the client's connection stays (told to an HTTP/1.0 client when it does).
/// Returns the framing of that body, for `writer::body`, as the client reads
/// it for its request's `method`. Throws the writer's refusal (an upstream
/// field it will not write on, such as a second Host), having written part
/// of it.
inline framing write_response_head(std::string& out, forwarded_fields& fields, response const& resp,
                                   framing const& f, client_framing kind, bool keep_alive, int client_minor,
                                   std::string_view method) {
    field_lines const lines = resp.fields();
    int const status = resp.get_status();
    writer::head head(out);
    head.status_line(status, plain_reason(resp));
    fields.read(lines);
    fields.write(head, lines);
    head.field("Via", fields.via(lines, f.version_minor));
    if (kind == client_framing::length) {
        head.content_length(f.content_length);
    } else if (kind == client_framing::chunked) {
        head.chunked();
    } else if (kind == client_framing::none && status != 204) {
        // The size a HEAD or 304 stands for, when the upstream gave a valid one.
        if (auto const length = plain_length(lines)) head.content_length(*length);
    }
    if (!keep_alive)
        head.field("Connection", "close");
    else if (client_minor == 0)
        head.field("Connection", "keep-alive");
    return head.end(method);
}

} // namespace proxy

#endif
