#ifndef TARNWELL_HTTP_DETAIL_AUTHORITY_HPP
#define TARNWELL_HTTP_DETAIL_AUTHORITY_HPP

// The authority form of a request target, `host:port`, which is all a CONNECT
// request may name. Strict on purpose: the host is where a tunnel would lead,
// so every spelling that two programs could read two ways is refused (octal
// or short IPv4 forms, zone identifiers, userinfo, percent-encoding).

#include <cstddef>
#include <string_view>

namespace tarnwell {
namespace http {
namespace detail {
namespace authority {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

constexpr bool is_hex_digit(char c) noexcept {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// Dotted-quad IPv4: four decimal octets of 0 to 255 without leading zeros
/// ("010" could be read as octal), nothing else.
constexpr bool is_ipv4(std::string_view s) noexcept {
    for (int octet = 0; octet < 4; ++octet) {
        if (octet != 0) {
            if (s.empty() || s[0] != '.') return false;
            s.remove_prefix(1);
        }
        std::size_t n = 0;
        unsigned value = 0;
        while (n < s.size() && n < 4 && is_digit(s[n]))
            value = value * 10 + static_cast<unsigned>(s[n++] - '0');
        if (n == 0 || n > 3 || value > 255 || (n > 1 && s[0] == '0')) return false;
        s.remove_prefix(n);
    }
    return s.empty();
}

/// IPv6 address text as written between brackets: eight groups of one to four
/// hex digits, or fewer with one "::" standing for at least one group, the
/// last two groups optionally written as IPv4. No zone identifier.
constexpr bool is_ipv6(std::string_view s) noexcept {
    std::size_t groups = 0, i = 0;
    bool elided = false;
    if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
        elided = true;
        i = 2;
    }
    while (i < s.size()) {
        std::size_t j = i;
        while (j < s.size() && j - i < 5 && is_hex_digit(s[j])) ++j;
        if (j < s.size() && s[j] == '.') {
            // The rest of the text is an IPv4 address in place of two groups.
            if (!is_ipv4(s.substr(i))) return false;
            groups += 2;
            break;
        }
        if (j == i || j - i > 4) return false;
        ++groups;
        if (j == s.size()) break;
        if (s[j] != ':') return false;
        if (j + 1 < s.size() && s[j + 1] == ':') {
            if (elided) return false;
            elided = true;
            i = j + 2;
        } else {
            i = j + 1;
            if (i == s.size()) return false; // a lone ':' at the end
        }
    }
    return elided ? groups <= 7 : groups == 8;
}

/// A host name: letters, digits, '-', '.', '_' and '~'. One made only of
/// digits and dots must be a dotted-quad IPv4 address.
constexpr bool is_host_name(std::string_view s) noexcept {
    if (s.empty()) return false;
    bool numeric = true;
    for (char c : s) {
        bool const letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !is_digit(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
        if (!is_digit(c) && c != '.') numeric = false;
    }
    return !numeric || is_ipv4(s);
}

/// A port of one to five decimal digits, 65535 at most.
constexpr bool is_port(std::string_view s) noexcept {
    if (s.empty() || s.size() > 5) return false;
    unsigned value = 0;
    for (char c : s) {
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

/// `host:port` with the host a name, an IPv4 address or a bracketed IPv6
/// address; no userinfo, path or anything else.
constexpr bool matches(std::string_view target) noexcept {
    std::size_t colon = 0;
    if (!target.empty() && target[0] == '[') {
        std::size_t const close = target.find(']');
        if (close == std::string_view::npos || !is_ipv6(target.substr(1, close - 1))) return false;
        colon = close + 1;
        if (colon == target.size() || target[colon] != ':') return false;
    } else {
        colon = target.find(':');
        if (colon == std::string_view::npos || !is_host_name(target.substr(0, colon))) return false;
    }
    return is_port(target.substr(colon + 1));
}

} // namespace authority
} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
