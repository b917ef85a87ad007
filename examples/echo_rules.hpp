#ifndef TARNWELL_EXAMPLES_ECHO_RULES_HPP
#define TARNWELL_EXAMPLES_ECHO_RULES_HPP

// What the echo server adds around tarnwell's parser, framing and body
// decoder: its limits and the bytes of each answer. Plain functions of a
// parsed head, so the session in echo_server.cpp only moves bytes.

#include "error_answer.hpp"

#include <tarnwell/http/request.hpp>
#include <tarnwell/http/status_code.hpp>
#include <tarnwell/http/writer.hpp>

#include <charconv>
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
namespace writer = tarnwell::http::writer;

/// Appends to `out` the interim answer a client waiting to send its body
/// asked for with `Expect: 100-continue`.
inline void write_continue(std::string& out) {
    writer::head head(out);
    head.status_line(100, "Continue");
    head.end();
}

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

    writer::head head(out);
    head.status_line(200, "OK");
    head.field("Content-Type", "text/plain");
    head.content_length(echo.size());
    char size[20];
    char const* const size_end = std::to_chars(size, size + sizeof size, body_size).ptr;
    head.field("Request-Body-Length", std::string_view(size, static_cast<std::size_t>(size_end - size)));
    if (!keep_alive)
        head.field("Connection", "close");
    else if (version_minor == 0)
        head.field("Connection", "keep-alive");
    // A HEAD answer has the headers of the GET answer and no body: the
    // framing `end` returns for it says so.
    writer::body body;
    body.start(head.end(req.get_method()));
    if (!body.done()) body.write(out, echo);
    body.finish(out);
}

} // namespace echo

#endif
