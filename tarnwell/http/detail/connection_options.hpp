#ifndef TARNWELL_HTTP_DETAIL_CONNECTION_OPTIONS_HPP
#define TARNWELL_HTTP_DETAIL_CONNECTION_OPTIONS_HPP

#include <tarnwell/http/detail/field_text.hpp>
#include <tarnwell/http/field_lines.hpp>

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
    void read(std::string_view value) noexcept {
        for_each_element(value, [&](std::string_view token) {
            if (equals_ignoring_case(token, "close"))
                close = true;
            else if (equals_ignoring_case(token, "keep-alive"))
                keep_alive = true;
            else if (equals_ignoring_case(token, "upgrade"))
                upgrade = true;
            return true;
        });
    }
};

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
