#ifndef TARNWELL_HTTP_STATUS_CODE_HPP
#define TARNWELL_HTTP_STATUS_CODE_HPP

#include <cstdint>

namespace tarnwell {
namespace http {

/// HTTP status codes; each enumerator equals its code number, so a caller can
/// write `static_cast<int>(e.status)` straight into a status line.
struct status_code {
    enum value : std::uint32_t {
        // 1xx informational
        continue_ = 100,
        switching_protocols = 101,
        processing = 102,
        early_hints = 103,

        // 2xx success
        ok = 200,
        created = 201,
        accepted = 202,
        non_authoritative_information = 203,
        no_content = 204,
        reset_content = 205,
        partial_content = 206,
        multi_status = 207,
        already_reported = 208,
        im_used = 226,

        // 3xx redirection
        multiple_choices = 300,
        moved_permanently = 301,
        found = 302,
        see_other = 303,
        not_modified = 304,
        use_proxy = 305,
        temporary_redirect = 307,
        permanent_redirect = 308,

        // 4xx client error
        bad_request = 400,
        unauthorized = 401,
        payment_required = 402,
        forbidden = 403,
        not_found = 404,
        method_not_allowed = 405,
        not_acceptable = 406,
        proxy_authentication_required = 407,
        request_timeout = 408,
        conflict = 409,
        gone = 410,
        length_required = 411,
        precondition_failed = 412,
        content_too_large = 413,
        request_entity_too_large = content_too_large,
        uri_too_long = 414,
        request_uri_too_long = uri_too_long,
        unsupported_media_type = 415,
        range_not_satisfiable = 416,
        requested_range_not_satisfiable = range_not_satisfiable,
        expectation_failed = 417,
        im_a_teapot = 418,
        misdirected_request = 421,
        unprocessable_content = 422,
        unprocessable_entity = unprocessable_content,
        locked = 423,
        failed_dependency = 424,
        too_early = 425,
        upgrade_required = 426,
        precondition_required = 428,
        too_many_requests = 429,
        request_header_fields_too_large = 431,
        unavailable_for_legal_reasons = 451,

        // 5xx server error
        internal_server_error = 500,
        not_implemented = 501,
        bad_gateway = 502,
        service_unavailable = 503,
        gateway_timeout = 504,
        http_version_not_supported = 505,
        variant_also_negotiates = 506,
        insufficient_storage = 507,
        loop_detected = 508,
        not_extended = 510,
        network_authentication_required = 511,
    };
};

} // namespace http
} // namespace tarnwell

#endif
