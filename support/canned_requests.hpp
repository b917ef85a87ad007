#ifndef TARNWELL_SUPPORT_CANNED_REQUESTS_HPP
#define TARNWELL_SUPPORT_CANNED_REQUESTS_HPP

#include <string>
#include <utility>
#include <vector>

namespace tarnwell_support {

// The heads the benchmarks and tests feed. Built by the caller (not at static
// initialisation) so that their construction lies outside every timed span.
struct canned_requests {
    // A minimal GET: 41 bytes.
    std::string simplest = "GET / HTTP/1.1\r\n"
                           "Host: www.example.com\r\n"
                           "\r\n";

    // A browser's WebSocket upgrade, in the two pieces a socket might deliver
    // (239 + 243 bytes); the first ends on a line boundary.
    std::string firefox_first = "GET / HTTP/1.1\r\n"
                                "Host: 127.0.0.1:5000\r\n"
                                "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10.7; rv:10.0) "
                                "Gecko/20100101 Firefox/10.0\r\n"
                                "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                                "Accept-Language: en-us,en;q=0.5\r\n";
    std::string firefox_second = "Accept-Encoding: gzip, deflate\r\n"
                                 "Connection: keep-alive, Upgrade\r\n"
                                 "Sec-WebSocket-Version: 8\r\n"
                                 "Sec-WebSocket-Origin: http://example.com\r\n"
                                 "Sec-WebSocket-Key: tR7mWq2LxZ0vNc5KbYp8Hg==\r\n"
                                 "Pragma: no-cache\r\n"
                                 "Cache-Control: no-cache\r\n"
                                 "Upgrade: websocket\r\n"
                                 "\r\n";
    std::string firefox = firefox_first + firefox_second;

    // What a parser must find in `firefox`, written out apart from its bytes so
    // that the benchmarks and tests check against an independent statement.
    std::vector<std::pair<std::string, std::string>> firefox_headers = {
        {"Host", "127.0.0.1:5000"},
        {"User-Agent", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.7; rv:10.0) Gecko/20100101 Firefox/10.0"},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
        {"Accept-Language", "en-us,en;q=0.5"},
        {"Accept-Encoding", "gzip, deflate"},
        {"Connection", "keep-alive, Upgrade"},
        {"Sec-WebSocket-Version", "8"},
        {"Sec-WebSocket-Origin", "http://example.com"},
        {"Sec-WebSocket-Key", "tR7mWq2LxZ0vNc5KbYp8Hg=="},
        {"Pragma", "no-cache"},
        {"Cache-Control", "no-cache"},
        {"Upgrade", "websocket"},
    };
};

} // namespace tarnwell_support

#endif
