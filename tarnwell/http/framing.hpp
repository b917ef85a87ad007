#ifndef TARNWELL_HTTP_FRAMING_HPP
#define TARNWELL_HTTP_FRAMING_HPP

// Placeholder with the agreed interface until the framing branch lands; the
// merge takes that branch's file whole.

#include <tarnwell/http/request.hpp>

#include <cstdint>

namespace tarnwell {
namespace http {
namespace parser {

inline constexpr std::uint64_t default_max_body_size = 8 * 1024 * 1024;

/// How a request's body is delimited and how its connection goes on.
struct framing {
    enum kind_type { none, length, chunked };
    kind_type kind = none;
    std::uint64_t content_length = 0;
    int version_minor = 1;
    bool keep_alive = true;
    bool expect_continue = false;
    bool upgrade = false;
    bool connect = false;
    std::uint64_t max_body_size = default_max_body_size;
};

framing frame(request const& head, std::uint64_t max_body_size = default_max_body_size);

} // namespace parser
} // namespace http
} // namespace tarnwell

#endif
