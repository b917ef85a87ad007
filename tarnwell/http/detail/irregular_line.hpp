#ifndef TARNWELL_HTTP_DETAIL_IRREGULAR_LINE_HPP
#define TARNWELL_HTTP_DETAIL_IRREGULAR_LINE_HPP

// What the head parser records of the lines it takes in without refusing
// them. Its contract keeps those lines; `frame`, which must not guess how
// another reader took them, refuses the head instead.

#include <tarnwell/http/detail/field_text.hpp>

#include <string_view>

namespace tarnwell {
namespace http {
namespace detail {

/// Lines the parser takes in without refusing them, though a careful reader
/// must refuse the head that holds one: a bit each, which `frame` reads.
enum irregular_line : unsigned char {
    /// A field line overwrote the empty value an earlier line of this head
    /// stored under the same name: two field lines where the table shows one.
    host_after_empty_host = 1,
    transfer_encoding_after_empty = 2,
    content_length_after_empty = 4,
    /// A line before the request line was skipped (one starting with a space).
    skipped_before_request_line = 8,
};

/// The bit for a field line overwriting an empty value of this head under
/// `name`, when `name` is one of the fields that frame a message; 0 otherwise.
inline unsigned char overwritten_framing_field(std::string_view name) noexcept {
    switch (name.size()) {
    case 4:
        return equals_ignoring_case(name, "host") ? host_after_empty_host : 0;
    case 14:
        return equals_ignoring_case(name, "content-length") ? content_length_after_empty : 0;
    case 17:
        return equals_ignoring_case(name, "transfer-encoding") ? transfer_encoding_after_empty : 0;
    default:
        return 0;
    }
}

} // namespace detail
} // namespace http
} // namespace tarnwell

#endif
