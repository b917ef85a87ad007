#ifndef TARNWELL_HTTP_WRITER_HPP
#define TARNWELL_HTTP_WRITER_HPP

// Writing messages that every reader reads one way. A hand-written head is
// where response splitting and request smuggling begin (a CR LF inside a
// value, Content-Length beside chunked, a body on a 204, a Host missing or
// doubled), so the writer refuses every message that this library's own
// readers (`request`, `response`, `frame`, `frame_response`, `body`) would
// refuse or read otherwise than written, and appends nothing for a refused
// call.

#include <tarnwell/http/body.hpp>
#include <tarnwell/http/constants.hpp>
#include <tarnwell/http/detail/authority.hpp>
#include <tarnwell/http/detail/connection_options.hpp>
#include <tarnwell/http/detail/field_text.hpp>
#include <tarnwell/http/detail/framing_rules.hpp>
#include <tarnwell/http/detail/scan.hpp>
#include <tarnwell/http/exception.hpp>
#include <tarnwell/http/framing.hpp>
#include <tarnwell/http/status_code.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tarnwell {
namespace http {
namespace detail {
namespace writing {

/// Every refusal: the caller's own message is at fault, so 500, and out of
/// line, so the calls that pass stay small.
[[noreturn]] TARNWELL_HTTP_NOINLINE inline void refuse(char const* message) {
    throw exception(message, status_code::internal_server_error);
}

/// A value that every reader gives back as written: no control byte but HTAB
/// (the head readers refuse them), and no space or tab at either end, which
/// the response and trailer readers trim and the request reader keeps.
inline bool is_plain_value(std::string_view value) noexcept {
    if (value.empty()) return true;
    if (is_ows(value.front()) || is_ows(value.back())) return false;
    return !holds_control_byte(value);
}

/// True when `name` is a non-empty token. Names are made of letters, digits
/// and '-' almost always, and those are tested eight bytes at a time; a name
/// with any other byte goes to the byte-wise test.
TARNWELL_HTTP_INLINE bool is_name(std::string_view name) noexcept {
    std::size_t const n = name.size();
    char const* const p = name.data();
    if (n < 4) return n != 0 && is_token(name);
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    // For bytes below 0x80, the high bit of each byte of the result is set
    // where the byte lies in [lo, hi]; no sum carries into the next byte.
    auto const in = [](std::uint64_t x, unsigned lo, unsigned hi) {
        return (x + (0x80 - lo) * ones) & ~(x + (0x7F - hi) * ones);
    };
    auto const plain = [&](std::uint64_t w) {
        std::uint64_t const good = in(w | 0x2020202020202020u, 'a', 'z') | in(w, '0', '9') | in(w, '-', '-');
        return (w & highs) == 0 && (good & highs) == highs;
    };
    auto const word = [p](std::size_t at) {
        std::uint64_t w;
        std::memcpy(&w, p + at, 8);
        return w;
    };
    bool all_plain = true;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) all_plain = all_plain && plain(word(i));
        all_plain = all_plain && plain(word(n - 8));
    } else {
        std::uint32_t head, tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        all_plain = plain(head | std::uint64_t{tail} << 32);
    }
    return all_plain || is_token(name);
}

/// Writes `n` in `base` (10 or 16, lower-case digits) so that it ends at
/// `end`; returns where it starts. 20 bytes hold any 64-bit number.
inline char* digits(std::uint64_t n, unsigned base, char* end) noexcept {
    do {
        *--end = "0123456789abcdef"[n % base];
        n /= base;
    } while (n != 0);
    return end;
}

/// Lines up to this size are put together on the stack.
constexpr std::size_t short_line = 256;

/// Appends one line of `n` bytes, which `fill(p)` writes from `p` on: put
/// together on the stack and appended at once when short, written straight
/// into `out` grown by `n` otherwise. One call into the string per line
/// rather than one per piece, and a line is either all there or, when
/// growing throws, not there at all.
template <class Fill>
TARNWELL_HTTP_INLINE void append_line(std::string& out, std::size_t n, Fill fill) {
    char line[short_line];
    bool const short_one = n <= short_line;
    std::size_t const size = out.size();
    if (!short_one) out.resize(size + n);
    // One place that fills, so that `fill` is inlined once.
    fill(short_one ? line : &out[size]);
    if (short_one) out.append(line, n);
}

/// Copies `text` to `p`; returns the byte after it. Names and most values
/// are short: up to 16 bytes they are moved as two overlapping words, no
/// call into the library.
TARNWELL_HTTP_INLINE char* put(char* p, std::string_view text) noexcept {
    char const* const s = text.data();
    std::size_t const n = text.size();
    if (n >= 8 && n <= 16) {
        std::uint64_t head, tail;
        std::memcpy(&head, s, 8);
        std::memcpy(&tail, s + n - 8, 8);
        std::memcpy(p, &head, 8);
        std::memcpy(p + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t head, tail;
        std::memcpy(&head, s, 4);
        std::memcpy(&tail, s + n - 4, 4);
        std::memcpy(p, &head, 4);
        std::memcpy(p + n - 4, &tail, 4);
    } else if (n > 16) {
        std::memcpy(p, s, n);
    } else {
        for (std::size_t i = 0; i != n; ++i) p[i] = s[i];
    }
    return p + n;
}

inline char* put_crlf(char* p) noexcept {
    p[0] = '\r';
    p[1] = '\n';
    return p + 2;
}

/// `name: value CR LF` from `p` on.
TARNWELL_HTTP_INLINE void put_field(char* p, std::string_view name, std::string_view value) noexcept {
    p = put(p, name);
    p[0] = ':';
    p[1] = ' ';
    put_crlf(put(p + 2, value));
}

} // namespace writing
} // namespace detail

