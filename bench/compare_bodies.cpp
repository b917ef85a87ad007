// Request bodies: tarnwell's `frame` and `body` against the peers on the same
// requests in the same run. Every row reads the whole request (a short head,
// then the body) in 4096-byte reads straight from one buffer and appends the
// payload to one reserved string, so each copies the payload exactly once;
// `memcpy` does only those appends, from offsets worked out beforehand, as
// the floor. Linked into parser_compare beside compare.cpp; rows are named
// `<parser>/body_<body>`, so `--benchmark_filter=body_` picks them.
//
// Every reader's payload is checked, twice on the same reader, before any row
// is timed (checked_rows.hpp), and each row checks again as it starts. "MB/s" is payload bytes
// (10^6) per second; "allocs/body" counts global operator new calls per
// request, head included, after one warm-up request.

#include <tarnwell/http/body.hpp>
#include <tarnwell/http/framing.hpp>
#include <tarnwell/http/request.hpp>

#include <support/heap_counter.hpp>

#if TARNWELL_HAVE_BEAST
#include "peers/beast_body_peer.hpp"
#endif
#if TARNWELL_HAVE_NODE_HTTP_PARSER
#include "peers/node_body_peer.hpp"
#endif
#if TARNWELL_HAVE_LLHTTP
#include "peers/llhttp_peer.hpp"
#endif
#if TARNWELL_HAVE_PICO
#include "peers/pico_peer.hpp"
#endif
#include "checked_rows.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using tarnwell_support::allocations_now;

constexpr std::size_t read_size = 4096;

struct body_input {
    char const* name;
    std::string message; // head and body
    std::string payload;
    // For the floor: each read's runs of payload, as (offset, size) pairs.
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> runs;
};

std::string payload_of(std::size_t size) {
    std::string p(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : p) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>('a' + x % 26);
    }
    return p;
}

std::string hex(std::size_t n) {
    char const digits[] = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), digits[n % 16]);
        n /= 16;
    } while (n != 0);
    return s;
}

std::string const head_start = "POST /upload HTTP/1.1\r\nHost: example.com\r\nUser-Agent: bench/1.0\r\n";

// Builds the message and, from where its payload bytes lie, the runs each
// read holds.
body_input make(char const* name, std::string payload, std::size_t chunk, std::string const& extension) {
    body_input in{name, {}, std::move(payload), {}};
    std::vector<std::pair<std::size_t, std::size_t>> where; // payload runs in the message
    if (chunk == 0) {
        in.message = head_start + "Content-Length: " + std::to_string(in.payload.size()) + "\r\n\r\n";
        where.emplace_back(in.message.size(), in.payload.size());
        in.message += in.payload;
    } else {
        in.message = head_start + "Transfer-Encoding: chunked\r\n\r\n";
        for (std::size_t at = 0; at < in.payload.size(); at += chunk) {
            std::size_t const n = std::min(chunk, in.payload.size() - at);
            in.message += hex(n) + extension + "\r\n";
            where.emplace_back(in.message.size(), n);
            in.message.append(in.payload, at, n);
            in.message += "\r\n";
        }
        in.message += "0\r\n\r\n";
    }
    for (std::size_t r = 0; r < in.message.size(); r += read_size) {
        std::size_t const end = std::min(r + read_size, in.message.size());
        in.runs.emplace_back();
        for (auto [off, n] : where) {
            std::size_t const b = std::max(off, r), e = std::min(off + n, end);
            if (b < e) in.runs.back().emplace_back(b, e - b);
        }
    }
    return in;
}

std::vector<body_input> const& inputs() {
    static std::vector<body_input> const all = [] {
        std::vector<body_input> v;
        v.push_back(make("chunked_1MiB_4KiB_chunks", payload_of(1 << 20), 4096, ""));
        v.push_back(make("chunked_64KiB_16B_chunks", payload_of(64 << 10), 16, ""));
        v.push_back(
            make("chunked_64KiB_128B_chunks_20B_ext", payload_of(64 << 10), 128, ";checksum=0123456789"));
        v.push_back(make("length_1MiB", payload_of(1 << 20), 0, ""));
        return v;
    }();
    return all;
}

// One warm request and decoder per connection, reset after each request.
struct tarnwell_reader {
    tarnwell::http::parser::request head;
    tarnwell::http::parser::body body;

