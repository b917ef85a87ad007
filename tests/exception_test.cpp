#include <tarnwell/http/exception.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace http = tarnwell::http;

TEST(exception, carries_message_status_and_empty_texts_by_default) {
    http::exception const e("Invalid header name", http::status_code::bad_request);
    EXPECT_STREQ(e.what(), "Invalid header name");
    EXPECT_EQ(e.message, "Invalid header name");
    EXPECT_EQ(e.status, http::status_code::bad_request);
    EXPECT_EQ(e.error_message, "");
    EXPECT_EQ(e.body, "");

    http::exception const full("m", http::status_code::not_found, "longer text", "body text");
    EXPECT_EQ(full.error_message, "longer text");
    EXPECT_EQ(full.body, "body text");
}

TEST(exception, is_caught_as_a_standard_exception) {
    try {
        throw http::exception("Maximum header size exceeded.",
                              http::status_code::request_header_fields_too_large);
    } catch (std::exception const& e) {
        EXPECT_STREQ(e.what(), "Maximum header size exceeded.");
        return;
    }
    FAIL() << "not caught";
}

TEST(status_code, enumerators_equal_their_numbers) {
    using sc = http::status_code;
    static_assert(sizeof(sc::value) == 4, "32 bits wide");
    struct {
        sc::value code;
        unsigned number;
    } const table[] = {
        {sc::continue_, 100},
        {sc::switching_protocols, 101},
        {sc::ok, 200},
        {sc::no_content, 204},
        {sc::partial_content, 206},
        {sc::moved_permanently, 301},
        {sc::not_modified, 304},
        {sc::permanent_redirect, 308},
        {sc::bad_request, 400},
        {sc::not_found, 404},
        {sc::content_too_large, 413},
        {sc::uri_too_long, 414},
        {sc::misdirected_request, 421},
        {sc::unprocessable_content, 422},
        {sc::upgrade_required, 426},
        {sc::precondition_required, 428},
        {sc::too_many_requests, 429},
        {sc::request_header_fields_too_large, 431},
        {sc::internal_server_error, 500},
        {sc::http_version_not_supported, 505},
        {sc::network_authentication_required, 511},
    };
    for (auto const& row : table) EXPECT_EQ(static_cast<unsigned>(row.code), row.number);
}
