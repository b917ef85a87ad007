#ifndef TARNWELL_EXAMPLES_PROXY_RULES_HPP
#define TARNWELL_EXAMPLES_PROXY_RULES_HPP

// What the proxy writes on each side: heads rebuilt from what tarnwell's
// parsers stored, never the bytes received, and bodies in the framing the
// proxy chose. Plain functions of parsed heads, so the session in proxy.cpp
// only moves bytes.

#include <tarnwell/http/detail/field_text.hpp>
#include <tarnwell/http/field_lines.hpp>
#include <tarnwell/http/framing.hpp>
#include <tarnwell/http/request.hpp>
#include <tarnwell/http/response.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace proxy {

using tarnwell::http::parser::field_lines;
using tarnwell::http::parser::framing;
using tarnwell::http::parser::request;
using tarnwell::http::parser::response;

/// The whole head on either side, counted across reads.
constexpr std::size_t max_head_size = 64 * 1024;

/// Interim answers before a final one: past this, the upstream is stalling.
constexpr int max_interim_answers = 16;

/// What the proxy says of itself in Via.
constexpr std::string_view pseudonym = "tarnwell";

// The library's own comparison and list reading, as `frame` uses them.
using tarnwell::http::detail::equals_ignoring_case;
using tarnwell::http::detail::for_each_element;

/// Fields that describe one hop, its connection or its framing: the proxy
/// writes its own in their place.
inline bool is_hop_field(std::string_view name) noexcept {
    for (std::string_view hop : {"connection", "keep-alive", "te", "trailer", "transfer-encoding", "upgrade",
                                 "proxy-connection", "content-length", "via", "x-forwarded-for"})
        if (equals_ignoring_case(name, hop)) return true;
    return false;
}

/// Which fields of a head go on to the next hop: all but the hop fields and
/// those the head's Connection fields name.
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

    /// Appends every forwarded line of `lines` in the order it came, as it
    /// came: repeated fields stay on lines of their own, so a Set-Cookie
    /// line, which no fold may join to another (RFC 6265 §3: its date holds
    /// ", "), and each Cookie line go on exactly as sent.
    void write(std::string& out, field_lines lines) const {
        for (auto const [name, value] : lines)
            if (forwards(name)) out.append(name).append(": ").append(value).append("\r\n");
    }

private:
    void split(std::string_view list) {
        for_each_element(list, [this](std::string_view token) {
            if (!token.empty()) named_.push_back(token);
            return true;
        });
    }

    std::vector<std::string_view> named_; // storage kept from head to head
};

/// Appends "Via: " with what earlier hops said, then this hop.
inline void write_via(std::string& out, field_lines lines, int version_minor) {
    out.append("Via: ");
    for (auto const [name, value] : lines)
        if (equals_ignoring_case(name, "via") && !value.empty()) out.append(value).append(", ");
    out.append(version_minor == 0 ? "1.0 " : "1.1 ").append(pseudonym).append("\r\n");
}

/// The digits of a valid Content-Length, or "" (for passing one on where the
/// body is none: the answer to a HEAD, a 304).
inline std::string_view plain_length(field_lines lines) {
    std::string_view found;
    for (auto const [name, value] : lines) {
        if (!equals_ignoring_case(name, "content-length")) continue;
        if (!found.empty() || value.empty()) return {};
        for (char c : value)
            if (c < '0' || c > '9') return {};
        found = value;
    }
    return found;
}

/// Appends the head the upstream gets for `req`, whose framing is `f`: the
/// request line in HTTP/1.1, its forwarded fields, Via, X-Forwarded-For with
/// `client`, and the framing of the body the proxy sends. `fields` is scratch.
inline void write_request_head(std::string& out, forwarded_fields& fields, request const& req, framing const& f,
                               std::string_view client) {
    field_lines const lines = req.fields();
    out.append(req.get_method()).append(" ").append(req.get_uri()).append(" HTTP/1.1\r\n");
    fields.read(lines);
    fields.write(out, lines);
    write_via(out, lines, f.version_minor);
    out.append("X-Forwarded-For: ");
    for (auto const [name, value] : lines)
        if (equals_ignoring_case(name, "x-forwarded-for") && !value.empty()) out.append(value).append(", ");
    out.append(client).append("\r\n");
    if (f.kind == framing::length)
        out.append("Content-Length: ").append(std::to_string(f.content_length)).append("\r\n");
    else if (f.kind == framing::chunked)
        out.append("Transfer-Encoding: chunked\r\n");
    else if (!plain_length(lines).empty())
        out.append("Content-Length: 0\r\n"); // a POST of nothing stays a POST of nothing
    out.append("\r\n");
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

/// Appends a 1xx answer for the client: status line and forwarded fields.
inline void write_interim_head(std::string& out, forwarded_fields& fields, response const& resp) {
    out.append("HTTP/1.1 ").append(std::to_string(resp.get_status())).append(" ").append(resp.get_reason());
    out.append("\r\n");
    fields.read(resp.fields());
    fields.write(out, resp.fields());
    out.append("\r\n");
}

/// Appends the final answer's head for the client: status line, forwarded
/// fields, Via, the framing `kind` of the body the proxy sends, and whether
/// the client's connection stays (told to an HTTP/1.0 client when it does).
inline void write_response_head(std::string& out, forwarded_fields& fields, response const& resp, framing const& f,
                                client_framing kind, bool keep_alive, int client_minor) {
    field_lines const lines = resp.fields();
    int const status = resp.get_status();
    out.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(resp.get_reason()).append("\r\n");
    fields.read(lines);
    fields.write(out, lines);
    write_via(out, lines, f.version_minor);
    if (kind == client_framing::length) {
        out.append("Content-Length: ").append(std::to_string(f.content_length)).append("\r\n");
    } else if (kind == client_framing::chunked) {
        out.append("Transfer-Encoding: chunked\r\n");
    } else if (kind == client_framing::none && status != 204) {
        // The size a HEAD or 304 stands for, when the upstream gave a valid one.
        auto const length = plain_length(lines);
        if (!length.empty()) out.append("Content-Length: ").append(length).append("\r\n");
    }
    if (!keep_alive)
        out.append("Connection: close\r\n");
    else if (client_minor == 0)
        out.append("Connection: keep-alive\r\n");
    out.append("\r\n");
}

/// Appends `data` as one chunk.
inline void append_chunk(std::string& out, std::string_view data) {
    char size[2 * sizeof(std::size_t)];
    char* p = size + sizeof size;
    std::size_t n = data.size();
    do {
        *--p = "0123456789abcdef"[n % 16];
        n /= 16;
    } while (n != 0);
    out.append(p, static_cast<std::size_t>(size + sizeof size - p)).append("\r\n").append(data).append("\r\n");
}

inline constexpr std::string_view last_chunk = "0\r\n\r\n";

} // namespace proxy

#endif
