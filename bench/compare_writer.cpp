// Writing: tarnwell's writer against appending the same bytes with no checks
// at all (the floor) and against Boost.Beast, on the heads the parser rows
// read (the browser's request and the two response heads), and chunked
// bodies of 16-byte and 4 KiB chunks against encoding the chunks by hand.
// Every row appends to one string reserved beforehand and cleared before
// each message, as a connection's output buffer is reused.
//
// Every row's bytes are checked against the head's own bytes (or, for the
// bodies, against each other and what the decoder reads back) before
// anything is timed (checked_rows.hpp). "allocs/op" counts global operator
// new calls per head or per body. Rows are named `writer*/<head>` and
// `writer_body*/<chunks>`, so `--benchmark_filter=writer` picks them.

#include <tarnwell/http/writer.hpp>

#include <tarnwell/http/body.hpp>

#include "checked_rows.hpp"

#include <support/canned_requests.hpp>
#include <support/canned_responses.hpp>
#include <support/heap_counter.hpp>

#if TARNWELL_HAVE_BEAST
#include "peers/beast_writer_peer.hpp"
#endif

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tarnwell_support::allocations_now;
namespace http = tarnwell::http;

// A head as the calls that write it: the start line, then each line in
// order, Content-Length and Transfer-Encoding through their own calls.
struct head_input {
    char const* name = "";
    std::string bytes;
    bool request = false;
    std::string method, target; // a request's
    int status = 0;             // a response's
    std::string status_text, reason;
    struct line {
        std::string name, value;
        enum { field, length, chunked } kind = field;
        std::uint64_t size = 0;
    };
    std::vector<line> lines;
};

// Split by the plainest code there is: the start line at its spaces, each
// line at its ": ".
head_input make_head(char const* name, std::string bytes) {
    head_input in;
    in.name = name;
    in.bytes = std::move(bytes);
    std::string_view const b = in.bytes;
    std::size_t const first_end = b.find("\r\n");
    std::string_view const first = b.substr(0, first_end);
    std::size_t const sp1 = first.find(' '), sp2 = first.find(' ', sp1 + 1);
    in.request = first.substr(0, 5) != "HTTP/";
    if (in.request) {
        in.method = first.substr(0, sp1);
        in.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    } else {
        in.status_text = first.substr(sp1 + 1, 3);
        in.status = std::stoi(in.status_text);
        in.reason = first.substr(sp2 + 1);
    }
    for (std::size_t at = first_end + 2; b.compare(at, 2, "\r\n") != 0;) {
        std::size_t const end = b.find("\r\n", at);
        std::size_t const colon = b.find(": ", at);
        head_input::line l;
        l.name = b.substr(at, colon - at);
        l.value = b.substr(colon + 2, end - colon - 2);
        if (l.name == "Content-Length") {
            l.kind = head_input::line::length;
            l.size = std::stoull(l.value);
        } else if (l.name == "Transfer-Encoding") {
            l.kind = head_input::line::chunked;
        }
        in.lines.push_back(l);
        at = end + 2;
    }
    return in;
}

std::vector<head_input> const& head_inputs() {
    static std::vector<head_input> const all = [] {
        tarnwell_support::canned_requests const requests;
        tarnwell_support::canned_responses const responses;
        return std::vector<head_input>{make_head("browser_request", requests.firefox),
                                       make_head("small_response", responses.small),
                                       make_head("large_response", responses.large)};
    }();
    return all;
}

void write_with_writer(std::string& out, head_input const& in) {
    http::writer::head h(out);
    if (in.request)
        h.request_line(in.method, in.target);
    else
        h.status_line(in.status, in.reason);
    for (auto const& l : in.lines) {
        if (l.kind == head_input::line::length)
            h.content_length(l.size);
        else if (l.kind == head_input::line::chunked)
            h.chunked();
        else
            h.field(l.name, l.value);
    }
    h.end("GET");
}

// The floor: the same bytes appended from pieces already split and
// formatted, with no check of any kind.
void append_floor(std::string& out, head_input const& in) {
    if (in.request)
        out.append(in.method).append(" ").append(in.target).append(" HTTP/1.1\r\n");
    else
        out.append("HTTP/1.1 ").append(in.status_text).append(" ").append(in.reason).append("\r\n");
    for (auto const& l : in.lines) out.append(l.name).append(": ").append(l.value).append("\r\n");
    out.append("\r\n");
}

#if TARNWELL_HAVE_BEAST
// Beast's message of the same fields, in the same order and spelling.
template <class Message>
void fill(Message& m, head_input const& in) {
    for (auto const& l : in.lines) m.insert(l.name, l.value);
}

void beast_build_and_serialize(std::string& out, head_input const& in) {
    if (in.request) {
        beast_writer_peer::request req;
        req.method_string(in.method);
        req.target(in.target);
        req.version(11);
        fill(req, in);
        beast_writer_peer::serialize_header(out, req);
    } else {
        beast_writer_peer::response res;
        res.result(static_cast<unsigned>(in.status));
        res.reason(in.reason);
        res.version(11);
        fill(res, in);
        beast_writer_peer::serialize_header(out, res);
    }
}

// A message built once, outside the timing: what serializing alone costs.
struct beast_built {
    beast_writer_peer::request req;
    beast_writer_peer::response res;
    bool request = false;

