#ifndef TARNWELL_EXAMPLES_ECHO_RULES_HPP
#define TARNWELL_EXAMPLES_ECHO_RULES_HPP

// The HTTP rules the echo server adds around tarnwell's parser: how the body
// after a head is framed, whether the connection stays open, and the bytes of
// each answer. Plain functions of a parsed head, so the session in
// echo_server.cpp only moves bytes.

#include <tarnwell/http/request.hpp>
#include <tarnwell/http/status_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace echo {

using tarnwell::http::parser::request;
using status = tarnwell::http::status_code;

/// The whole head, counted across reads. The parser bounds only its unfinished
/// line plus one chunk, so without this a client could send header lines for ever.
constexpr std::size_t max_head_size = 64 * 1024;

/// Bodies are read and thrown away, but the client still makes us wait for them.
constexpr std::uint64_t max_body_size = 1024 * 1024;

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

/// Calls `f(value)` for every stored header called `name` in any case. The
/// parser keeps names as sent, so `Content-Length` and `content-length` are two
/// entries, and a server that looked up only one spelling would miss a body.
template <class F>
void for_each_value(request const& req, std::string_view name, F f) {
    for (auto const& [stored_name, value] : req.get_headers())
        if (equals_ignoring_case(stored_name, name)) f(std::string_view(value));
}

/// Calls `f(token)` for each comma-separated token of a list value, without
/// the spaces and tabs around it.
template <class F>
void for_each_token(std::string_view list, F f) {
    while (!list.empty()) {
        auto const comma = list.find(',');
        auto token = list.substr(0, comma);
        auto const first = token.find_first_not_of(" \t");
        token = first == std::string_view::npos ? std::string_view() : token.substr(first);
        token = token.substr(0, token.find_last_not_of(" \t") + 1);
        if (!token.empty()) f(token);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
}

/// What follows an accepted head: a body of `body_length` bytes, or a refusal
/// (`code` is then an error and `message` is the answer's body line).
struct framing {
    status::value code = status::ok; // ok: the head is accepted
    std::string_view message;
    std::uint64_t body_length = 0;
};

/// Framing is where a server gets smuggled past: if this server and a proxy in
/// front of it disagree on where a body ends, the rest of the body is read as
/// a request the proxy never saw. So anything that is not one plain
/// Content-Length is refused and the connection closed.
inline framing frame_body(request const& req) {
    if (req.get_method() == "CONNECT")
        // A 2xx would tell the client its tunnel is open; this is no proxy.
        return {status::not_implemented, "CONNECT is not supported", 0};

    bool has_transfer_encoding = false;
    for_each_value(req, "Transfer-Encoding", [&](std::string_view) { has_transfer_encoding = true; });
    if (has_transfer_encoding) return {status::not_implemented, "Transfer-Encoding is not supported", 0};

    int count = 0;
    std::string_view text;
    for_each_value(req, "Content-Length", [&](std::string_view value) {
        ++count;
        text = value;
    });
    if (count == 0) return {};
    // The parser folds a repeated name into "5, 5", which fails the digit check.
    if (count > 1) return {status::bad_request, "Multiple Content-Length headers", 0};
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return {status::bad_request, "Invalid Content-Length", 0};

    // Leading zeros are allowed; past them, more than 7 digits is over 1 MiB
    // whatever they say, and is refused before it could overflow.
    auto const first = text.find_first_not_of('0');
    auto const digits = first == std::string_view::npos ? std::string_view() : text.substr(first);
    std::uint64_t length = 0;
    if (digits.size() > 7) return {status::content_too_large, "Request body larger than 1048576 bytes", 0};
    for (char c : digits) length = length * 10 + static_cast<std::uint64_t>(c - '0');
    if (length > max_body_size)
        return {status::content_too_large, "Request body larger than 1048576 bytes", 0};
    return {status::ok, {}, length};
}

/// HTTP/1.1 keeps the connection unless told `close`; any other version closes
/// unless told `keep-alive`.
inline bool keeps_alive(request const& req) {
    bool close = false;
    bool keep_alive = false;
    for_each_value(req, "Connection", [&](std::string_view value) {
        for_each_token(value, [&](std::string_view token) {
            close = close || equals_ignoring_case(token, "close");
            keep_alive = keep_alive || equals_ignoring_case(token, "keep-alive");
        });
    });
    if (close) return false;
    return req.get_version() == "HTTP/1.1" || keep_alive;
}

/// The client holds its body back until it sees `100 Continue`.
inline bool expects_continue(request const& req) {
    bool expects = false;
    for_each_value(req, "Expect", [&](std::string_view value) {
        expects = expects || equals_ignoring_case(value, "100-continue");
    });
    return expects;
}

inline char const* reason_phrase(status::value code) {
    switch (code) {
    case status::ok:
        return "OK";
    case status::bad_request:
        return "Bad Request";
    case status::request_timeout:
        return "Request Timeout";
    case status::content_too_large:
        return "Content Too Large";
    case status::request_header_fields_too_large:
        return "Request Header Fields Too Large";
    case status::not_implemented:
        return "Not Implemented";
    default:
        return "Error";
    }
}

inline constexpr std::string_view continue_response = "HTTP/1.1 100 Continue\r\n\r\n";

/// Appends to `out` the answer to an accepted request: its echo is what the
/// parser stored, the request line and then one line per header in the order
/// of `get_headers()`. `echo` is scratch space, kept to reuse its storage.
inline void write_echo(std::string& out, std::string& echo, request const& req, std::uint64_t body_read,
                       bool keep_alive) {
    echo.clear();
    echo.append(req.get_method()).append(" ").append(req.get_uri()).append(" ").append(req.get_version());
    echo.append("\n");
    for (auto const& [name, value] : req.get_headers())
        echo.append(name).append(": ").append(value).append("\n");

    out.append("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: ");
    out.append(std::to_string(echo.size()));
    out.append("\r\nRequest-Body-Length: ").append(std::to_string(body_read)).append("\r\n");
    if (!keep_alive)
        out.append("Connection: close\r\n");
    else if (req.get_version() != "HTTP/1.1")
        out.append("Connection: keep-alive\r\n");
    out.append("\r\n");
    // A HEAD answer has the headers of the GET answer and no body.
    if (req.get_method() != "HEAD") out.append(echo);
}

/// Appends to `out` an error answer; the server closes after every one.
inline void write_error(std::string& out, status::value code, std::string_view message) {
    out.append("HTTP/1.1 ")
        .append(std::to_string(static_cast<unsigned>(code)))
        .append(" ")
        .append(reason_phrase(code));
    out.append("\r\nContent-Type: text/plain\r\nContent-Length: ").append(std::to_string(message.size() + 1));
    out.append("\r\nConnection: close\r\n\r\n").append(message).append("\n");
}

} // namespace echo

#endif
