// A program that depends on an installed or embedded tarnwell: parses and
// frames the minimal head, decodes a small chunked body, prints the version it was compiled against, and
// exits non-zero unless every field came out right and the version agrees with
// itself and, when built through find_package, with the CMake package's version.

#include <tarnwell/http/body.hpp>
#include <tarnwell/http/framing.hpp>
#include <tarnwell/http/request.hpp>
#include <tarnwell/http/version.hpp>

#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

// The numbers must work in #if, which is how code tests them at compile time.
#if TARNWELL_VERSION_MAJOR == 0 && TARNWELL_VERSION_MINOR < 1
#error "this consumer needs tarnwell 0.1 or later"
#endif

int main() {
    char const head[] = "GET / HTTP/1.1\r\nHost: www.example.com\r\n\r\n";
    std::size_t const len = std::strlen(head);
    tarnwell::http::parser::request request;
    std::size_t const used = request.consume(head, len);
    bool const parsed = used == len && request.ready() && request.get_method() == "GET" &&
                        request.get_uri() == "/" && request.get_version() == "HTTP/1.1" &&
                        request.get_header("Host") == "www.example.com";
    bool framed = false;
    if (parsed) {
        tarnwell::http::parser::framing const framing = tarnwell::http::parser::frame(request);
        framed = framing.kind == tarnwell::http::parser::framing::none && framing.keep_alive;
    }
    tarnwell::http::parser::framing chunked;
    chunked.kind = tarnwell::http::parser::framing::chunked;
    tarnwell::http::parser::body body;
    body.start(chunked);
    std::string_view const bytes = "3\r\nabc\r\n0\r\n\r\n";
    std::string payload;
    body.consume(bytes.data(), bytes.size(), [&payload](std::string_view v) { payload.append(v); });
    bool const decoded = body.done() && payload == "abc";
    if (!parsed)
        std::cout << "consumer: wrong parse\n";
    else if (!framed)
        std::cout << "consumer: wrong framing\n";
    else if (!decoded)
        std::cout << "consumer: wrong body\n";
    else
        std::cout << "consumer: ok\n";

    std::string const header_version = TARNWELL_VERSION_STRING;
    std::cout << "consumer: tarnwell " << header_version << '\n';
    bool version_ok = header_version == std::to_string(TARNWELL_VERSION_MAJOR) + "." +
                                            std::to_string(TARNWELL_VERSION_MINOR) + "." +
                                            std::to_string(TARNWELL_VERSION_PATCH);
    if (!version_ok) std::cout << "consumer: TARNWELL_VERSION_STRING disagrees with the numbers\n";
#ifdef TARNWELL_PACKAGE_VERSION
    if (header_version != TARNWELL_PACKAGE_VERSION) {
        std::cout << "consumer: the CMake package says version " << TARNWELL_PACKAGE_VERSION << '\n';
        version_ok = false;
    }
#endif
    return parsed && framed && decoded && version_ok ? 0 : 1;
}
