// Times the two feed paths of the request parser over canned heads and prints
// one "Clock <label>: <requests per second>" line per scenario.

#include <support/bench_scenario.hpp>
#include <support/canned_requests.hpp>

using namespace tarnwell_support;
using tarnwell::http::parser::request;

int main() {
    canned_requests const canned;

    run_scenario("Simplest 1 chop",
                 [&](request& r) { r.consume(canned.simplest.data(), canned.simplest.size()); });
    run_scenario("FireFox, 1 chop, consume old",
                 [&](request& r) { r.consume2(canned.firefox.data(), canned.firefox.size()); });
    run_scenario("FireFox, 1 chop",
                 [&](request& r) { r.consume(canned.firefox.data(), canned.firefox.size()); });
    run_scenario("FireFox, 2 chop", [&](request& r) {
        r.consume(canned.firefox_first.data(), canned.firefox_first.size());
        r.consume(canned.firefox_second.data(), canned.firefox_second.size());
    });
    return 0;
}