namespace writer {

/// Appends one message head to `out`: a start line, field lines, the body's
/// framing, the empty line, each call appending its line at once.
///
/// Every refusal throws `tarnwell::http::exception` with status 500 and a
/// fixed message, and changes nothing: neither `out` nor this object, so the
/// caller may go on with other calls (or drop the head, which the lines
/// appended before stay in `out`). Nothing else may change `out` between the
/// calls of one head. Allocates only what `out` grows by.
class head {
public:
    explicit head(std::string& out) noexcept : out(&out) {}

    /// `method SP target SP HTTP/1.x CR LF`. Refused: a second start line
    /// ("Start line written twice") or one after `end` ("Head already
    /// ended"); a method that is not a non-empty token ("Invalid method"); a
    /// target that is empty or holds a control byte, SP or DEL, or is not in
    /// a form `frame` accepts for the method ("Invalid request target":
    /// CONNECT takes `host:port` alone; the others origin form `/...`,
    /// absolute form `scheme:...` but not `host:port`, and `*` for OPTIONS
    /// only; bytes 0x80 to 0xFF pass); `version_minor` not 0 or 1 ("Invalid
    /// HTTP version"); a line that does not fit the head ("Head too large").
    void request_line(std::string_view method, std::string_view target, int version_minor = 1) {
        namespace rules = detail::framing_rules;
        check_start_line();
        if (method.empty() || !detail::is_token(method)) detail::writing::refuse("Invalid method");
        bool const connect = method == std::string_view("CONNECT");
        if (!rules::is_plain_target(target) ||
            !(connect ? detail::authority::matches(target) : rules::is_target_form_of(target, method)))
            detail::writing::refuse("Invalid request target");
        check_version(version_minor);
        std::size_t const n = method.size() + target.size() + 12; // 2 SP, HTTP/1.x, CR LF
        check_head_room(true, n);
        detail::writing::append_line(*out, n, [&](char* p) {
            p = detail::writing::put(p, method);
            *p++ = ' ';
            p = detail::writing::put(p, target);
            detail::writing::put(p, version_minor == 0 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
        });
        phase = fields_phase;
        request = true;
        connect_method = connect;
        minor = static_cast<unsigned char>(version_minor);
        written = n;
    }

    /// `HTTP/1.x SP status SP reason CR LF`, the SP before the reason written
    /// even when it is empty, as the response reader requires. Refused: out of
    /// order as for `request_line`; a status outside 100 to 999 ("Invalid
    /// status code"); a reason holding a control byte other than HTAB, DEL
    /// included ("Invalid reason phrase"); `version_minor` not 0 or 1
    /// ("Invalid HTTP version"). A reason may start or end with spaces: the
    /// reader keeps them.
    void status_line(int status, std::string_view reason, int version_minor = 1) {
        check_start_line();
        if (status < 100 || status > 999) detail::writing::refuse("Invalid status code");
        if (detail::holds_control_byte(reason)) detail::writing::refuse("Invalid reason phrase");
        check_version(version_minor);
        std::size_t const n = reason.size() + 15; // HTTP/1.x, 2 SP, three digits, CR LF
        detail::writing::append_line(*out, n, [&](char* p) {
            p = detail::writing::put(p, version_minor == 0 ? "HTTP/1.0 " : "HTTP/1.1 ");
            *p++ = static_cast<char>('0' + status / 100);
            *p++ = static_cast<char>('0' + status / 10 % 10);
            *p++ = static_cast<char>('0' + status % 10);
            *p++ = ' ';
            detail::writing::put_crlf(detail::writing::put(p, reason));
        });
        phase = fields_phase;
        request = false;
        code = static_cast<unsigned short>(status);
        minor = static_cast<unsigned char>(version_minor);
        written = n;
    }

    /// `name: value CR LF`, in the order of the calls. Refused: before the
    /// start line ("Start line missing") or after `end`; a name that is empty
    /// or not a token ("Invalid header name"); a value holding a control byte
    /// other than HTAB, or starting or ending with SP or HTAB ("Invalid header
    /// value"); Content-Length or Transfer-Encoding in any spelling
    /// ("Content-Length given as a field", "Transfer-Encoding given as a
    /// field": `content_length` and `chunked` write them); a second Host in
    /// any spelling, or one holding a comma ("Multiple Host"), an empty one
    /// ("Empty Host"); an Expect other than `100-continue` (without case), or
    /// a second one ("Unsupported Expect"); a line past a request head's
    /// bound ("Head too large").
    void field(std::string_view name, std::string_view value) {
        check_fields_open();
        if (!detail::writing::is_name(name)) detail::writing::refuse("Invalid header name");
        if (!detail::writing::is_plain_value(value)) detail::writing::refuse("Invalid header value");
        auto const kind = detail::framing_rules::framing_name_of(name);
        if (kind != detail::framing_rules::framing_name::other) check_framing_field(kind, value);
        std::size_t const n = name.size() + value.size() + 4;
        check_head_room(request, n);
        detail::writing::append_line(*out, n, [&](char* p) { detail::writing::put_field(p, name, value); });
        written += n;
        if (kind != detail::framing_rules::framing_name::other) note_framing_field(kind, name, value);
    }

    /// `Content-Length: size`. Refused: out of order as for `field`; a second
    /// call ("Multiple Content-Length"); after `chunked` ("Transfer-Encoding
    /// with Content-Length"); on a 1xx or 204 response ("Body framing on a
    /// response without a body"); a size other than 0 on CONNECT ("CONNECT
    /// with a body"). A response to HEAD and a 304 may carry it: it states
    /// the size the body would have, and `end` then says there is none.
    void content_length(std::uint64_t size) {
        check_fields_open();
        if (body_framing == length_framing) detail::writing::refuse("Multiple Content-Length");
        if (body_framing == chunked_framing) detail::writing::refuse("Transfer-Encoding with Content-Length");
        check_body_allowed(size != 0);
        char text[20];
        char* const end = text + sizeof text;
        char* const begin = detail::writing::digits(size, 10, end);
        auto const count = static_cast<std::size_t>(end - begin);
        std::size_t const n = count + 18;
        check_head_room(request, n);
        detail::writing::append_line(*out, n, [&](char* p) {
            detail::writing::put_field(p, "Content-Length", std::string_view(begin, count));
        });
        written += n;
        body_framing = length_framing;
        length = size;
    }

    /// `Transfer-Encoding: chunked`, the one coding written. Refused: out of
    /// order as for `field`; a second call ("Multiple Transfer-Encoding");
    /// after `content_length` ("Transfer-Encoding with Content-Length"); on
    /// HTTP/1.0 ("Transfer-Encoding on HTTP/1.0"); on a 1xx or 204 response
    /// ("Body framing on a response without a body"); on CONNECT ("CONNECT
    /// with a body").
    void chunked() {
        check_fields_open();
        if (body_framing == chunked_framing) detail::writing::refuse("Multiple Transfer-Encoding");
        if (body_framing == length_framing) detail::writing::refuse("Transfer-Encoding with Content-Length");
        if (minor == 0) detail::writing::refuse("Transfer-Encoding on HTTP/1.0");
        check_body_allowed(true);
        constexpr std::size_t n = 28;
        check_head_room(request, n);
        out->append("Transfer-Encoding: chunked\r\n", n);
        written += n;
        body_framing = chunked_framing;
    }

    /// Writes the empty line. Returns the framing a reader of these bytes
    /// gets: what `frame` reads for a request (`request_method` is not used
    /// then), what `frame_response` reads for a response answering a request
    /// with method `request_method` (compared exactly, as there), the
    /// reader's own limit aside: `max_body_size` is the default. Refused: out
    /// of order as for `field`; a request without Host ("Missing Host": the
    /// request reader asks one of every request, HTTP/1.0 included); a 2xx
    /// answer to CONNECT with body framing ("Body framing on a 2xx to
    /// CONNECT": what follows it is the tunnel's).
    parser::framing end(std::string_view request_method = {}) {
        check_fields_open();
        parser::framing f;
        f.version_minor = minor;
        f.keep_alive = !options.close && (minor == 1 || options.keep_alive);
        if (request) {
            if (!host_seen) detail::writing::refuse("Missing Host");
            f.connect = connect_method;
            f.upgrade = minor == 1 && options.upgrade && (upgrade_spellings > 1 || upgrade_value);
            if (body_framing == chunked_framing) {
                f.kind = parser::framing::chunked;
            } else if (body_framing == length_framing && length != 0) {
                f.kind = parser::framing::length;
                f.content_length = length;
            }
            f.expect_continue = expect_seen && minor == 1 && f.kind != parser::framing::none;
        } else {
            f.from_response = true;
            bool const success = code >= 200 && code < 300;
            bool const to_connect = request_method == std::string_view("CONNECT");
            if (to_connect && success && body_framing != no_framing)
                detail::writing::refuse("Body framing on a 2xx to CONNECT");
            f.tunnel = code == 101 || (to_connect && success);
            bool const bodiless = request_method == std::string_view("HEAD") || f.tunnel || code < 200 ||
                                  code == 204 || code == 304;
            if (bodiless) {
                // The framing fields, if any, state what a body would be.
            } else if (body_framing == chunked_framing) {
                f.kind = parser::framing::chunked;
            } else if (body_framing == length_framing) {
                if (length != 0) f.kind = parser::framing::length;
                f.content_length = length;
            } else {
                f.kind = parser::framing::until_close;
                f.keep_alive = false;
            }
        }
        out->append("\r\n", 2);
        phase = ended_phase;
        return f;
    }

private:
    enum phase_type : unsigned char { start_phase, fields_phase, ended_phase };
    enum framing_call : unsigned char { no_framing, length_framing, chunked_framing };

    void check_start_line() const {
        if (phase == fields_phase) detail::writing::refuse("Start line written twice");
        if (phase == ended_phase) detail::writing::refuse("Head already ended");
    }

    void check_fields_open() const {
        if (phase == start_phase) detail::writing::refuse("Start line missing");
        if (phase == ended_phase) detail::writing::refuse("Head already ended");
    }

    static void check_version(int version_minor) {
        if (version_minor != 0 && version_minor != 1) detail::writing::refuse("Invalid HTTP version");
    }

    /// A request head's bytes, the empty line included, within what one call
    /// of the request reader takes (`max_header_size`), so that it reads the
    /// head whole or cut anywhere. A response reader's bound is its caller's
    /// to set (`set_max_head_size`), as is a body's.
    void check_head_room(bool bounded, std::size_t n) const {
        if (bounded && written + n + 2 > max_header_size) detail::writing::refuse("Head too large");
    }

    /// Framing on a response that can have none, or a body on CONNECT.
    void check_body_allowed(bool nonempty) const {
        if (request) {
            // A CONNECT request has no content: what follows its head is the tunnel's.
            if (connect_method && nonempty) detail::writing::refuse("CONNECT with a body");
        } else if (code < 200 || code == 204) {
            detail::writing::refuse("Body framing on a response without a body");
        }
    }

    void check_framing_field(detail::framing_rules::framing_name kind, std::string_view value) const {
        using detail::framing_rules::framing_name;
        switch (kind) {
        case framing_name::content_length:
            detail::writing::refuse("Content-Length given as a field");
        case framing_name::transfer_encoding:
            detail::writing::refuse("Transfer-Encoding given as a field");
        case framing_name::host:
            // A comma is what folding makes of two Host lines.
            if (host_seen || detail::framing_rules::holds_comma(value)) detail::writing::refuse("Multiple Host");
            if (value.empty()) detail::writing::refuse("Empty Host");
            return;
        case framing_name::expect:
            if (expect_seen || !detail::equals_ignoring_case(value, "100-continue"))
                detail::writing::refuse("Unsupported Expect");
            return;
        default:
            return;
        }
    }

    void note_framing_field(detail::framing_rules::framing_name kind, std::string_view name, std::string_view value) {
        using detail::framing_rules::framing_name;
        switch (kind) {
        case framing_name::host:
            host_seen = true;
            return;
        case framing_name::expect:
            expect_seen = true;
            return;
        case framing_name::connection: {
            // Each line's options, as the reader gathers them from every line.
            detail::connection_options const line({}, value, 1);
            options.close |= line.close;
            options.keep_alive |= line.keep_alive;
            options.upgrade |= line.upgrade;
            return;
        }
        case framing_name::upgrade:
            // `frame` folds the lines of one spelling and takes two
            // spellings as a field present: an upgrade needs a non-empty
            // line or a second spelling.
            if (upgrade_spellings == 0) {
                std::memcpy(upgrade_spelling, name.data(), sizeof upgrade_spelling);
                upgrade_spellings = 1;
            } else if (std::memcmp(upgrade_spelling, name.data(), sizeof upgrade_spelling) != 0) {
                upgrade_spellings = 2;
            }
            upgrade_value = upgrade_value || !value.empty();
            return;
        default:
            return;
        }
    }

    struct connection_flags {
        bool close = false, keep_alive = false, upgrade = false;
    };

    std::string* out;
    std::size_t written = 0; // bytes of this head so far
    std::uint64_t length = 0;
    unsigned short code = 0;
    phase_type phase = start_phase;
    framing_call body_framing = no_framing;
    unsigned char minor = 1;
    bool request = false;
    bool connect_method = false;
    bool host_seen = false;
    bool expect_seen = false;
    bool upgrade_value = false;
    unsigned char upgrade_spellings = 0; // 0, 1, or 2 for several
    char upgrade_spelling[7] = {};
    connection_flags options;
};

/// Appends a body in the framing `head::end` returned (or any framing): the
/// bytes as they are for `length` and `until_close`, a chunk per `write` and
/// the last chunk with the trailers for `chunked`. One object serves every
/// body of a connection: `start` readies it for the next.
///
/// Every refusal throws `tarnwell::http::exception` with status 500 and a
/// fixed message, and changes nothing: neither `out` nor this object.
class body {
public:
    /// Ready for the body `f` describes, whatever came before. Keeps the
    /// storage of the trailers, which is all it allocates.
    void start(parser::framing const& f) noexcept {
        trailers.clear();
        left = 0;
        state = open_state;
        switch (f.kind) {
        case parser::framing::length:
            kind = f.content_length != 0 ? length_kind : no_body;
            left = f.content_length;
            break;
        case parser::framing::chunked:
            kind = chunked_kind;
            break;
        case parser::framing::until_close:
            kind = close_kind;
            break;
        default:
            kind = no_body;
            break;
        }
    }

