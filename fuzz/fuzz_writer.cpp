// The writer driven by arbitrary calls with arbitrary bytes. Every call
// either is refused, with status 500, a documented message, and the output
// and the writer's state as they were, or is kept; whatever was kept reads
// back as written through `request` + `frame` (or `response` +
// `frame_response`) and `body`: fed whole, cut in two where the input says,
// cut in pieces of the input's size, and a byte per call (up to 4096 bytes).
//
// Input: byte 0 the size of the pieces for the cut read (its value plus
// one), byte 1 where the two-way cut falls (as a share of the message, in
// 256ths); then calls, each an operation byte (low four bits: which call,
// high four: a choice for it) and its arguments: strings as a length byte
// and that many bytes, numbers as little-endian bytes. See `run`.

#include "fuzz_support.hpp"

#include <support/round_trip.hpp>

#include <tarnwell/http/writer.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace http = tarnwell::http;
using tarnwell_support::recorder;

// Every message a refusal may carry.
bool documented(std::string const& message) {
    static char const* const all[] = {"Start line written twice",
                                      "Head already ended",
                                      "Start line missing",
                                      "Invalid method",
                                      "Invalid request target",
                                      "Invalid HTTP version",
                                      "Invalid status code",
                                      "Invalid reason phrase",
                                      "Invalid header name",
                                      "Invalid header value",
                                      "Content-Length given as a field",
                                      "Transfer-Encoding given as a field",
                                      "Multiple Host",
                                      "Empty Host",
                                      "Missing Host",
                                      "Unsupported Expect",
                                      "Multiple Content-Length",
                                      "Multiple Transfer-Encoding",
                                      "Transfer-Encoding with Content-Length",
                                      "Transfer-Encoding on HTTP/1.0",
                                      "Body framing on a response without a body",
                                      "Body framing on a 2xx to CONNECT",
                                      "CONNECT with a body",
                                      "Head too large",
                                      "Body not started",
                                      "Body already finished",
                                      "Body on a message without one",
                                      "Body past Content-Length",
                                      "Body short of Content-Length",
                                      "Trailer on a body not chunked",
                                      "Invalid trailer name",
                                      "Invalid trailer value",
                                      "Framing field in trailer",
                                      "Trailer section too large"};
    for (char const* m : all)
        if (message == m) return true;
    return false;
}

// Parts that make the calls reach the rules quickly.
char const* const methods[] = {"GET", "HEAD", "POST", "CONNECT", "OPTIONS", "PUT", "get", "X"};
char const* const targets[] = {"/", "*", "h:1", "[::1]:80", "http://h/", "urn:x", "/\xc3\xa9", "a"};
char const* const names[] = {"Host",       "host",    "Connection",   "connection", "Upgrade", "upgrade",
                             "Expect",     "X-A",     "Content-Length", "Transfer-Encoding", "Set-Cookie", "Trailer",
                             "Keep-Alive", "Via",     "TE",           "x"};
char const* const values[] = {"",      "h",          "close",         "keep-alive", "upgrade", "Upgrade, close",
                              "a, b",  "100-continue", "websocket",   "chunked",    "0",       "x y",
                              "\x80",  "a\tb",       "h:80",          "100-Continue"};
int const statuses[] = {100, 101, 103, 200, 204, 206, 304, 404, 500, 999, 99, 1000, 199, 299, 0, 600};
char const* const reasons[] = {"", "OK", " x ", "\t"};

template <std::size_t N>
char const* from(char const* const (&list)[N], unsigned i) {
    return list[i % N];
}

