#ifndef TARNWELL_HTTP_FRAMING_HPP
#define TARNWELL_HTTP_FRAMING_HPP

#include <tarnwell/http/detail/authority.hpp>
#include <tarnwell/http/detail/connection_options.hpp>
#include <tarnwell/http/detail/field_text.hpp>
#include <tarnwell/http/detail/framing_rules.hpp>
#include <tarnwell/http/request.hpp>
#include <tarnwell/http/status_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwell {
namespace http {
namespace parser {

/// The largest body `frame` accepts unless told otherwise: 8 MiB.
inline constexpr std::uint64_t default_max_body_size = 8 * 1024 * 1024;

// clang-format off
/// How a message's body is delimited and how its connection goes on: made by
/// `frame` for a request, by `frame_response` for a response.
struct framing {
    enum kind_type { none, length, chunked, until_close };  // until_close: a response's body runs to the close
    kind_type kind = none;
    std::uint64_t content_length = 0;  // kind == length: the body's size, > 0
    int version_minor = 1;             // 0 for HTTP/1.0, 1 for HTTP/1.1 (and HTTP/1.x, x > 1)
    bool keep_alive = true;            // the connection may carry another request after this one
    bool expect_continue = false;      // "Expect: 100-continue" and a body follows
    bool upgrade = false;              // HTTP/1.1, "Connection" holds "upgrade" and an "Upgrade" field is present
    bool connect = false;              // method CONNECT
    std::uint64_t max_body_size = default_max_body_size;  // as given to frame(); the decoder holds a chunked body to it
    bool tunnel = false;               // after this head the connection carries raw bytes (101, or 2xx to CONNECT)
    std::string_view transfer_codings; // frame_response: codings the caller undoes, as received (a view into the head)
    bool from_response = false;        // made by frame_response: the decoder's refusals carry 502
};
// clang-format on


/// Reads and checks the framing of `head`, which must be ready. Throws
/// `tarnwell::http::exception` with the status to answer (then close).
///
/// Reads only `head.fields()`, the version, target and method, in one pass
/// over the lines, and whether the parser skipped a line before the request
/// line; allocates nothing but the exception it throws, unless a
/// Transfer-Encoding, Expect or Upgrade field comes in several lines of one
/// spelling, whose values are then read folded from `get_headers()`. Names of
/// the framing fields (Host, Transfer-Encoding, Content-Length, Expect,
/// Connection, Upgrade) are matched without case, and lines in two spellings
/// are two field lines that no fold may join. The checks run in this order;
/// the first that fails throws:
///  - "Head not ready" (400): `head.ready()` is false. A caller's mistake,
///    but answered as a bad request rather than left undefined.
///  - "Invalid request line" (400): the parser skipped a line before the
///    request line (one starting with a space).
///  - "Invalid HTTP version" (400): not `HTTP/` digit `.` digit;
///    "HTTP version not supported" (505): a major version other than 1.
///  - "Multiple Host" (400): two Host lines (an empty one included), or a
///    comma in its value (a list of hosts); "Missing Host" (400): none on
///    HTTP/1.1 (a head fed through `consume2` may lack it).
///  - "Invalid header value" (400): a control byte other than HTAB (0x00 to
///    0x08, 0x0A to 0x1F, 0x7F) in any value; bytes 0x80 to 0xFF pass;
///    "Invalid header name" (400): a field with an empty name;
///    "Invalid request target" (400): an empty target, one holding a control
///    byte, a space or DEL, or, for any method but CONNECT, one in none of
///    the forms: origin (`/...`), absolute (a scheme, a letter first, then
///    `:`; not one that also reads as `host:port`), `*` for OPTIONS only.
///  - "Transfer-Encoding with Content-Length", "Transfer-Encoding on
///    HTTP/1.0", "Multiple Transfer-Encoding" (lines in two spellings, or a
///    line after an empty one; lines of one spelling fold into one list),
///    "Invalid
///    Transfer-Encoding" (an empty or non-token coding, `chunked` not last or
///    more than once): 400; "Unsupported Transfer-Encoding" (501): another
///    coding before the final `chunked`.
///  - "Multiple Content-Length" (400, two lines, an empty one included, or
///    a comma list), "Invalid
///    Content-Length" (400, anything but 1*DIGIT with OWS around it),
///    "Content-Length over the limit" (413, above `max_body_size`, however
///    many digits).
///  - "Unsupported Expect" (417, HTTP/1.1 only): an Expect value other than
///    `100-continue` (without case, OWS around it ignored), a list included.
///  - "Invalid CONNECT target" (400): CONNECT with a target other than
///    `host:port` (host a name, a dotted-quad IPv4 address or a bracketed
///    IPv6 address; port 0 to 65535; no userinfo); "CONNECT with a body"
///    (400): CONNECT with Transfer-Encoding or a Content-Length other than 0.
/// Connection never throws: its comma-separated tokens set `keep_alive`
/// (`close` wins; HTTP/1.0 needs `keep-alive`) and, with a non-empty Upgrade
/// field on HTTP/1.1, `upgrade`.
inline framing frame(request const& head, std::uint64_t max_body_size = default_max_body_size) {
    namespace rules = detail::framing_rules;
    using rules::refuse;
    if (!head.ready()) refuse("Head not ready", status_code::bad_request);
    if (detail::skipped_line_of::before_request_line(head)) refuse("Invalid request line", status_code::bad_request);

    framing f;
    f.max_body_size = max_body_size;
    f.version_minor = rules::version_minor_of(head.get_version());
    bool const http11 = f.version_minor == 1;

    field_lines const lines = head.fields();
    rules::framing_fields const fields(lines);

    if (fields.host.lines > 1 || rules::holds_comma(fields.host.value))
        refuse("Multiple Host", status_code::bad_request);
    if (fields.host.lines == 0 && http11) refuse("Missing Host", status_code::bad_request);

    if (detail::value_notes_of::control_byte(head)) refuse("Invalid header value", status_code::bad_request);
    if (fields.empty_name) refuse("Invalid header name", status_code::bad_request);
    std::string_view const target = head.get_uri();
    bool const connect = std::string_view(head.get_method()) == std::string_view("CONNECT");
    // CONNECT's one form, the authority form, is checked last, as it always was.
    if (!rules::is_plain_target(target) || (!connect && !rules::is_target_form_of(target, head.get_method())))
        refuse("Invalid request target", status_code::bad_request);

    if (fields.transfer_encoding.lines != 0) {
        if (fields.content_length.lines != 0)
            refuse("Transfer-Encoding with Content-Length", status_code::bad_request);
        if (!http11) refuse("Transfer-Encoding on HTTP/1.0", status_code::bad_request);
        // Lines in one spelling form one list, as the table folds them. Two
        // spellings, or a line after an empty one, are lines whose joining
        // two readers could disagree on.
        if (fields.transfer_encoding.several_spellings || fields.transfer_encoding.over_empty)
            refuse("Multiple Transfer-Encoding", status_code::bad_request);
        rules::check_codings(fields.transfer_encoding.folded(head));
        f.kind = framing::chunked;
    }

    if (fields.content_length.lines != 0) {
        if (fields.content_length.lines > 1 || rules::holds_comma(fields.content_length.value))
            refuse("Multiple Content-Length", status_code::bad_request);
        f.content_length = rules::content_length_of(fields.content_length.value, max_body_size);
        if (f.content_length != 0) f.kind = framing::length;
    }

    if (fields.expect.lines != 0 && http11) {
        if (fields.expect.several_spellings ||
            !detail::equals_ignoring_case(detail::trim_ows(fields.expect.folded(head)), "100-continue"))
            refuse("Unsupported Expect", status_code::expectation_failed);
        f.expect_continue = f.kind != framing::none;
    }

    detail::connection_options const options(lines, fields.connection.value, fields.connection.lines);
    f.keep_alive = !options.close && (http11 || options.keep_alive);
    f.upgrade = http11 && options.upgrade &&
                (fields.upgrade.several_spellings || !detail::trim_ows(fields.upgrade.folded(head)).empty());

    if (connect) {
        f.connect = true;
        if (!detail::authority::matches(target)) refuse("Invalid CONNECT target", status_code::bad_request);
        // A CONNECT request has no content: what follows its head is the
        // tunnel's, which no decoder may read as a body.
        if (f.kind != framing::none) refuse("CONNECT with a body", status_code::bad_request);
    }
    return f;
}

} // namespace parser
} // namespace http
} // namespace tarnwell

// `frame_response` too, so that including either header gives both.
#include <tarnwell/http/frame_response.hpp>

#endif