    /// Appends `data`: as one chunk when chunked (nothing for empty data,
    /// whose chunk would be the last), as it is otherwise. Refused: before
    /// `start` ("Body not started") or after `finish` ("Body already
    /// finished"); bytes on a framing without a body: `none`, which is also
    /// that of 1xx, 204, 304, an answer to HEAD and a tunnel ("Body on a
    /// message without one"); bytes past the Content-Length ("Body past
    /// Content-Length"), none of them written.
    void write(std::string& out, std::string_view data) {
        check_open();
        if (data.empty()) return;
        switch (kind) {
        case length_kind:
            if (data.size() > left) detail::writing::refuse("Body past Content-Length");
            out.append(data.data(), data.size());
            left -= data.size();
            return;
        case close_kind:
            out.append(data.data(), data.size());
            return;
        case chunked_kind: {
            char line[18];
            char* const begin = detail::writing::digits(data.size(), 16, line + 16);
            detail::writing::put_crlf(line + 16);
            std::string_view const size_line(begin, static_cast<std::size_t>(line + sizeof line - begin));
            std::size_t const n = size_line.size() + data.size() + 2;
            if (n <= detail::writing::short_line) {
                detail::writing::append_line(out, n, [&](char* p) {
                    detail::writing::put_crlf(detail::writing::put(detail::writing::put(p, size_line), data));
                });
                return;
            }
            // Growing first would write a large chunk's bytes twice.
            std::size_t const before = out.size();
            try {
                out.append(size_line.data(), size_line.size()).append(data.data(), data.size()).append("\r\n", 2);
            } catch (...) {
                out.resize(before);
                throw;
            }
            return;
        }
        default:
            detail::writing::refuse("Body on a message without one");
        }
    }

