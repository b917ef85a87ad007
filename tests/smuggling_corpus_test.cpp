#include <support/body_exchange.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Every case of tests/data/smuggling/ goes through `consume`, `frame` and
// `body` as a server runs them, in full reads and cut, at the library's default
// maximum and at the example server's, and must end as its first line says.

namespace {

using tarnwell_support::exchange;
using tarnwell_support::exchange_outcome;
using tarnwell_support::smuggling_case;

std::uint64_t const maxima[] = {tarnwell::http::parser::default_max_body_size, 1024 * 1024};

// A request pipelined after each valid case: the decoder must stop exactly
// before it, and it must parse as a head of its own.
std::string const next_request = "GET /next HTTP/1.1\r\nHost: example.com\r\n\r\n";

std::vector<smuggling_case> const& corpus() {
    static auto const cases = tarnwell_support::load_smuggling_cases(TARNWELL_SMUGGLING_DIR);
    return cases;
}

std::string describe(exchange_outcome const& o) {
    if (o.status == -1) return "incomplete";
    if (o.status != 0) return std::to_string(o.status) + " \"" + o.message + "\"";
    return "ok, " + std::to_string(o.used) + " bytes used, payload \"" + o.payload + "\"";
}

// The outcome `c` expects of its bytes (and, when valid, of its bytes with the
// next request behind them).
void expect_case(smuggling_case const& c, std::string const& bytes, exchange_outcome const& o,
                 char const* how) {
    SCOPED_TRACE(c.name + ", " + how);
    if (c.status != 0) {
        EXPECT_EQ(o.status, c.status) << describe(o);
        return;
    }
    ASSERT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.payload, c.payload);
    EXPECT_EQ(o.used, c.request.size());
    tarnwell::http::parser::request after;
    std::string const rest = bytes.substr(o.used);
    EXPECT_EQ(after.consume(rest.data(), rest.size()), next_request.size());
    EXPECT_EQ(after.get_uri(), "/next");
}

TEST(SmugglingCorpus, EveryFileStatesItsOutcome) {
    ASSERT_FALSE(corpus().empty());
    for (auto const& c : corpus()) EXPECT_NE(c.status, -1) << c.name << ": no \"expect\" line";
}

TEST(SmugglingCorpus, InFullReadsAndCutInTwoAnywhere) {
    for (auto const& c : corpus()) {
        std::string const bytes = c.status == 0 ? c.request + next_request : c.request;
        // Every cut into two reads; in the few cases of many kilobytes, every
        // cut in the first and last 1024 bytes and every 97th in between.
        std::vector<std::size_t> cuts;
        for (std::size_t at = 1; at < bytes.size(); ++at)
            if (bytes.size() <= 4096 || at < 1024 || bytes.size() - at < 1024 || at % 97 == 0)
                cuts.push_back(at);
        for (std::uint64_t max : maxima) {
            expect_case(c, bytes, exchange(bytes, {}, max), "in full reads");
            expect_case(c, bytes, exchange(bytes, {1}, max), "a byte per read");
            for (std::size_t at : cuts) {
                exchange_outcome const o = exchange(bytes, {at, bytes.size()}, max);
                expect_case(c, bytes, o, "cut in two");
                if (::testing::Test::HasFailure()) {
                    ADD_FAILURE() << "first failing cut at byte " << at << " with a maximum of " << max;
                    return;
                }
            }
        }
    }
}

} // namespace
