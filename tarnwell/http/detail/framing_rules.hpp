#ifndef TARNWELL_HTTP_DETAIL_FRAMING_RULES_HPP
#define TARNWELL_HTTP_DETAIL_FRAMING_RULES_HPP

// The rules that say how a message is framed, in one place for every side
// that applies them: `frame` reading a request, `frame_response` reading a
// response, and the writer, which must never write what they would refuse or
// read otherwise. Which field lines frame a message, how a Content-Length or
// Transfer-Encoding value reads, which request targets a method may name.

#include <tarnwell/http/detail/authority.hpp>
#include <tarnwell/http/detail/field_text.hpp>
#include <tarnwell/http/detail/framing_field.hpp>
#include <tarnwell/http/detail/scan.hpp>
#include <tarnwell/http/exception.hpp>
#include <tarnwell/http/field_lines.hpp>
#include <tarnwell/http/status_code.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnwell {
namespace http {
namespace detail {
namespace framing_rules {

/// The fields that frame or route a message, and every other name.
enum class framing_name : unsigned char { other, host, expect, upgrade, connection, content_length, transfer_encoding };

/// True when `name` is `lower` (lower-case letters and '-') in any case.
/// Word by word: setting bit 5 of each byte lower-cases a letter and turns
/// no other byte into one; the one other byte it turns into '-' is CR, so a
/// name with a '-' has that byte compared exactly by its caller.
inline bool is_named(std::string_view name, std::string_view lower) noexcept {
    char const* const a = name.data();
    char const* const b = lower.data();
    std::size_t const n = lower.size();
    auto const word = [](char const* at) {
        std::uint32_t w;
        std::memcpy(&w, at, 4);
        return w;
    };
    constexpr std::uint32_t bit5 = 0x20202020u;
    for (std::size_t i = 0; i + 4 < n; i += 4)
        if ((word(a + i) | bit5) != word(b + i)) return false;
    return (word(a + n - 4) | bit5) == word(b + n - 4);
}

/// Which framing field `name` names, its case aside (field names are
/// case-insensitive): the length picks the one candidate, and a word compare
/// tells it.
inline framing_name framing_name_of(std::string_view name) noexcept {
    switch (name.size()) {
    case 4:
        return is_named(name, "host") ? framing_name::host : framing_name::other;
    case 6:
        return is_named(name, "expect") ? framing_name::expect : framing_name::other;
    case 7:
        return is_named(name, "upgrade") ? framing_name::upgrade : framing_name::other;
    case 10:
        return is_named(name, "connection") ? framing_name::connection : framing_name::other;
    case 14:
        return is_named(name, "content-length") && name[7] == '-' ? framing_name::content_length
                                                                   : framing_name::other;
    case 17:
        return is_named(name, "transfer-encoding") && name[8] == '-' ? framing_name::transfer_encoding
                                                                      : framing_name::other;
    default:
        return framing_name::other;
    }
}

/// The field lines the framing rules read, found in one pass over a
/// message's lines: the first line of each framing field, and how many lines
/// it has, in whatever spellings; and whether a name is empty.
struct framing_fields {
    using field = framing_field;
    field host, transfer_encoding, content_length, expect, connection, upgrade;
    bool empty_name = false;