    /// Adds a trailer field, written by `finish`. Refused: out of order as for
    /// `write`; a body that is not chunked ("Trailer on a body not chunked");
    /// a name that is empty or not a token ("Invalid trailer name"); a value
    /// as `head::field` refuses it ("Invalid trailer value"); a field that
    /// frames or routes a message (Host, Content-Length, Transfer-Encoding,
    /// Connection, Upgrade, Expect: "Framing field in trailer"), which a
    /// reader that merges trailers into the head could take for the head's;
    /// a section past the decoder's `max_trailer_size` ("Trailer section too
    /// large").
    void trailer(std::string_view name, std::string_view value) {
        check_open();
        if (kind != chunked_kind) detail::writing::refuse("Trailer on a body not chunked");
        if (!detail::writing::is_name(name)) detail::writing::refuse("Invalid trailer name");
        if (!detail::writing::is_plain_value(value)) detail::writing::refuse("Invalid trailer value");
        if (detail::framing_rules::framing_name_of(name) != detail::framing_rules::framing_name::other)
            detail::writing::refuse("Framing field in trailer");
        std::size_t const n = name.size() + value.size() + 4;
        // With the empty line that ends the section.
        if (trailers.size() + n + 2 > parser::body::max_trailer_size)
            detail::writing::refuse("Trailer section too large");
        detail::writing::append_line(trailers, n, [&](char* p) { detail::writing::put_field(p, name, value); });
    }

