#include <tarnwell/http/exception.hpp>
#include <tarnwell/http/leading_empty_lines.hpp>
#include <tarnwell/http/request.hpp>

#include <support/cuts.hpp>
#include <support/printable.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace http = tarnwell::http;
using http::parser::leading_empty_lines;
using tarnwell_support::printable;

namespace {

// A message that takes every byte and keeps them: what reaches it is exactly
// what its parser would see.
struct recorder {
    std::string seen;
    std::size_t consume(char const* data, std::size_t len) {
        seen.append(data, len);
        return len;
    }
};

// Every cut in two, a byte per call, and a byte per call with an empty call
// before each byte.
std::vector<std::vector<std::string>> cuts_of(std::string const& bytes) {
    auto cuts = tarnwell_support::every_two_way_cut(bytes);
    cuts.push_back({bytes});
    std::vector<std::string> with_empty;
    for (char c : bytes) {
        with_empty.emplace_back();
        with_empty.emplace_back(1, c);
    }
    cuts.push_back(with_empty);
    return cuts;
}

} // namespace

// Only whole CR LF pairs before the first other byte are skipped; everything
// else reaches the message byte for byte, a CR held across calls included.
TEST(leading_empty_lines, hands_the_message_exactly_what_follows_the_empty_lines) {
    struct row {
        std::string sent, message_sees;
    };
    std::vector<row> const rows = {
        {"GET", "GET"},
        {"\r\nGET", "GET"},
        {"\r\n\r\n\r\nGET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"},
        {"", ""},
        {"\r\n", ""},
        {"\r\n\r\n", ""},
        {"\r", ""},
        {"\r\n\r", ""},
        {"\nGET", "\nGET"},
        {"\r\n\nGET", "\nGET"},
        {"\rGET", "\rGET"},
        {"\r\n\rGET", "\rGET"},
        {"\r\rGET", "\r\rGET"},
        {"\r\r\nGET", "\r\r\nGET"},
        {"\r\n\r\r", "\r\r"},
        {"\r\n\r\n\n\r\n", "\n\r\n"},
        {" \r\nGET", " \r\nGET"},
        {"GET\r\n\r\n\r\nX", "GET\r\n\r\n\r\nX"},
    };
    for (auto const& r : rows) {
        for (auto const& chunks : cuts_of(r.sent)) {
            leading_empty_lines lines;
            recorder message;
            std::size_t taken = 0;
            for (auto const& chunk : chunks) {
                std::size_t const n = lines.consume(message, chunk.data(), chunk.size());
                EXPECT_LE(n, chunk.size());
                taken += n;
            }
            EXPECT_EQ(printable(message.seen), printable(r.message_sees))
                << printable(r.sent) << " in " << chunks.size() << " chunks";
            EXPECT_EQ(taken, r.sent.size()) << printable(r.sent) << " in " << chunks.size() << " chunks";
        }
    }
}

// Through the request parser, as a server uses it: the counts add up to the
// head with its empty lines and stop there; what the parser refuses it still
// refuses; after a reset the next head may have empty lines of its own.
TEST(leading_empty_lines, in_front_of_a_request) {
    struct row {
        std::string sent;
        char const* refusal; // nullptr: ready, and the count stops before "NEXT"
    };
    std::string const head = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    std::vector<row> const rows = {
        {head + "NEXT", nullptr},
        {"\r\n" + head + "NEXT", nullptr},
        {"\r\n\r\n\r\n" + head + "NEXT", nullptr},
        {"\n" + head, "Invalid method token."},
        {"\r\n\r" + head, "Invalid method token."},
        {"\r\n\r\r\n" + head, "Invalid request line1"},
        {"\r\n\r\n\n\r\n" + head, "Invalid request line1"},
    };
    for (auto const& r : rows) {
        for (auto const& chunks : cuts_of(r.sent)) {
            http::parser::request request;
            leading_empty_lines lines;
            std::size_t taken = 0;
            std::string refusal;
            try {
                for (auto const& chunk : chunks) {
                    if (request.ready()) break;
                    taken += lines.consume(request, chunk.data(), chunk.size());
                }
            } catch (http::exception const& e) {
                refusal = e.message;
            }
            if (r.refusal != nullptr) {
                EXPECT_EQ(refusal, r.refusal) << printable(r.sent) << " in " << chunks.size() << " chunks";
                continue;
            }
            ASSERT_TRUE(request.ready()) << printable(r.sent) << " in " << chunks.size() << " chunks";
            EXPECT_EQ(taken, r.sent.size() - 4) << printable(r.sent) << " in " << chunks.size() << " chunks";
            EXPECT_EQ(request.get_method(), "GET");
        }
    }

    // A keep-alive connection: one request and one skipper, reset together;
    // the CR LF a client sends after a body comes before the next head.
    std::string const stream = head + "\r\n" + head + "\r\n\r\n" + head;
    http::parser::request request;
    leading_empty_lines lines;
    std::size_t at = 0;
    for (int n = 0; n < 3; ++n) {
        at += lines.consume(request, stream.data() + at, stream.size() - at);
        ASSERT_TRUE(request.ready()) << n;
        request.reset();
        lines.reset();
    }
    EXPECT_EQ(at, stream.size());

    // Without a reset, the second head's CR LF reaches the request: the
    // skipper skips only before a start line.
    http::parser::request once;
    leading_empty_lines not_reset;
    std::string const first = "\r\n" + head;
    not_reset.consume(once, first.data(), first.size());
    once.reset();
    EXPECT_THROW(not_reset.consume(once, first.data(), first.size()), http::exception);
}