    bool parse(std::string_view message, std::string& out) {
        head.reset();
        body.reset();
        auto append = [&out](std::string_view v) { out.append(v.data(), v.size()); };
        for (std::size_t at = 0; at < message.size(); at += read_size) {
            char const* p = message.data() + at;
            std::size_t n = std::min(read_size, message.size() - at);
            if (!head.ready()) {
                std::size_t const used = head.consume(p, n);
                if (!head.ready()) continue;
                body.start(tarnwell::http::parser::frame(head));
                p += used;
                n -= used;
            }
            body.consume(p, n, append);
            if (body.done()) return true;
        }
        return false;
    }
};

#if TARNWELL_HAVE_BEAST
struct beast_reader {
    bool parse(std::string_view message, std::string& out) {
        return beast_body_peer::parse(message, read_size, out);
    }
};
#endif

#if TARNWELL_HAVE_NODE_HTTP_PARSER
struct node_reader {
    bool parse(std::string_view message, std::string& out) {
        return node_body_peer::parse(message, read_size, out);
    }
};
#endif

#if TARNWELL_HAVE_LLHTTP
struct llhttp_reader {
    llhttp_peer::body_reader reader;
    bool parse(std::string_view message, std::string& out) { return reader.parse(message, read_size, out); }
};
#endif

#if TARNWELL_HAVE_PICO
// picohttpparser decodes a chunked body in place: each read lands in `out`
// and is decoded there.
struct pico_reader {
    pico_peer::body_reader reader;
    bool parse(std::string_view message, std::string& out) { return reader.parse(message, read_size, out); }
};
#endif

struct memcpy_floor {
    body_input const* in = nullptr;
    bool parse(std::string_view message, std::string& out) {
        for (auto const& read : in->runs)
            for (auto [off, n] : read) out.append(message.data() + off, n);
        return true;
    }
};

// Room for the payload and one read more, which a decoder working in place
// lands in the string before it decodes it.
void reserve_for(std::string& out, body_input const& in) { out.reserve(in.payload.size() + read_size); }

// The first request also warms the reader up; the second shows that a reader
// reused for the next request still gets it right.
template <class Reader>
bool reads_right(Reader& reader, body_input const& in, std::string& out) {
    for (int round = 0; round < 2; ++round) {
        out.clear();
        if (!reader.parse(in.message, out) || out != in.payload) return false;
    }
    return true;
}

template <class Reader>
bool reads_right(body_input const& in) {
    auto const reader = std::make_unique<Reader>();
    if constexpr (std::is_same_v<Reader, memcpy_floor>) reader->in = &in;
    std::string out;
    reserve_for(out, in);
    return reads_right(*reader, in, out);
}

template <class Reader>
void time_bodies(benchmark::State& state, body_input const& in) {
    auto const holder = std::make_unique<Reader>();
    Reader& reader = *holder;
    if constexpr (std::is_same_v<Reader, memcpy_floor>) reader.in = &in;
    std::string out;
    reserve_for(out, in);
    try {
        if (!reads_right(reader, in, out)) return state.SkipWithError("wrong payload");
    } catch (std::exception const& e) {
        return state.SkipWithError(e.what());
    }
    auto const before = allocations_now();
    for (auto _ : state) {
        out.clear();
        reader.parse(in.message, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    auto const n = static_cast<double>(state.iterations());
    state.counters["allocs/body"] = static_cast<double>(allocations_now() - before) / n;
    state.counters["MB/s"] =
        benchmark::Counter(n * static_cast<double>(in.payload.size()) / 1e6, benchmark::Counter::kIsRate);
}

template <class Reader>
void add(char const* parser, body_input const& in) {
    tarnwell_bench::add_row(
        std::string(parser) + "/body_" + in.name, [&in] { return reads_right<Reader>(in); },
        [&in](benchmark::State& state) { time_bodies<Reader>(state, in); });
}

// Google Benchmark runs every registered benchmark, whichever translation
// unit registered it, so these rows join compare.cpp's without its main
// knowing of them.
bool const registered = [] {
    for (auto const& in : inputs()) {
        add<tarnwell_reader>("reused", in);
#if TARNWELL_HAVE_BEAST
        add<beast_reader>("beast", in);
#endif
#if TARNWELL_HAVE_NODE_HTTP_PARSER
        add<node_reader>("http_parser", in);
#endif
#if TARNWELL_HAVE_LLHTTP
        add<llhttp_reader>("llhttp", in);
#endif
#if TARNWELL_HAVE_PICO
        add<pico_reader>("pico", in);
#endif
        add<memcpy_floor>("memcpy", in);
    }
#if TARNWELL_HAVE_PICO
    tarnwell_bench::checks().emplace_back("pico's declared chunked decoder", pico_peer::decoder_layout_holds);
#endif
    return true;
}();

} // namespace
