#ifndef TARNWELL_HTTP_FRAME_RESPONSE_HPP
#define TARNWELL_HTTP_FRAME_RESPONSE_HPP

// `framing` and `frame` first: including either header gives both.
#include <tarnwell/http/framing.hpp>

#include <tarnwell/http/detail/connection_options.hpp>
#include <tarnwell/http/detail/field_text.hpp>
#include <tarnwell/http/detail/framing_rules.hpp>
#include <tarnwell/http/exception.hpp>
#include <tarnwell/http/response.hpp>
#include <tarnwell/http/status_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwell {
namespace http {
namespace detail {
namespace response_framing {

[[noreturn]] inline void refuse(char const* message) { throw exception(message, status_code::bad_gateway); }

} // namespace response_framing
} // namespace detail

namespace parser {

/// How the body of `head`, the answer to a request with method
/// `request_method` (compared exactly: methods are case-sensitive), is
/// delimited (RFC 9112 §6.3), and whether the connection goes on. Reads the
/// status, the version and the field lines in one pass; allocates nothing but
/// the exception it throws, unless Transfer-Encoding comes in several lines
/// of one spelling, whose value is then read folded from `get_headers()`
/// (`transfer_codings` is a view into it). The rules, in this order; the first that applies
/// decides:
///  1. "Head not ready": `head.ready()` is false.
///  2. A response to HEAD, any 1xx, 204 and 304: `none`, whatever
///     Content-Length or Transfer-Encoding say. 101, and a 2xx to CONNECT,
///     are `none` with `tunnel` set: the connection carries raw bytes after
///     the head, and no HTTP message follows whatever `keep_alive` says (it
///     is read from Connection and the version as for any answer, as
///     `upgrade` leaves it on the request side). A 1xx (but 101) or 204 not
///     to HEAD with Transfer-Encoding, or a Content-Length other than one
///     plain 0, gets `keep_alive` false: after an interim one, the
///     connection ends after the final answer.
///  3. Transfer-Encoding: refused with Content-Length ("Transfer-Encoding
///     with Content-Length"), on HTTP/1.0 ("Transfer-Encoding on HTTP/1.0"),
///     in two spellings or in a line after an empty one ("Multiple
///     Transfer-Encoding"; lines of one spelling fold into one list), or
///     with an empty
///     or non-token coding or `chunked` twice ("Invalid Transfer-Encoding").
///     Last coding `chunked`: `chunked`, the codings before it recorded in
///     `transfer_codings` for the caller to undo. Otherwise `until_close`,
///     every coding recorded.
///  4. Content-Length: one field line ("Multiple Content-Length" for two
///     lines, an empty one included, or a comma list), digits only
///     ("Invalid Content-Length"), at
///     most `max_body_size` ("Content-Length over the limit"): `length`, or
///     `none` for 0.
///  5. Otherwise `until_close`.
/// `keep_alive` is false for `until_close`, with `close` in
/// Connection, and on HTTP/1.0 without `keep-alive` in it. Every refusal is
/// an `exception` with status 502. The framing's `from_response` is set, so
/// the body decoder's refusals carry 502 too.
inline framing frame_response(response const& head, std::string_view request_method,
                              std::uint64_t max_body_size = default_max_body_size) {
    namespace rules = detail::framing_rules;
    using detail::response_framing::refuse;
    if (!head.ready()) refuse("Head not ready");

    framing f;
    f.max_body_size = max_body_size;
    f.from_response = true;
    // The parser took only "HTTP/1." and a digit.
    f.version_minor = head.get_version()[7] == '0' ? 0 : 1;
    bool const http11 = f.version_minor == 1;

    field_lines const lines = head.fields();
    rules::framing_fields const fields(lines);

    detail::connection_options const options(lines, fields.connection.value, fields.connection.lines);
    f.keep_alive = !options.close && (http11 || options.keep_alive);

    int const status = head.get_status();
    bool const to_head = request_method == std::string_view("HEAD");
    bool const to_connect = request_method == std::string_view("CONNECT");
    f.tunnel = status == 101 || (to_connect && status >= 200 && status < 300);
    if (to_head || f.tunnel || status < 200 || status == 204 || status == 304) {
        // Still no body, but the sender disagrees with itself on where the
        // answer ends: what follows it on the connection cannot be trusted.
        if (!to_head && !f.tunnel && status != 304 && rules::claims_a_body(fields)) f.keep_alive = false;
        return f;
    }

    if (fields.transfer_encoding.lines != 0) {
        if (fields.content_length.lines != 0) refuse("Transfer-Encoding with Content-Length");
        if (!http11) refuse("Transfer-Encoding on HTTP/1.0");
        // Lines in one spelling form one list, as the table folds them.
        if (fields.transfer_encoding.several_spellings || fields.transfer_encoding.over_empty)
            refuse("Multiple Transfer-Encoding");
        std::string_view const codings = fields.transfer_encoding.folded(head);
        std::string_view before_last;
        if (rules::chunked_last(codings, before_last)) {
            f.kind = framing::chunked;
            f.transfer_codings = before_last;
        } else {
            f.kind = framing::until_close;
            f.transfer_codings = detail::trim_ows(codings);
            f.keep_alive = false;
        }
        return f;
    }

    if (fields.content_length.lines != 0) {
        if (fields.content_length.lines > 1 || rules::holds_comma(fields.content_length.value))
            refuse("Multiple Content-Length");
        f.content_length = rules::content_length_of(fields.content_length.value, max_body_size, true);
        if (f.content_length != 0) f.kind = framing::length;
        return f;
    }

    f.kind = framing::until_close;
    f.keep_alive = false;
    return f;
}

} // namespace parser
} // namespace http
} // namespace tarnwell

#endif
