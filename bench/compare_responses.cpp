// Response heads: tarnwell's `response`, reused as a client's connection
// uses it and new for every head, against Boost.Beast's response_parser
// (new for every head: it cannot be reset) and llhttp, on a small and a large
// head, whole and in two pieces. Every row's parser is checked on its head,
// every field, before anything is timed (checked_rows.hpp), so a figure never
// belongs to a parser that got the head wrong. "allocs/parse" counts global
// operator new calls per parse.
//
// Linked into parser_compare; Google Benchmark gathers the rows of every
// translation unit.

#include <tarnwell/http/response.hpp>

#include "checked_rows.hpp"

#include <support/canned_responses.hpp>
#include <support/heap_counter.hpp>
#include <support/parsed_head.hpp>

#if TARNWELL_HAVE_BEAST
#include "peers/beast_response_peer.hpp"
#endif
#if TARNWELL_HAVE_LLHTTP
#include "peers/llhttp_response_peer.hpp"
#endif

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace tarnwell_support;
using tarnwell::http::parser::response;
using chunks = std::vector<std::string>;

struct response_input {
    char const* name;
    chunks parts;
    parsed_response expected;
};

parsed_response fields_of(response const& r) {
    parsed_response out;
    out.status = r.get_status();
    out.reason = r.get_reason();
    out.version = r.get_version();
    for (auto const& [name, value] : r.get_headers()) out.headers.emplace(name, value);
    return out;
}

// The expected fields, read from the head by the plainest code there is.
parsed_response expected_of(std::string const& head) {
    parsed_response out;
    out.version = head.substr(0, 8);
    out.status = std::stoi(head.substr(9, 3));
    std::size_t line_end = head.find("\r\n");
    out.reason = head.substr(13, line_end - 13);
    for (std::size_t at = line_end + 2; head.compare(at, 2, "\r\n") != 0;) {
        std::size_t const end = head.find("\r\n", at);
        std::size_t const colon = head.find(':', at);
        std::size_t value = colon + 1;
        while (head[value] == ' ') ++value;
        fold_header(out.headers, head.substr(at, colon - at), std::string_view(head).substr(value, end - value));
        at = end + 2;
    }
    return out;
}

std::vector<response_input> const& response_inputs() {
    static std::vector<response_input> const all = [] {
        canned_responses const c;
        auto halves = [](std::string const& s) { return chunks{s.substr(0, s.size() / 2), s.substr(s.size() / 2)}; };
        return std::vector<response_input>{{"small", {c.small}, expected_of(c.small)},
                                           {"large", {c.large}, expected_of(c.large)},
                                           {"large_2_chops", halves(c.large), expected_of(c.large)}};
    }();
    return all;
}

void report(benchmark::State& state, std::uint64_t allocations_before) {
    auto const n = static_cast<double>(state.iterations());
    state.counters["allocs/parse"] = static_cast<double>(allocations_now() - allocations_before) / n;
    state.counters["parses/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
}

// The same fields read from the lines in arrival order. The check on a timed
// reused object reads these: asking an object for its table once makes it
// build one for every later head.
parsed_response lines_of(response const& r) {
    parsed_response out;
    out.status = r.get_status();
    out.reason = r.get_reason();
    out.version = r.get_version();
    for (auto const line : r.fields()) fold_header(out.headers, std::string(line.name), line.value);
    return out;
}

bool feed(response& r, chunks const& parts) {
    for (auto const& part : parts) r.consume(part.data(), part.size());
    return r.ready();
}

struct tarnwell_fresh {
    response r;
    bool parse(chunks const& parts) { return feed(r, parts); }
    parsed_response fields() const { return fields_of(r); }
};

#if TARNWELL_HAVE_BEAST
struct beast_fresh {
    beast_response_peer::parser p;
    bool parse(chunks const& parts) { return beast_response_peer::parse(p, parts); }
    parsed_response fields() const { return beast_response_peer::fields_of(p); }
};
#endif

#if TARNWELL_HAVE_LLHTTP
// llhttp kept for the connection, reset for each head, its table's values
// emptied in place; the reset is part of the time, as for `response_reused`.
bool llhttp_reused_parses_right(llhttp_response_peer::reused_reader& r, response_input const& in) {
    for (int round = 0; round < 2; ++round)
        if (!r.parse(in.parts) || !(r.fields() == in.expected)) return false;
    return true;
}

void time_llhttp_reused(benchmark::State& state, response_input const& in) {
    llhttp_response_peer::reused_reader r;
    if (!llhttp_reused_parses_right(r, in)) return state.SkipWithError("wrong fields");
    auto const before = allocations_now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.parse(in.parts));
        benchmark::ClobberMemory();
    }
    report(state, before);
}
#endif

