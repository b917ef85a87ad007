#ifndef TARNWELL_HTTP_RESPONSE_HPP
#define TARNWELL_HTTP_RESPONSE_HPP

#include <tarnwell/http/detail/field_text.hpp>
#include <tarnwell/http/detail/scan.hpp>
#include <tarnwell/http/detail/strings.hpp>
#include <tarnwell/http/detail/value_scan.hpp>
#include <tarnwell/http/exception.hpp>
#include <tarnwell/http/parser.hpp>
#include <tarnwell/http/status_code.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tarnwell {
namespace http {
namespace parser {

/// A response head: status line and header lines, fed in chunks of any size.
///
/// The grammar is RFC 9112's, strictly: a status line `HTTP/1.x` SP three
/// digits (100 to 999) SP reason, the reason possibly empty but the SP before
/// it always there (every server captured in tests/data/responses sends it,
/// even with no reason);
/// header lines `name ":" OWS value OWS` with a non-empty token name and a
/// value free of control bytes but HTAB; every line ended by CR LF. Names keep
/// the case they came in; values are stored without their surrounding OWS, and
/// repeated names fold with ", " as on the request side. Every refusal carries
/// 502, what a proxy answers its own client when the server's head is bad.
///
/// One object serves every head of a connection: `reset()` after each (after
/// an interim 1xx too) and it allocates nothing once warm.
class response : public parser {
public:
    /// The bound on a whole head unless `set_max_head_size` says otherwise.
    static constexpr std::size_t default_max_head_size = 64 * 1024;
    /// What `reset()` keeps: field lines (and as many table entries), and
    /// bytes of string capacity over the lines' names and values, over the
    /// table's, and each for the reason, the version and the held line.
    static constexpr std::size_t reset_kept_entries = 64;
    static constexpr std::size_t reset_kept_bytes = 8192;

    /// Feeds bytes of the head. Returns how many of them belong to it: `len`,
    /// except on the call that completes the head, which stops after its empty
    /// line's LF and leaves the rest (the body) unread. Returns 0 once ready.
    /// An empty line before the status line is refused, as `request::consume`
    /// refuses one before a request line: `leading_empty_lines` skips them in
    /// front of either. A line cut across calls is held; every other line is
    /// read in place. A bad byte is refused when it arrives, so a bare LF or a CR
    /// followed by another byte is refused at that byte, however the head is
    /// cut.
    ///
    /// Throws `exception` with status 502 (bad gateway):
    ///  - "Invalid HTTP version": the head does not start `HTTP/1.` digit;
    ///  - "Invalid status line": no SP after the version or after the code;
    ///  - "Invalid status code": not three digits, or below 100;
    ///  - "Invalid reason phrase": a NUL in it;
    ///  - "Folded header line": a header line starting with SP or HTAB;
    ///  - "Invalid header name": empty, or a byte outside the token alphabet;
    ///  - "Whitespace before colon";
    ///  - "Invalid header value": a control byte other than HTAB, or DEL;
    ///  - "Bare LF in head": a LF not right after a CR;
    ///  - "CR not followed by LF in head";
    ///  - "Response head too large": a byte of the head past the bound, when
    ///    it arrives (a chunk may run past the bound when the head ends
    ///    within it).
    /// The first bad byte decides. What was stored before a throw stays, and
    /// every later call throws the same fault again until `reset()`.
    std::size_t consume(char const* data, std::size_t len) {
        if (phase >= done_phase) {
            if (phase == failed_phase) throw exception(fault, status_code::bad_gateway);
            return 0;
        }
        std::size_t const budget = head_bytes < max_head ? max_head - head_bytes : 0;
        std::size_t const visible = len < budget ? len : budget;
        char const* p = data;
        char const* const end = data + visible;
        while (p != end) {
            if (held.empty()) {
                if (phase == line_start) {
                    char const* const next = whole_header_lines(p, end);
                    if (phase == done_phase) return taken(data, next);
                    p = next;
                    if (p == end) break;
                } else if (phase == before_status) {
                    char const* const next = whole_status_line(p, end);
                    if (next != nullptr) {
                        p = next;
                        continue;
                    }
                }
            }
            p = bytes(p, end);
            if (phase == done_phase) return taken(data, p);
        }
        if (visible != len) fail("Response head too large");
        head_bytes += len;
        return len;
    }

    /// True once the head is complete; the caller stops feeding then.
    bool ready() const noexcept { return phase == done_phase; }

    /// The three-digit status code: 0 until the status line is read.
    int get_status() const noexcept { return status; }

