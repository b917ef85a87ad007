#ifndef TARNWELL_HTTP_EXCEPTION_HPP
#define TARNWELL_HTTP_EXCEPTION_HPP

#include <tarnwell/http/status_code.hpp>

#include <exception>
#include <string>
#include <utility>

namespace tarnwell {
namespace http {

/// The one error type of the HTTP layer. Thrown by value; `message` is a short
/// fixed text naming the fault and `status` the code to answer the client with.
/// The parser always leaves `error_message` and `body` empty; they are there for
/// callers that build a response from the exception.
class exception : public std::exception {
public:
    std::string message;
    status_code::value status;
    std::string error_message;
    std::string body;

    exception(std::string message, status_code::value status, std::string error_message = "",
              std::string body = "")
        : message(std::move(message)),
          status(status),
          error_message(std::move(error_message)),
          body(std::move(body)) {}

    /// `message`, valid for the life of the exception.
    char const* what() const noexcept override { return message.c_str(); }
};

} // namespace http
} // namespace tarnwell

#endif
