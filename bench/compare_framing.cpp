// What framing a ready head costs, beside the parse of that head: `frame` on
// the browser head, to be read against the `reused/browser` row of the same
// run (a warm request's consume and reset of the same bytes). `frame` reads
// only the table, but every value once, so it should stay well under that.
//
// Linked into parser_compare; Google Benchmark gathers the rows of every
// translation unit.

#include <tarnwell/http/framing.hpp>

#include <support/canned_requests.hpp>
#include <support/heap_counter.hpp>

#include <benchmark/benchmark.h>

namespace {

using tarnwell::http::parser::framing;
using tarnwell::http::parser::request;

void frame_browser(benchmark::State& state) {
    tarnwell_support::canned_requests const canned;
    request head;
    head.consume(canned.firefox.data(), canned.firefox.size());
    // The WebSocket handshake: kept, upgrading, no body.
    framing const expected = [] {
        framing f;
        f.upgrade = true;
        return f;
    }();
    framing const got = head.ready() ? tarnwell::http::parser::frame(head) : framing{};
    if (!head.ready() || got.kind != expected.kind || got.keep_alive != expected.keep_alive ||
        got.upgrade != expected.upgrade || got.expect_continue || got.connect || got.version_minor != 1)
        return state.SkipWithError("wrong framing");

    auto const before = tarnwell_support::allocations_now();
    for (auto _ : state) {
        framing f = tarnwell::http::parser::frame(head);
        benchmark::DoNotOptimize(f);
        benchmark::ClobberMemory();
    }
    auto const n = static_cast<double>(state.iterations());
    state.counters["allocs/frame"] = static_cast<double>(tarnwell_support::allocations_now() - before) / n;
    state.counters["frames/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
}

auto* const frame_browser_row = benchmark::RegisterBenchmark("frame/browser", frame_browser);

} // namespace