    /// The reason phrase as received, possibly empty.
    std::string const& get_reason() const noexcept { return reason; }

    /// Sets the bound on the head: status line, header lines and the empty
    /// line. Kept across `reset()`.
    void set_max_head_size(std::size_t bytes) noexcept { max_head = bytes; }
    std::size_t get_max_head_size() const noexcept { return max_head; }

    /// Returns the object to a new one's state as every operation observes it
    /// (the head bound aside, which stays), valid in any state: mid-head and
    /// after a throw too. Keeps the storage it grew within the bounds above,
    /// so whatever a server's answers hold, a warm object reads the next one
    /// that fits without allocating. Allocates only after the table was
    /// read, the first time: room for what the next table sets aside.
    void reset() noexcept {
        detail::clear_within(reason, reset_kept_bytes);
        detail::clear_within(version, reset_kept_bytes);
        detail::clear_within(held, reset_kept_bytes);
        phase = before_status;
        status = 0;
        head_bytes = 0;
        colon = 0;
        fault = "";
        recycle_headers(reset_kept_entries, reset_kept_bytes);
    }

private:
    // Where the parser is, at a byte's granularity, so that a head cut
    // anywhere goes on from here alone.
    enum phase_type : std::uint8_t {
        before_status,    // before the status line
        in_version,       // in "HTTP/1.x"; held.size() says where
        version_space,    // the SP after it
        in_code,          // in the three digits
        after_code,       // the SP before the reason
        reason_text,      // in the reason
        status_lf,        // after the status line's CR
        line_start,       // at the start of a header line or the empty line
        in_name,          // in a header name
        in_value,         // after the colon
        value_lf,         // after a header line's CR
        end_lf,           // after the empty line's CR
        done_phase,
        failed_phase
    };

    [[noreturn]] void fail(char const* message) {
        phase = failed_phase;
        fault = message;
        throw exception(message, status_code::bad_gateway);
    }

    static bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
    static bool is_token_byte(char c) noexcept { return HEADER_TOKEN[static_cast<unsigned char>(c)] != 0; }

    std::size_t taken(char const* data, char const* p) noexcept {
        auto const n = static_cast<std::size_t>(p - data);
        head_bytes += n;
        return n;
    }

    /// A status line wholly inside [p, end), in place. Returns the byte after
    /// its LF, or nullptr, having changed nothing, for any line it does not
    /// accept at once; `bytes` then reads that line and judges it.
    char const* whole_status_line(char const* p, char const* end) {
        if (end - p < 14 || std::memcmp(p, "HTTP/1.", 7) != 0 || !is_digit(p[7]) || p[8] != ' ' ||
            p[9] < '1' || p[9] > '9' || !is_digit(p[10]) || !is_digit(p[11]))
            return nullptr;
        if (p[12] != ' ') return nullptr;
        char const* const cr = find_reason_stop(p + 13, end);
        if (cr == end || *cr != '\r' || end - cr < 2 || cr[1] != '\n') return nullptr;
        set_status_line(p, cr);
        phase = line_start;
        return cr + 2;
    }

    /// Header lines wholly inside [p, end), in place, up to and including the
    /// empty line. Returns where it stopped: after the empty line (the phase
    /// is then done), or at the start of a line it does not accept at once,
    /// having changed nothing of that line.
    char const* whole_header_lines(char const* p, char const* end) {
        while (p != end) {
            if (*p == '\r') {
                if (end - p < 2 || p[1] != '\n') return p;
                complete();
                return p + 2;
            }
            char const* const colon_at = detail::skip_token(p, end);
            if (colon_at == p || colon_at == end || *colon_at != ':') return p;
            char const* v = colon_at + 1;
            while (v != end && detail::is_ows(*v)) ++v;
            char const* const cr = detail::find_value_stop(v, end);
            if (cr == end || *cr != '\r' || end - cr < 2 || cr[1] != '\n') return p;
            char const* value_end = cr;
            while (value_end != v && detail::is_ows(value_end[-1])) --value_end;
            // The value stopped at its CR: it holds no control byte.
            store_line(p, static_cast<std::size_t>(colon_at - p), static_cast<std::size_t>(v - p),
                       static_cast<std::size_t>(value_end - v), false);
            p = cr + 2;
        }
        return p;
    }

