// A client's whole read of one answer: the response head, frame_response, and
// the body, on any bytes cut in any way. Fed whole, cut by the input's plan,
// and to a parser and a decoder reused after an earlier input, the same bytes
// give the same head, framing, payload, trailers and fault; only the
// library's exception escapes, always with 502 and a documented message; no
// call takes more than its chunk; and what a ready head holds obeys the
// grammar it was read by.
//
// Input: byte 0 holds the request's method (bits 0-1: GET, HEAD, CONNECT,
// POST), the maximum body size (bits 2-4, an index into `maxima`) and, in
// bit 5, a head bound of 300 bytes in place of the default; bytes 1-2 give
// the length of a first section (little-endian) that the reused objects read
// before a reset; then a cut plan and the bytes, as `split_input` in
// fuzz_support.hpp reads them.

#include "fuzz_support.hpp"

#include <support/body_feed.hpp>
#include <support/response_feed.hpp>

#include <tarnwell/http/body.hpp>
#include <tarnwell/http/framing.hpp>
#include <tarnwell/http/leading_empty_lines.hpp>
#include <tarnwell/http/response.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace http = tarnwell::http;
using http::parser::body;
using http::parser::framing;
using http::parser::response;
using tarnwell_support::body_outcome;
using tarnwell_support::response_outcome;

constexpr std::uint64_t maxima[8] = {0, 1, 16, 255, 4096, 65536, 1u << 20, http::parser::default_max_body_size};
constexpr char const* methods[4] = {"GET", "HEAD", "CONNECT", "POST"};

bool documented_head_fault(std::string const& message) {
    for (char const* m : {"Invalid HTTP version", "Invalid status line", "Invalid status code", "Invalid reason phrase",
                          "Folded header line", "Invalid header name", "Whitespace before colon",
                          "Invalid header value", "Bare LF in head", "CR not followed by LF in head",
                          "Response head too large"})
        if (message == m) return true;
    return false;
}

bool documented_framing_fault(std::string const& message) {
    for (char const* m : {"Transfer-Encoding with Content-Length", "Transfer-Encoding on HTTP/1.0",
                          "Multiple Transfer-Encoding", "Invalid Transfer-Encoding", "Multiple Content-Length",
                          "Invalid Content-Length", "Content-Length over the limit"})
        if (message == m) return true;
    return false;
}

bool token_byte(unsigned char c) { return http::HEADER_TOKEN[c] != 0; }
bool value_byte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// What a ready head must hold, checked against its bytes without the
// parser's code: the head ends at the first CR LF CR LF after the empty lines
// skipped before it, every CR in it is followed by LF and every LF preceded
// by CR, and the fields obey the grammar.
void check_ready(std::string_view bytes, response_outcome const& o) {
    std::size_t start = 0;
    while (bytes.substr(start, 2) == "\r\n") start += 2;
    std::size_t const end = bytes.find("\r\n\r\n", start);
    TARNWELL_FUZZ_CHECK(end != std::string_view::npos && o.consumed == end + 4);
    for (std::size_t i = 0; i < o.consumed; ++i) {
        if (bytes[i] == '\r') TARNWELL_FUZZ_CHECK(i + 1 < o.consumed && bytes[i + 1] == '\n');
        if (bytes[i] == '\n') TARNWELL_FUZZ_CHECK(i > 0 && bytes[i - 1] == '\r');
    }
    TARNWELL_FUZZ_CHECK(o.code >= 100 && o.code <= 999);
    TARNWELL_FUZZ_CHECK(o.version.size() == 8 && o.version.compare(0, 7, "HTTP/1.") == 0);
    TARNWELL_FUZZ_CHECK(bytes.compare(start, 8, o.version) == 0);
    for (char c : o.reason) TARNWELL_FUZZ_CHECK(c != '\r' && c != '\n' && c != '\0');
    for (auto const& [name, value] : o.headers) {
        TARNWELL_FUZZ_CHECK(!name.empty());
        for (unsigned char c : name) TARNWELL_FUZZ_CHECK(token_byte(c));
        for (unsigned char c : value) TARNWELL_FUZZ_CHECK(value_byte(c));
        // Each line's value is stored trimmed; only an empty line folded
        // onto a name that holds a value ends the value in ", ".
        if (!value.empty()) {
            TARNWELL_FUZZ_CHECK(!tarnwell::http::detail::is_ows(value.front()));
            TARNWELL_FUZZ_CHECK(!tarnwell::http::detail::is_ows(value.back()) ||
                                (value.size() >= 2 && value.compare(value.size() - 2, 2, ", ") == 0));
        }
    }
}

struct read_result {
    response_outcome head;
    bool framed = false;
    std::string framing_error;
    framing f;
    body_outcome body;
    bool finish_threw = false;
    std::string finish_error;

    bool same(read_result const& o) const {
        return head.same_all(o.head) && framed == o.framed && framing_error == o.framing_error &&
               f.kind == o.f.kind && f.content_length == o.f.content_length && f.keep_alive == o.f.keep_alive &&
               f.tunnel == o.f.tunnel && f.version_minor == o.f.version_minor &&
               f.transfer_codings == o.f.transfer_codings && body.same_result(o.body) &&
               finish_threw == o.finish_threw && finish_error == o.finish_error;
    }
};

