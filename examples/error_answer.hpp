#ifndef TARNWELL_EXAMPLES_ERROR_ANSWER_HPP
#define TARNWELL_EXAMPLES_ERROR_ANSWER_HPP

// The answer every example server gives to a fault: the status a
// `tarnwell::http::exception` carries, its message as a short text body, and
// the end of the connection.

#include <tarnwell/http/status_code.hpp>
#include <tarnwell/http/writer.hpp>

#include <string>
#include <string_view>

namespace examples {

using status = tarnwell::http::status_code;

inline char const* reason_phrase(status::value code) {
    switch (code) {
    case status::continue_:
        return "Continue";
    case status::ok:
        return "OK";
    case status::bad_request:
        return "Bad Request";
    case status::request_timeout:
        return "Request Timeout";
    case status::content_too_large:
        return "Content Too Large";
    case status::expectation_failed:
        return "Expectation Failed";
    case status::request_header_fields_too_large:
        return "Request Header Fields Too Large";
    case status::not_implemented:
        return "Not Implemented";
    case status::bad_gateway:
        return "Bad Gateway";
    case status::gateway_timeout:
        return "Gateway Timeout";
    case status::http_version_not_supported:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

/// Appends to `out` an error answer; the server closes after every one.
inline void write_error(std::string& out, status::value code, std::string_view message) {
    namespace writer = tarnwell::http::writer;
    writer::head head(out);
    head.status_line(static_cast<int>(code), reason_phrase(code));
    head.field("Content-Type", "text/plain");
    head.content_length(message.size() + 1);
    head.field("Connection", "close");
    writer::body body;
    body.start(head.end());
    body.write(out, message);
    body.write(out, "\n");
    body.finish(out);
}

} // namespace examples

#endif
