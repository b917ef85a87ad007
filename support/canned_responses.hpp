#ifndef TARNWELL_SUPPORT_CANNED_RESPONSES_HPP
#define TARNWELL_SUPPORT_CANNED_RESPONSES_HPP

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tarnwell_support {

// The response heads the benchmarks feed. Built by the caller, outside every
// timed span.
struct canned_responses {
    // Debian's nginx serving its default page: 238 bytes.
    std::string small = "HTTP/1.1 200 OK\r\n"
                        "Server: nginx/1.22.1\r\n"
                        "Date: Thu, 17 Dec 2026 23:32:31 GMT\r\n"
                        "Content-Type: text/html\r\n"
                        "Content-Length: 615\r\n"
                        "Last-Modified: Tue, 13 Jun 2023 15:08:10 GMT\r\n"
                        "Connection: keep-alive\r\n"
                        "ETag: \"6488865a-267\"\r\n"
                        "Accept-Ranges: bytes\r\n"
                        "\r\n";

    // A large site's page behind a CDN, in the shape such heads take: cookies,
    // a content security policy, caching and tracing fields. 1,584 bytes.
    std::string large =
        "HTTP/1.1 200 OK\r\n"
        "Date: Thu, 17 Dec 2026 23:32:31 GMT\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Transfer-Encoding: chunked\r\n"
        "Connection: keep-alive\r\n"
        "Vary: X-PJAX, X-PJAX-Container, Turbo-Visit, Turbo-Frame, Accept-Encoding, Accept, X-Requested-With\r\n"
        "ETag: W/\"0b9a2c3d4e5f60718293a4b5c6d7e8f9\"\r\n"
        "Cache-Control: max-age=0, private, must-revalidate\r\n"
        "Strict-Transport-Security: max-age=31536000; includeSubdomains; preload\r\n"
        "X-Frame-Options: deny\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "X-XSS-Protection: 0\r\n"
        "Referrer-Policy: origin-when-cross-origin, strict-origin-when-cross-origin\r\n"
        "Content-Security-Policy: default-src 'none'; base-uri 'self'; child-src 'self' blob:; connect-src "
        "'self' uploads.example.com api.example.com wss://alive.example.com; font-src assets.example.com; "
        "form-action 'self'; frame-ancestors 'none'; img-src 'self' data: assets.example.com "
        "avatars.example.com; script-src assets.example.com; style-src 'unsafe-inline' assets.example.com\r\n"
        "Set-Cookie: _session=Yk1hU2VhWmFwV3Z4c0hhR2VkT0pQZz09LS1qRmJ3c2t3cWZhZ3pRPT0%3D; path=/; secure; "
        "HttpOnly; SameSite=Lax\r\n"
        "Set-Cookie: _octo=GH1.1.1234567890.1766014351; Path=/; Domain=example.com; Expires=Fri, 17 Dec 2027 "
        "23:32:31 GMT; Secure; SameSite=Lax\r\n"
        "Set-Cookie: logged_in=no; Path=/; Domain=example.com; Expires=Fri, 17 Dec 2027 23:32:31 GMT; "
        "HttpOnly; Secure; SameSite=Lax\r\n"
        "Accept-Ranges: bytes\r\n"
        "Server: edge\r\n"
        "Via: 1.1 varnish\r\n"
        "Age: 0\r\n"
        "X-Served-By: cache-fra-etou8220083-FRA\r\n"
        "X-Cache: MISS\r\n"
        "X-Cache-Hits: 0\r\n"
        "X-Timer: S1766014351.123456,VS0,VE97\r\n"
        "X-Request-Id: 8f3e4b2a-1c7d-4e9f-a0b6-5d2c8e1f7a39\r\n"
        "Alt-Svc: h3=\":443\"; ma=86400\r\n"
        "\r\n";
};

// What any parser must find in a response head, in a form of its own, so a
// benchmark first checks that it measures a parser that got the head right.
// Repeated names fold with ", ", as tarnwell stores them.
struct parsed_response {
    int status = 0;
    std::string reason, version;
    std::map<std::string, std::string, std::less<>> headers;

    bool operator==(parsed_response const& o) const {
        return status == o.status && reason == o.reason && version == o.version && headers == o.headers;
    }
};

} // namespace tarnwell_support

#endif