class input {
public:
    input(std::uint8_t const* data, std::size_t size) : p(data), end(data + size) {}
    bool empty() const { return p == end; }
    std::uint8_t byte() { return p == end ? 0 : *p++; }
    std::uint64_t number(unsigned bytes) {
        std::uint64_t n = 0;
        for (unsigned i = 0; i < bytes; ++i) n |= std::uint64_t{byte()} << (8 * i);
        return n;
    }
    std::string_view text() {
        std::size_t const n = std::min<std::size_t>(byte(), static_cast<std::size_t>(end - p));
        std::string_view const s(reinterpret_cast<char const*>(p), n);
        p += n;
        return s;
    }

private:
    std::uint8_t const* p;
    std::uint8_t const* end;
};

void run(recorder& rec, input& in) {
    while (!in.empty()) {
        std::uint8_t const op = in.byte();
        unsigned const choice = op >> 4;
        switch (op & 0x0f) {
        case 0: {
            std::string const method(in.text());
            rec.request_line(method, in.text(), static_cast<int>(choice & 3));
            break;
        }
        case 1: {
            auto const code = static_cast<int>(in.number(2) % 1100);
            rec.status_line(code, in.text(), static_cast<int>(choice & 3));
            break;
        }
        case 2: {
            std::string const name(in.text());
            rec.field(name, in.text());
            break;
        }
        case 3:
            rec.content_length(choice & 1 ? in.number(8) : in.number(1));
            break;
        case 4:
            rec.chunked();
            break;
        case 5:
            rec.end(in.text());
            break;
        case 6:
            if (rec.w.ended && !rec.w.body_started) rec.start_body();
            break;
        case 7:
            rec.write(in.text());
            break;
        case 8: {
            std::string const name(in.text());
            rec.trailer(name, in.text());
            break;
        }
        case 9:
            rec.finish();
            break;
        case 10:
            rec.field(from(names, choice), from(values, in.byte()));
            break;
        case 11:
            rec.request_line(from(methods, choice), from(targets, in.byte()), choice & 8 ? 0 : 1);
            break;
        case 12:
            rec.write(std::string(static_cast<std::size_t>(in.number(2)), 'x'));
            break;
        case 13:
            rec.trailer(from(names, choice), from(values, in.byte()));
            break;
        case 14:
            rec.end(from(methods, choice));
            break;
        default:
            rec.status_line(statuses[choice], from(reasons, in.byte()), 1);
            break;
        }
        if (!rec.broken.empty()) {
            std::fprintf(stderr, "broken: %s\n", rec.broken.c_str());
            tarnwell_fuzz::violated("a refusal kept its promise", __FILE__, __LINE__);
        }
        if (!rec.last_refusal.empty() && !documented(rec.last_refusal)) {
            std::fprintf(stderr, "refused with \"%s\"\n", rec.last_refusal.c_str());
            tarnwell_fuzz::violated("a documented refusal", __FILE__, __LINE__);
        }
    }
}

void reads_back(recorder const& rec, std::vector<std::size_t> const& plan, char const* how) {
    // The reader's limit on a body is its own; give it what the message needs.
    std::uint64_t const max = std::max(rec.w.framing.content_length, http::parser::default_max_body_size);
    std::string const d = tarnwell_support::difference(rec.w, tarnwell_support::read_back(rec.w, rec.out, plan, max), max);
    if (d.empty()) return;
    std::fprintf(stderr, "%s: %s\n  message: \"%s\"\n", how, d.c_str(), tarnwell_support::printable(rec.out).c_str());
    tarnwell_fuzz::violated("the message reads back as written", __FILE__, __LINE__);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    input in(data, size);
    std::size_t const piece = std::size_t{in.byte()} + 1;
    std::size_t const share = in.byte();
    recorder rec;
    run(rec, in);
    if (!rec.w.started) return 0;
    reads_back(rec, {}, "whole");
    reads_back(rec, {piece}, "in pieces");
    std::size_t const at = rec.out.size() * share / 256;
    if (at != 0) reads_back(rec, {at, std::numeric_limits<std::size_t>::max()}, "cut in two");
    if (rec.out.size() <= 4096) reads_back(rec, {1}, "bytewise");
    return 0;
}