// Reads one answer from `bytes` with `plan` as the cuts: the head, behind the
// skipper of empty lines before it, then its framing, then the body from the
// bytes after the head (cut by the same plan), then finish() as at the
// peer's close.
read_result read(http::parser::leading_empty_lines& skip, response& head, body& decoder, std::string_view bytes,
                 std::vector<std::size_t> const& plan, std::string_view method, std::uint64_t max_body) {
    read_result r;
    r.head = tarnwell_support::feed_response(head, bytes, plan, &skip);
    TARNWELL_FUZZ_CHECK(r.head.broken.empty());
    if (r.head.threw) {
        TARNWELL_FUZZ_CHECK(r.head.status == 502 && documented_head_fault(r.head.error));
        return r;
    }
    if (!r.head.ready) {
        TARNWELL_FUZZ_CHECK(r.head.consumed == bytes.size());
        return r;
    }
    check_ready(bytes, r.head);
    try {
        r.f = http::parser::frame_response(head, method, max_body);
        r.framed = true;
    } catch (http::exception const& e) {
        TARNWELL_FUZZ_CHECK(e.status == http::status_code::bad_gateway && documented_framing_fault(e.message));
        r.framing_error = e.message;
        return r;
    }
    framing const& f = r.f;
    bool const no_body = method == "HEAD" || r.head.code < 200 || r.head.code == 204 || r.head.code == 304;
    bool const tunnel = r.head.code == 101 || (method == "CONNECT" && r.head.code / 100 == 2);
    TARNWELL_FUZZ_CHECK(f.tunnel == tunnel && f.from_response);
    if (no_body || tunnel) TARNWELL_FUZZ_CHECK(f.kind == framing::none);
    if (f.kind == framing::until_close) TARNWELL_FUZZ_CHECK(!f.keep_alive);
    if (f.kind == framing::length) TARNWELL_FUZZ_CHECK(f.content_length > 0 && f.content_length <= max_body);

    decoder.start(f);
    r.body = tarnwell_support::feed_body(decoder, bytes.substr(r.head.consumed), plan);
    TARNWELL_FUZZ_CHECK(r.body.broken.empty());
    if (r.body.threw) TARNWELL_FUZZ_CHECK(r.body.status == 502);
    if (!r.body.threw) {
        try {
            decoder.finish();
            TARNWELL_FUZZ_CHECK(decoder.done());
            if (f.kind == framing::until_close) {
                TARNWELL_FUZZ_CHECK(r.body.payload == bytes.substr(r.head.consumed));
            }
        } catch (http::exception const& e) {
            TARNWELL_FUZZ_CHECK(e.status == http::status_code::bad_gateway && e.message == "Body cut short by close");
            TARNWELL_FUZZ_CHECK(f.kind == framing::length || f.kind == framing::chunked);
            r.finish_threw = true;
            r.finish_error = e.message;
        }
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace tarnwell_fuzz;
    if (size < 3) return 0;
    std::uint8_t const flags = data[0];
    std::string_view const method = methods[flags & 3];
    std::uint64_t const max_body = maxima[(flags >> 2) & 7];
    std::size_t const max_head = flags & 0x20 ? 300 : response::default_max_head_size;
    std::size_t const first_size = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
    cut_input const first = split_input(data + 3, first_size);
    cut_input const in = split_input(data + 3 + first_size, size - 3 - first_size);

    http::parser::leading_empty_lines fresh_skip;
    response fresh_head;
    fresh_head.set_max_head_size(max_head);
    body fresh_body;
    read_result const whole = read(fresh_skip, fresh_head, fresh_body, in.head, {}, method, max_body);

    http::parser::leading_empty_lines cut_skip;
    response cut_head;
    cut_head.set_max_head_size(max_head);
    body cut_body;
    read_result const cut = read(cut_skip, cut_head, cut_body, in.head, in.plan, method, max_body);
    // The head's count after a throw depends on the cuts; all else may not.
    if (whole.head.threw) {
        TARNWELL_FUZZ_CHECK(cut.head.threw && cut.head.same_result(whole.head));
    } else {
        TARNWELL_FUZZ_CHECK(cut.same(whole));
    }

    // Reused: twice through the first section, reset after each.
    http::parser::leading_empty_lines reused_skip;
    response reused_head;
    reused_head.set_max_head_size(max_head);
    body reused_body;
    for (int i = 0; i < 2; ++i) {
        read(reused_skip, reused_head, reused_body, first.head, first.plan, method, max_body);
        reused_skip.reset();
        reused_head.reset();
        reused_body.reset();
    }
    read_result const reused = read(reused_skip, reused_head, reused_body, in.head, in.plan, method, max_body);
    if (whole.head.threw) {
        TARNWELL_FUZZ_CHECK(reused.head.same_all(cut.head));
    } else {
        TARNWELL_FUZZ_CHECK(reused.same(whole));
    }
    return 0;
}