    explicit framing_fields(parser::field_lines lines) noexcept {
        for (auto const [name, value] : lines) {
            switch (framing_name_of(name)) {
            case framing_name::host:
                host.add(name, value);
                break;
            case framing_name::expect:
                expect.add(name, value);
                break;
            case framing_name::upgrade:
                upgrade.add(name, value);
                break;
            case framing_name::connection:
                connection.add(name, value);
                break;
            case framing_name::content_length:
                content_length.add(name, value);
                break;
            case framing_name::transfer_encoding:
                transfer_encoding.add(name, value);
                break;
            default:
                if (name.empty()) empty_name = true;
                break;
            }
        }
    }
};

[[noreturn]] inline void refuse(char const* message, status_code::value status) {
    throw exception(message, status);
}

/// "HTTP/1.1" → 1, "HTTP/1.0" → 0, "HTTP/1.x" → 1 for any other digit x;
/// another major version is 505, anything else 400.
inline int version_minor_of(std::string_view version) {
    if (version.size() != 8 || version.compare(0, 5, "HTTP/", 5) != 0 || !authority::is_digit(version[5]) ||
        version[6] != '.' || !authority::is_digit(version[7]))
        refuse("Invalid HTTP version", status_code::bad_request);
    if (version[5] != '1') refuse("HTTP version not supported", status_code::http_version_not_supported);
    return version[7] == '0' ? 0 : 1;
}

/// A comma: what folding makes of two field lines.
inline bool holds_comma(std::string_view value) noexcept {
    for (char c : value)
        if (c == ',') return true;
    return false;
}

/// Whether a 1xx or 204, which may carry neither field (RFC 9110 §8.6, RFC
/// 9112 §6.1), claims a body all the same: Transfer-Encoding, or a
/// Content-Length other than one plain 0 (a value we cannot read is no 0).
inline bool claims_a_body(framing_fields const& fields) noexcept {
    if (fields.transfer_encoding.lines != 0) return true;
    if (fields.content_length.lines == 0) return false;
    std::string_view const value = trim_ows(fields.content_length.value);
    return fields.content_length.lines > 1 || value.empty() || value.find_first_not_of('0') != std::string_view::npos;
}

/// A target of one or more bytes, none of them a control byte, space or DEL.
inline bool is_plain_target(std::string_view target) noexcept {
    if (target.empty()) return false;
    for (char c : target) {
        auto const b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return false;
    }
    return true;
}

constexpr bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/// A URI scheme and its colon at the front: a letter, then letters, digits,
/// '+', '-' or '.', then ':'. Any scheme, in any case: `urn:a` is a target
/// as much as `HTTP://h/`.
constexpr bool starts_with_scheme(std::string_view target) noexcept {
    if (target.empty() || !is_alpha(target[0])) return false;
    for (std::size_t i = 1; i < target.size(); ++i) {
        char const c = target[i];
        if (c == ':') return true;
        if (!is_alpha(c) && !authority::is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

/// The forms a request other than CONNECT may name its target in: origin
/// form (`/...`), absolute form (a scheme, then ':'), and `*` for OPTIONS.
/// A target that reads as `host:port` is the authority form, CONNECT's
/// alone, even where it could also be read as a scheme and a path (`x:80`):
/// two readers could tell those apart differently, so it is refused.
inline bool is_target_form_of(std::string_view target, std::string_view method) noexcept {
    if (target[0] == '/') return true;
    if (target == "*") return method == "OPTIONS";
    return starts_with_scheme(target) && !authority::matches(target);
}

/// The codings of a lone Transfer-Encoding value: `chunked`, once, last.
inline void check_codings(std::string_view list) {
    unsigned chunked = 0;
    bool last_chunked = false, other = false;
    bool const well_formed = for_each_element(list, [&](std::string_view coding) {
        if (coding.empty() || !is_token(coding)) return false;
        last_chunked = equals_ignoring_case(coding, "chunked");
        if (last_chunked)
            ++chunked;
        else
            other = true;
        return true;
    });
    if (!well_formed || !last_chunked || chunked != 1)
        refuse("Invalid Transfer-Encoding", status_code::bad_request);
    // Well formed, but this library decodes no other coding.
    if (other) refuse("Unsupported Transfer-Encoding", status_code::not_implemented);
}

/// The codings of a response's Transfer-Encoding value: each a token,
/// `chunked` at most once (refused with 502 otherwise). Returns whether `chunked` is the last one; `before_last` gets the
/// text of the codings before it (empty when there are none).
inline bool chunked_last(std::string_view list, std::string_view& before_last) {
    unsigned chunked = 0;
    bool last_chunked = false;
    std::string_view last;
    bool const well_formed = for_each_element(list, [&](std::string_view coding) {
        if (coding.empty() || !is_token(coding)) return false;
        last_chunked = equals_ignoring_case(coding, "chunked");
        if (last_chunked) ++chunked;
        last = coding;
        return true;
    });
    // Chunked twice would leave chunked bytes in what one decoding gives.
    if (!well_formed || chunked > 1) refuse("Invalid Transfer-Encoding", status_code::bad_gateway);
    if (last_chunked) {
        std::string_view const front = list.substr(0, static_cast<std::size_t>(last.data() - list.data()));
        std::size_t const comma = front.rfind(',');
        before_last = comma == std::string_view::npos ? std::string_view() : trim_ows(front.substr(0, comma));
    }
    return last_chunked;
}

/// The body size a lone Content-Length value gives: digits only, OWS around
/// them ignored, at most `max`. The value is never built past `max`, so no
/// count of digits overflows it. A request's faults are 400 and 413, a
/// response's 502.
inline std::uint64_t content_length_of(std::string_view text, std::uint64_t max, bool response = false) {
    // A field value excludes the white space around it.
    text = trim_ows(text);
    if (text.empty()) refuse("Invalid Content-Length", response ? status_code::bad_gateway : status_code::bad_request);
    for (char c : text)
        if (!authority::is_digit(c))
            refuse("Invalid Content-Length", response ? status_code::bad_gateway : status_code::bad_request);
    std::uint64_t size = 0;
    for (char c : text) {
        auto const digit = static_cast<std::uint64_t>(c - '0');
        if (digit > max || size > (max - digit) / 10)
            refuse("Content-Length over the limit",
                   response ? status_code::bad_gateway : status_code::content_too_large);
        size = size * 10 + digit;
    }
    return size;
}

} // namespace framing_rules
} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