    /// The byte-by-byte reader: takes bytes of [p, end) until a line ends
    /// (returning the byte after its LF) or the bytes do. Every byte is judged
    /// as it comes; the text of the line is held until its LF.
    char const* bytes(char const* p, char const* end) {
        for (; p != end; ++p) {
            char const c = *p;
            switch (phase) {
            case before_status:
                phase = in_version;
                [[fallthrough]];
            case in_version: {
                std::size_t const at = held.size();
                if (at < 7 ? c != "HTTP/1."[at] : !is_digit(c)) fail_at(c, "Invalid HTTP version");
                held.push_back(c);
                if (at == 7) phase = version_space;
                continue;
            }
            case version_space:
                if (c != ' ') fail_at(c, "Invalid status line");
                held.push_back(c);
                phase = in_code;
                continue;
            case in_code:
                if (!is_digit(c) || (held.size() == 9 && c == '0')) fail_at(c, "Invalid status code");
                held.push_back(c);
                if (held.size() == 12) phase = after_code;
                continue;
            case after_code:
                if (is_digit(c)) fail("Invalid status code");
                if (c != ' ') fail_at(c, "Invalid status line");
                held.push_back(c);
                phase = reason_text;
                continue;
            case reason_text: {
                // Runs of ordinary bytes go to the held line at once.
                char const* const stop = find_reason_stop(p, end);
                held.append(p, stop);
                if (stop == end) return end;
                p = stop;
                if (*p == '\r') {
                    phase = status_lf;
                    continue;
                }
                fail(*p == '\0' ? "Invalid reason phrase" : "Bare LF in head");
            }
            case line_start:
                if (c == '\r') {
                    phase = end_lf;
                    continue;
                }
                if (detail::is_ows(c)) fail("Folded header line");
                if (!is_token_byte(c)) fail_at(c, "Invalid header name");
                held.push_back(c);
                phase = in_name;
                continue;
            case in_name: {
                char const* const stop = detail::skip_token(p, end);
                held.append(p, stop);
                if (stop == end) return end;
                p = stop;
                if (*p != ':') {
                    if (detail::is_ows(*p)) fail("Whitespace before colon");
                    fail_at(*p, "Invalid header name");
                }
                colon = held.size();
                held.push_back(':');
                phase = in_value;
                continue;
            }
            case in_value: {
                char const* const stop = detail::find_value_stop(p, end);
                held.append(p, stop);
                if (stop == end) return end;
                p = stop;
                if (*p != '\r') fail_at(*p, "Invalid header value");
                phase = value_lf;
                continue;
            }
            case status_lf:
            case value_lf:
            case end_lf:
                if (c != '\n') fail("CR not followed by LF in head");
                return line_end(p + 1);
            default:
                return p;
            }
        }
        return p;
    }

    /// First CR, LF or NUL in [p, end), or `end`: where a reason stops.
    static char const* find_reason_stop(char const* p, char const* end) noexcept {
        while (p != end && *p != '\r' && *p != '\n' && *p != '\0') ++p;
        return p;
    }

    /// A byte that breaks the line: a LF is always a bare one here.
    [[noreturn]] void fail_at(char c, char const* message) { fail(c == '\n' ? "Bare LF in head" : message); }

    /// The LF of the held line has come: the line is whole and already judged.
    char const* line_end(char const* after) {
        switch (phase) {
        case status_lf:
            set_status_line(held.data(), held.data() + held.size());
            phase = line_start;
            break;
        case value_lf: {
            std::string_view const line(held);
            // Every byte of the value was judged as it came.
            store_plain_header(line.substr(0, colon), detail::trim_ows(line.substr(colon + 1)));
            phase = line_start;
            break;
        }
        default:
            complete();
            break;
        }
        held.clear();
        return after;
    }

    /// A status line without its CR LF, known good: "HTTP/1.x ddd ", then the reason.
    void set_status_line(char const* begin, char const* end) {
        status = (begin[9] - '0') * 100 + (begin[10] - '0') * 10 + (begin[11] - '0');
        detail::overwrite(version, std::string_view(begin, 8));
        detail::overwrite(reason, std::string_view(begin + 13, static_cast<std::size_t>(end - begin - 13)));
    }

    void complete() {
        phase = done_phase;
        head_complete();
    }

    std::string reason;
    std::string held;            // the text of a line cut across calls, without CR LF
    std::size_t colon = 0;       // where the held header line's colon is
    std::size_t head_bytes = 0;  // taken by earlier calls
    std::size_t max_head = default_max_head_size;
    char const* fault = "";
    int status = 0;
    phase_type phase = before_status;
};

} // namespace parser
} // namespace http
} // namespace tarnwell

#endif
