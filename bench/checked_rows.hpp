#ifndef TARNWELL_BENCH_CHECKED_ROWS_HPP
#define TARNWELL_BENCH_CHECKED_ROWS_HPP

// Rows of parser_compare with the check of their parser's result. Every
// check runs before any row is timed, whatever rows the filter picks: one
// parser that gets one input wrong stops the run, so no figure of it ever
// belongs to a parser that got an input wrong, or to a peer whose
// declarations do not match its library. Each row checks again as it
// starts, on the object it times.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwell_bench {

using check = std::function<bool()>;

inline std::vector<std::pair<std::string, check>>& checks() {
    static std::vector<std::pair<std::string, check>> all;
    return all;
}

template <class Time>
void add_row(std::string const& name, check c, Time&& time) {
    checks().emplace_back(name, std::move(c));
    benchmark::RegisterBenchmark(name.c_str(), std::forward<Time>(time));
}

// Runs every check, naming each row that fails; true when none does.
inline bool every_check_passes() {
    bool ok = true;
    for (auto const& [name, c] : checks()) {
        bool passed = false;
        try {
            passed = c();
        } catch (std::exception const&) {
        }
        if (passed) continue;
        std::fprintf(stderr, "parser_compare: %s got its input wrong; nothing is timed\n", name.c_str());
        ok = false;
    }
    return ok;
}

} // namespace tarnwell_bench

#endif
