#ifndef TARNWELL_SUPPORT_BENCH_SCENARIO_HPP
#define TARNWELL_SUPPORT_BENCH_SCENARIO_HPP

#include <tarnwell/http/request.hpp>

#include <support/scoped_timer.hpp>

#include <iostream>
#include <string>
#include <utility>

// The timing loop of http_parser_bench, apart from its main so that a test
// can run it and read what it prints.

namespace tarnwell_support {

constexpr int scenario_iterations = 1000;

// Times `feed` over fresh requests. A parse that throws or leaves the request
// not ready is reported and stops the scenario; the rate then covers the
// parses that ran, the failed one included.
template <class Feed>
void run_scenario(std::string label, Feed feed) {
    scoped_timer timer(std::move(label));
    for (int i = 0; i < scenario_iterations; ++i) {
        tarnwell::http::parser::request request;
        timer.count_parse();
        try {
            feed(request);
        } catch (...) {
            std::cout << "exception" << std::endl;
        }
        if (!request.ready()) {
            std::cout << "error" << std::endl;
            break;
        }
    }
}

} // namespace tarnwell_support

#endif
