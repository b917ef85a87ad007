#ifndef TARNWELL_SUPPORT_SCOPED_TIMER_HPP
#define TARNWELL_SUPPORT_SCOPED_TIMER_HPP

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <utility>

namespace tarnwell_support {

// Prints "Clock <label>: " when it starts and the rate in parses per second,
// then a newline, when it goes out of scope. The label is written before the
// first parse so that "exception"/"error" lines land after it.
class scoped_timer {
public:
    explicit scoped_timer(std::string label)
        : label(std::move(label)), start(std::chrono::steady_clock::now()) {
        std::cout << "Clock " << this->label << ": ";
    }

    scoped_timer(scoped_timer const&) = delete;
    scoped_timer& operator=(scoped_timer const&) = delete;

    ~scoped_timer() {
        std::int64_t const elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
        // A scenario that stops early reports the rate of the parses it ran,
        // not of the full loop.
        std::cout << 1e9 / (static_cast<double>(elapsed) / static_cast<double>(parses)) << std::endl;
    }

    // Called once per parse run, failed ones included.
    void count_parse() noexcept { ++parses; }

private:
    std::string label;
    std::chrono::steady_clock::time_point start;
    std::int64_t parses = 0;
};

} // namespace tarnwell_support

#endif