    explicit beast_built(head_input const& in) : request(in.request) {
        req.method_string(in.method.empty() ? "GET" : in.method);
        req.target(in.target);
        req.version(11);
        res.result(static_cast<unsigned>(in.request ? 200 : in.status));
        res.reason(in.reason);
        res.version(11);
        if (in.request)
            fill(req, in);
        else
            fill(res, in);
    }
    void serialize(std::string& out) const {
        if (request)
            beast_writer_peer::serialize_header(out, req);
        else
            beast_writer_peer::serialize_header(out, res);
    }
};
#endif

void report(benchmark::State& state, std::uint64_t allocations_before, double bytes) {
    auto const n = static_cast<double>(state.iterations());
    state.counters["allocs/op"] = static_cast<double>(allocations_now() - allocations_before) / n;
    state.counters["MB/s"] = benchmark::Counter(n * bytes / 1e6, benchmark::Counter::kIsRate);
}

// Times `write(out)` with one reserved string, cleared before each message.
template <class Write>
void time_writes(benchmark::State& state, std::size_t size, Write write) {
    std::string out;
    out.reserve(size + 4096);
    write(out); // warm
    auto const before = allocations_now();
    for (auto _ : state) {
        out.clear();
        write(out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, before, static_cast<double>(size));
}

template <class Write>
bool writes_bytes(std::string const& expected, Write write) {
    std::string out;
    write(out);
    return out == expected;
}

template <class Write>
void add_head_row(std::string const& row, head_input const& in, Write write) {
    tarnwell_bench::add_row(
        row + "/" + in.name, [&in, write] { return writes_bytes(in.bytes, write); },
        [&in, write](benchmark::State& state) { time_writes(state, in.bytes.size(), write); });
}

// ---------------------------------------------------------------------------
// Chunked bodies.

struct body_input {
    char const* name;
    std::size_t chunk;
    std::string payload;
};

std::vector<body_input> const& body_inputs() {
    static std::vector<body_input> const all = [] {
        auto payload = [](std::size_t size) {
            std::string p(size, '\0');
            std::uint32_t x = 2463534242u;
            for (auto& c : p) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                c = static_cast<char>(x);
            }
            return p;
        };
        return std::vector<body_input>{{"chunks_16B", 16, payload(64 << 10)},
                                        {"chunks_4KiB", 4096, payload(1 << 20)}};
    }();
    return all;
}

http::parser::framing chunked_framing() {
    http::parser::framing f;
    f.kind = http::parser::framing::chunked;
    return f;
}

// The body through `writer::body`, a chunk per write, then the last chunk.
struct body_writer {
    http::writer::body b;
    void operator()(std::string& out, body_input const& in) {
        b.start(chunked_framing());
        std::string_view const p = in.payload;
        for (std::size_t at = 0; at < p.size(); at += in.chunk) b.write(out, p.substr(at, in.chunk));
        b.finish(out);
    }
};

// The same bytes encoded by hand, as a server without a writer would: each
// chunk's size in hex, CR LF, the data, CR LF; then the last chunk.
void body_by_hand(std::string& out, body_input const& in) {
    std::string_view const p = in.payload;
    for (std::size_t at = 0; at < p.size(); at += in.chunk) {
        std::string_view const data = p.substr(at, in.chunk);
        char line[18];
        char* begin = line + 16;
        for (std::size_t n = data.size(); n != 0 || begin == line + 16; n /= 16) *--begin = "0123456789abcdef"[n % 16];
        line[16] = '\r';
        line[17] = '\n';
        out.append(begin, static_cast<std::size_t>(line + sizeof line - begin)).append(data).append("\r\n", 2);
    }
    out.append("0\r\n\r\n", 5);
}

// Both ways give the same bytes, and the decoder reads the payload back.
bool bodies_agree(body_input const& in) {
    std::string by_writer, by_hand;
    body_writer{}(by_writer, in);
    body_by_hand(by_hand, in);
    if (by_writer != by_hand) return false;
    http::parser::body decoder;
    decoder.start(chunked_framing());
    std::string payload;
    decoder.consume(by_writer.data(), by_writer.size(), [&](std::string_view v) { payload.append(v); });
    return decoder.done() && payload == in.payload;
}

template <class Write>
void add_body_row(char const* row, body_input const& in, Write write) {
    tarnwell_bench::add_row(
        std::string(row) + "/" + in.name, [&in] { return bodies_agree(in); },
        [&in, write](benchmark::State& state) mutable {
            std::size_t const encoded = in.payload.size() + (in.payload.size() / in.chunk) * 8 + 5;
            time_writes(state, encoded, [&](std::string& out) { write(out, in); });
            // Payload bytes per second, as the body rows of the parser count them.
            state.counters["MB/s"] = benchmark::Counter(
                static_cast<double>(state.iterations()) * static_cast<double>(in.payload.size()) / 1e6,
                benchmark::Counter::kIsRate);
        });
}

bool register_rows() {
    for (auto const& in : head_inputs()) {
        add_head_row("writer", in, [&in](std::string& out) { write_with_writer(out, in); });
        add_head_row("writer_floor", in, [&in](std::string& out) { append_floor(out, in); });
#if TARNWELL_HAVE_BEAST
        add_head_row("writer_beast_build", in, [&in](std::string& out) { beast_build_and_serialize(out, in); });
        auto const built = std::make_shared<beast_built>(in);
        add_head_row("writer_beast_serialize", in, [built](std::string& out) { built->serialize(out); });
#endif
    }
    for (auto const& in : body_inputs()) {
        add_body_row("writer_body", in, body_writer{});
        add_body_row("writer_body_by_hand", in, body_by_hand);
    }
    return true;
}

bool const registered = register_rows();

} // namespace
