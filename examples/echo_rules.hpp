#ifndef TARNWELL_EXAMPLES_ECHO_RULES_HPP
#define TARNWELL_EXAMPLES_ECHO_RULES_HPP

// What the echo server adds around tarnwell's parser, framing and body
// decoder: its limits and the bytes of each answer. Plain functions of a
// parsed head, so the session in echo_server.cpp only moves bytes.

#include "error_answer.hpp"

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

/// Given to `frame`: bodies are decoded and thrown away, but the client still
/// makes us wait for them.
constexpr std::uint64_t max_body_size = 1024 * 1024;

using examples::write_error;

inline constexpr std::string_view continue_response = "HTTP/1.1 100 Continue\r\n\r\n";

/// Appends to `out` the answer to an accepted request: its echo is what the
/// parser stored, the request line and then one line per header in the order
/// of `get_headers()`. `echo` is scratch space, kept to reuse its storage.
/// An HTTP/1.0 client (`version_minor` 0) is told when the connection stays.
inline void write_echo(std::string& out, std::string& echo, request const& req, std::uint64_t body_size,
                       bool keep_alive, int version_minor) {
    echo.clear();
    echo.append(req.get_method()).append(" ").append(req.get_uri()).append(" ").append(req.get_version());
    echo.append("\n");
    for (auto const& [name, value] : req.get_headers())
        echo.append(name).append(": ").append(value).append("\n");

    out.append("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: ");
    out.append(std::to_string(echo.size()));
    out.append("\r\nRequest-Body-Length: ").append(std::to_string(body_size)).append("\r\n");
    if (!keep_alive)
        out.append("Connection: close\r\n");
    else if (version_minor == 0)
        out.append("Connection: keep-alive\r\n");
    out.append("\r\n");
    // A HEAD answer has the headers of the GET answer and no body.
    if (req.get_method() != "HEAD") out.append(echo);
}

} // namespace echo

#endif