#if TARNWELL_HAVE_LLHTTP
// A reader kept for the connection and reset by each parse.
template <class Reader>
void time_kept(benchmark::State& state, response_input const& in) {
    Reader r;
    if (!r.parse(in.parts) || !(r.fields() == in.expected)) return state.SkipWithError("wrong fields");
    auto const before = allocations_now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.parse(in.parts));
        benchmark::ClobberMemory();
    }
    report(state, before);
}
#endif

template <class Parser>
bool fresh_parses_right(response_input const& in) {
    Parser once;
    return once.parse(in.parts) && once.fields() == in.expected;
}

template <class Parser>
void time_fresh(benchmark::State& state, response_input const& in) {
    if (!fresh_parses_right<Parser>(in)) return state.SkipWithError("wrong fields");
    auto const before = allocations_now();
    for (auto _ : state) {
        Parser p;
        benchmark::DoNotOptimize(p.parse(in.parts));
        benchmark::ClobberMemory();
    }
    report(state, before);
}

// One object for every head, as a client's connection uses it: feed, then
// `reset()`, which is part of the time. Checked warm, by the table or, on
// the object to be timed, by the lines.
template <class Read>
bool reused_parses_right(response& r, response_input const& in, Read read) {
    for (int round = 0; round < 2; ++round) {
        if (!feed(r, in.parts) || !(read(r) == in.expected)) return false;
        r.reset();
    }
    return true;
}

void time_reused(benchmark::State& state, response_input const& in) {
    response r;
    if (!reused_parses_right(r, in, lines_of)) return state.SkipWithError("wrong fields");
    auto const before = allocations_now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(feed(r, in.parts));
        r.reset();
        benchmark::ClobberMemory();
    }
    report(state, before);
}

template <class Time>
auto timed(Time time, response_input const& in) {
    return [time, &in](benchmark::State& state) { time(state, in); };
}

bool register_rows() {
    using tarnwell_bench::add_row;
    for (auto const& in : response_inputs()) {
        std::string const suffix = std::string("/") + in.name;
        add_row("response_reused" + suffix, [&in] {
            response r;
            return reused_parses_right(r, in, fields_of);
        }, timed(time_reused, in));
        add_row("response_fresh" + suffix, [&in] { return fresh_parses_right<tarnwell_fresh>(in); },
                timed(time_fresh<tarnwell_fresh>, in));
#if TARNWELL_HAVE_BEAST
        add_row("response_beast" + suffix, [&in] { return fresh_parses_right<beast_fresh>(in); },
                timed(time_fresh<beast_fresh>, in));
#endif
#if TARNWELL_HAVE_LLHTTP
        add_row("response_llhttp+map" + suffix,
                [&in] { return fresh_parses_right<llhttp_response_peer::map_reader>(in); },
                timed(time_fresh<llhttp_response_peer::map_reader>, in));
        add_row("response_llhttp" + suffix, [&in] {
            llhttp_response_peer::span_reader r;
            return r.parse(in.parts) && r.fields() == in.expected && r.parse(in.parts) && r.fields() == in.expected;
        }, timed(time_kept<llhttp_response_peer::span_reader>, in));
        add_row("response_llhttp_reused+map" + suffix, [&in] {
            llhttp_response_peer::reused_reader r;
            return llhttp_reused_parses_right(r, in);
        }, timed(time_llhttp_reused, in));
#endif
    }
    return true;
}

bool const registered = register_rows();

} // namespace
