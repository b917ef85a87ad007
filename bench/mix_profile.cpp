// The client mix (tests/data/clients/mix) cycled through one way of parsing
// it, a fixed number of times, for a profiler: callgrind counts the same
// instructions on a loaded machine as on a quiet one, and perf shows where
// the time goes. Prints allocations per head after the warm-up cycle.
//
//   mix_profile reused 200
//   mix_profile headers 200 DIR        (the *.http heads in DIR instead)
//   valgrind --tool=callgrind --toggle-collect='*profiled_cycles*' mix_profile reused 20
//   perf record -g mix_profile reused 20000
//
// Ways: reused (one request, reset after each head), fresh (a new request
// per head), frame_host (reused, then `frame` and the Host value), headers
// (reused, then every name and value of `get_headers()`), fields (reused,
// then every field line of `fields()`).

#include <tarnwell/http/framing.hpp>
#include <tarnwell/http/request.hpp>

#include <support/client_heads.hpp>
#include <support/heap_counter.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tarnwell::http::parser::request;

enum class way { reused, fresh, frame_host, headers, fields };

volatile std::size_t sink;

void parse(request& r, std::string const& head, way how) {
    if (how == way::fresh) {
        request fresh;
        fresh.consume(head.data(), head.size());
        sink = sink + fresh.ready();
        return;
    }
    r.consume(head.data(), head.size());
    if (how == way::frame_host) {
        auto const f = tarnwell::http::parser::frame(r);
        std::string host = r.get_header("Host");
        if (host.empty()) host = r.get_header_ignoring_case("Host").str();
        sink = sink + host.size() + f.keep_alive;
    } else if (how == way::headers) {
        std::size_t seen = 0;
        for (auto const& [name, value] : r.get_headers()) seen += name.size() + value.size();
        sink = sink + seen;
    } else if (how == way::fields) {
        std::size_t seen = 0;
        for (auto const line : r.fields()) seen += line.name.size() + line.value.size();
        sink = sink + seen;
    }
    r.reset();
}

// Not inlined, so that a profiler can count it alone.
__attribute__((noinline)) void profiled_cycles(request& r, std::vector<std::string> const& heads, way how,
                                               long cycles) {
    for (long i = 0; i < cycles; ++i)
        for (auto const& head : heads) parse(r, head, how);
}

} // namespace

int main(int argc, char** argv) {
    way how = way::reused;
    if ((argc != 3 && argc != 4) || std::atol(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: mix_profile reused|fresh|frame_host|headers|fields CYCLES [DIR]\n");
        return 2;
    }
    if (std::strcmp(argv[1], "fresh") == 0)
        how = way::fresh;
    else if (std::strcmp(argv[1], "frame_host") == 0)
        how = way::frame_host;
    else if (std::strcmp(argv[1], "headers") == 0)
        how = way::headers;
    else if (std::strcmp(argv[1], "fields") == 0)
        how = way::fields;
    else if (std::strcmp(argv[1], "reused") != 0)
        return std::fprintf(stderr, "mix_profile: unknown way %s\n", argv[1]), 2;
    long const cycles = std::atol(argv[2]);

    std::vector<std::string> heads;
    auto clients = argc == 4 ? tarnwell_support::load_client_heads(argv[3], {}) : tarnwell_support::load_client_mix();
    for (auto& client : clients) heads.push_back(std::move(client.bytes));
    if (heads.empty()) return std::fprintf(stderr, "mix_profile: no heads\n"), 1;
    request r;
    profiled_cycles(r, heads, how, 1); // warm-up, not counted
    auto const before = tarnwell_support::allocations_now();
    profiled_cycles(r, heads, how, cycles);
    auto const n = static_cast<double>(cycles) * static_cast<double>(heads.size());
    std::printf("mix_profile: %s, %zu heads x %ld cycles, %.4f allocations per head\n", argv[1], heads.size(),
                cycles, static_cast<double>(tarnwell_support::allocations_now() - before) / n);
    return 0;
}