    /// Ends the body: for chunked, appends the last chunk, the trailers and
    /// the empty line; for the others, appends nothing (an `until_close`
    /// body ends when the connection does). Refused: out of order as for
    /// `write`; a `length` body short of its size ("Body short of
    /// Content-Length").
    void finish(std::string& out) {
        check_open();
        if (kind == length_kind && left != 0) detail::writing::refuse("Body short of Content-Length");
        if (kind == chunked_kind) {
            detail::writing::append_line(out, trailers.size() + 5, [&](char* p) {
                detail::writing::put_crlf(detail::writing::put(detail::writing::put(p, "0\r\n"), trailers));
            });
        }
        state = finished_state;
    }

    /// True once the bytes written are the whole body as a reader reads it:
    /// at once for no body, at the last byte of a `length` body, after
    /// `finish` for the others.
    bool done() const noexcept {
        if (state != open_state) return state == finished_state;
        return kind == no_body || (kind == length_kind && left == 0);
    }

private:
    enum state_type : unsigned char { idle_state, open_state, finished_state };
    enum kind_type : unsigned char { no_body, length_kind, chunked_kind, close_kind };

    void check_open() const {
        if (state == idle_state) detail::writing::refuse("Body not started");
        if (state == finished_state) detail::writing::refuse("Body already finished");
    }

    std::uint64_t left = 0; // bytes a `length` body still owes
    std::string trailers;   // the trailer lines, each with its CR LF
    state_type state = idle_state;
    kind_type kind = no_body;
};

} // namespace writer
} // namespace http
} // namespace tarnwell

#endif
