#include <support/bench_scenario.hpp>

#include <support/canned_requests.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

using namespace tarnwell_support;
using tarnwell::http::parser::request;

namespace {

// Runs a scenario with standard output captured.
template <class Feed>
std::string output_of(std::string const& label, Feed feed) {
    std::ostringstream captured;
    auto* const saved = std::cout.rdbuf(captured.rdbuf());
    run_scenario(label, feed);
    std::cout.rdbuf(saved);
    return captured.str();
}

double rate_on_last_line(std::string const& out) {
    auto const start = out.rfind('\n', out.size() - 2);
    return std::stod(out.substr(start == std::string::npos ? 0 : start + 1));
}

canned_requests const canned;
std::string const rate = "[0-9.e+]+\n";

} // namespace

TEST(scenario, accepted_heads_give_one_line_after_all_iterations) {
    int calls = 0;
    std::string const out = output_of("Simplest 1 chop", [&](request& r) {
        ++calls;
        r.consume(canned.simplest.data(), canned.simplest.size());
    });
    EXPECT_EQ(calls, scenario_iterations);
    EXPECT_TRUE(std::regex_match(out, std::regex("Clock Simplest 1 chop: " + rate))) << out;
}

TEST(scenario, a_throwing_parse_prints_exception_and_error_and_stops) {
    int calls = 0;
    std::string const bad = "GET\r\nHost: h\r\n\r\n";
    std::string const out = output_of("Bad", [&](request& r) {
        ++calls;
        r.consume(bad.data(), bad.size());
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(std::regex_match(out, std::regex("Clock Bad: exception\nerror\n" + rate))) << out;
}

TEST(scenario, a_parse_left_not_ready_prints_error_and_stops) {
    int calls = 0;
    std::string const out = output_of("FireFox, 2 chop", [&](request& r) {
        ++calls;
        r.consume(canned.firefox_first.data(), canned.firefox_first.size());
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(std::regex_match(out, std::regex("Clock FireFox, 2 chop: error\n" + rate))) << out;
}

TEST(scenario, the_rate_of_a_stopped_scenario_counts_the_parses_that_ran) {
    // One parse that takes at least 20 ms is at most 50 per second; dividing
    // by the full loop count would claim at least 50000.
    std::string const out =
        output_of("Slow", [](request&) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    double const r = rate_on_last_line(out);
    EXPECT_GT(r, 0.0);
    EXPECT_LE(r, 50.0) << out;
}
