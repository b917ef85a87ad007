// A program that depends on an installed or embedded tarnwell: parses the
// minimal head and exits non-zero unless every field came out right.

#include <tarnwell/http/request.hpp>

#include <cstring>
#include <iostream>

int main() {
    char const head[] = "GET / HTTP/1.1\r\nHost: www.example.com\r\n\r\n";
    std::size_t const len = std::strlen(head);
    tarnwell::http::parser::request request;
    std::size_t const used = request.consume(head, len);
    bool const ok = used == len && request.ready() && request.get_method() == "GET" &&
                    request.get_uri() == "/" && request.get_version() == "HTTP/1.1" &&
                    request.get_header("Host") == "www.example.com";
    std::cout << (ok ? "consumer: ok" : "consumer: wrong parse") << '\n';
    return ok ? 0 : 1;
}
