#ifndef TARNWELL_HTTP_DETAIL_CONNECTION_OPTIONS_HPP
#define TARNWELL_HTTP_DETAIL_CONNECTION_OPTIONS_HPP

#include <tarnwell/http/detail/field_text.hpp>
#include <tarnwell/http/field_lines.hpp>

#include <cstring>
#include <string_view>

namespace tarnwell {
namespace http {
namespace detail {

/// The options every Connection field line names, of a request or a
/// response: `first` is the value of its first line and `entries` the number
/// of its lines, as the framing rules found them. The lines are walked again
/// only in the rare case of several, every one of which counts.
struct connection_options {
    bool close = false, keep_alive = false, upgrade = false;

    connection_options(parser::field_lines lines, std::string_view first, unsigned entries) noexcept {
        if (entries == 1) {
            read(first);
        } else if (entries > 1) {
            for (auto const [name, value] : lines)
                if (equals_ignoring_case(name, "connection")) read(value);
        }
    }

private:
    /// The tokens of one value. Options are short and few: each element is
    /// found with one search for its comma and told by its length first.
    void read(std::string_view value) noexcept {
        char const* p = value.data();
        char const* const end = p + value.size();
        while (p != end) {
            char const* comma = static_cast<char const*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
            if (comma == nullptr) comma = end;
            std::string_view const token = trim_ows(std::string_view(p, static_cast<std::size_t>(comma - p)));
            switch (token.size()) {
            case 5:
                if (equals_ignoring_case(token, "close")) close = true;
                break;
            case 7:
                if (equals_ignoring_case(token, "upgrade")) upgrade = true;
                break;
            case 10:
                if (equals_ignoring_case(token, "keep-alive")) keep_alive = true;
                break;
            default:
                break;
            }
            if (comma == end) break;
            p = comma + 1;
        }
    }
};

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
