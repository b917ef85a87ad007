// Times tarnwell's two feed paths against the peers a server author would
// otherwise pick, on the same heads in the same run, and shows that the
// incremental path's work grows linearly with hostile input sizes.
//
// Every parser's fields are checked against the expected ones before any row
// is timed (checked_rows.hpp), so a figure never belongs to a parser that got
// the head wrong. "allocs/parse" counts global operator new calls per parse;
// "bytes/head" is the head's size (the mix's mean), for time per byte.
//
// Beside the parses alone, rows of what a server reads next: `frame` and the
// Host value (`reused+frame+host`, against llhttp's own framing results and
// its Host span, `llhttp+frame+host`), the whole table (`reused+headers`,
// against Beast's fields walked, `beast+headers`) and every field line in
// arrival order (`reused+fields`).
//
// Peers: Boost.Beast, the Node.js http-parser (the historical row), llhttp
// (span callbacks only, and callbacks storing into tarnwell's map) and
// picohttpparser (spans only); and `scan_floor`, tarnwell's own scanners
// recording spans only, as the floor of what scanning costs here.

#include <tarnwell/http/framing.hpp>
#include <tarnwell/http/request.hpp>

#include <support/canned_requests.hpp>
#include <support/client_heads.hpp>
#include <support/heap_counter.hpp>
#include <support/parsed_head.hpp>

#if TARNWELL_HAVE_BEAST
#include "peers/beast_peer.hpp"
#endif
#if TARNWELL_HAVE_NODE_HTTP_PARSER
#include "peers/node_peer.hpp"
#endif
#if TARNWELL_HAVE_LLHTTP
#include "peers/llhttp_peer.hpp"
#endif
#if TARNWELL_HAVE_PICO
#include "peers/pico_peer.hpp"
#endif
#include "checked_rows.hpp"
#include "scan_floor.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarnwell_support;
using tarnwell::http::parser::request;
using chunks = std::vector<std::string>;

struct head_case {
    chunks parts;
    parsed_head expected;
};

// One head, or a mix that every row cycles through, one head per iteration.
struct input {
    char const* name;
    std::vector<head_case> heads;
};

// The browser head cut inside its User-Agent line, so that the first call
// leaves an unfinished line to hold.
chunks cut_mid_line(std::string const& head) {
    std::size_t const at = head.find("User-Agent: ") + 30;
    return {head.substr(0, at), head.substr(at)};
}

// What a keep-alive server sees from many clients: the captured heads of real
// clients and the two canned ones: the same eight heads every figure of this
// mix has been measured on. Node's fetch stays out of it so that figures from
// before `consume` took a lower-case "host" (it refused Node's head then)
// compare with later ones.
std::vector<head_case> keep_alive_mix(canned_requests const& c, parsed_head const& minimal,
                                      parsed_head const& browser) {
    std::vector<head_case> mix;
    for (auto& client : load_client_heads(TARNWELL_CLIENTS_DIR, {"node_fetch.http"}))
        mix.push_back({{client.bytes}, client.expected});
    mix.push_back({{c.simplest}, minimal});
    mix.push_back({{c.firefox}, browser});
    return mix;
}

// The client mix (tests/data/clients/mix): about 150 heads of curl, wget,
// Python, Node and a browser, as varied as real traffic, each once a cycle.
std::vector<head_case> client_mix() {
    std::vector<head_case> mix;
    for (auto& client : load_client_mix()) mix.push_back({{client.bytes}, client.expected});
    return mix;
}

std::vector<input> const& inputs() {
    static std::vector<input> const all = [] {
        canned_requests const c;
        parsed_head minimal{"GET", "/", "HTTP/1.1", {{"Host", "www.example.com"}}};
        parsed_head browser{"GET", "/", "HTTP/1.1", {c.firefox_headers.begin(), c.firefox_headers.end()}};
        return std::vector<input>{{"minimal", {{{c.simplest}, minimal}}},
                                  {"browser", {{{c.firefox}, browser}}},
                                  {"browser_2_chops", {{{c.firefox_first, c.firefox_second}, browser}}},
                                  {"browser_mid_line", {{cut_mid_line(c.firefox), browser}}},
                                  {"keep_alive_mix", keep_alive_mix(c, minimal, browser)},
                                  {"client_mix", client_mix()}};
    }();
    return all;
}

parsed_head fields_of(request const& r) {
    parsed_head out{r.get_method(), r.get_uri(), r.get_version(), {}};
    for (auto const& [name, value] : r.get_headers()) out.headers.emplace(name, value);
    return out;
}

// The same fields read from the lines in arrival order, folded as the table
// folds them. The checks on a timed reused object read these: asking an
// object for its table once makes it build one for every later head.
parsed_head lines_of(request const& r) {
    parsed_head out{r.get_method(), r.get_uri(), r.get_version(), {}};
    for (auto const line : r.fields()) fold_header(out.headers, std::string(line.name), line.value);
    return out;
}

double bytes_per_head(input const& in) {
    double bytes = 0;
    for (auto const& head : in.heads)
        for (auto const& part : head.parts) bytes += static_cast<double>(part.size());
    return bytes / static_cast<double>(in.heads.size());
}

// Per-parse counters, from the allocation count before the timing loop.
void report(benchmark::State& state, std::uint64_t allocations_before, double bytes_per_head = 0) {
    auto const n = static_cast<double>(state.iterations());
    state.counters["allocs/parse"] = static_cast<double>(allocations_now() - allocations_before) / n;
    state.counters["parses/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    if (bytes_per_head != 0) state.counters["bytes/head"] = bytes_per_head;
}

template <bool whole_head_path>
bool feed(request& r, chunks const& parts) {
    for (auto const& part : parts) {
        if (whole_head_path)
            r.consume2(part.data(), part.size());
        else
            r.consume(part.data(), part.size());
    }
    return r.ready();
}

// Each parser under comparison behind the same two calls: a fresh object per
// parse, `parse` over the chunks, and `fields` to check what it produced.
template <bool whole_head_path>
struct tarnwell_parser {
    request r;
    bool parse(chunks const& parts) { return feed<whole_head_path>(r, parts); }
    parsed_head fields() const { return fields_of(r); }
};

#if TARNWELL_HAVE_BEAST
struct beast_parser {
    beast_peer::parser p;
    bool parse(chunks const& parts) { return beast_peer::parse(p, parts); }
    parsed_head fields() const { return beast_peer::fields_of(p); }
};
#endif

#if TARNWELL_HAVE_BEAST
// Beast, new per head, and then every field it holds walked, as
// `read_headers` walks tarnwell's table.
struct beast_headers_parser {
    beast_peer::parser p;
    std::size_t seen = 0;
    bool parse(chunks const& parts) {
        if (!beast_peer::parse(p, parts)) return false;
        for (auto const& field : p.get()) seen += field.name_string().size() + field.value().size() + field.name_string()[0];
        benchmark::DoNotOptimize(seen);
        return true;
    }
    parsed_head fields() const { return beast_peer::fields_of(p); }
};
#endif

#if TARNWELL_HAVE_NODE_HTTP_PARSER
struct node_parser {
    node_peer::state st;
    bool parse(chunks const& parts) { return node_peer::parse(st, parts); }
    parsed_head fields() const { return st.head; }
};
#endif

// A new parser for every head gets each head right.
template <class Parser>
bool fresh_parses_right(input const& in) {
    for (auto const& head : in.heads) {
        Parser once;
        if (!once.parse(head.parts) || !(once.fields() == head.expected)) return false;
    }
    return true;
}

// One parser kept for every head gets each head right, on the first round
// and on a second one after every head has passed through it.
template <class Parser>
bool kept_parses_right(Parser& p, input const& in) {
    for (int round = 0; round < 2; ++round)
        for (auto const& head : in.heads)
            if (!p.parse(head.parts) || !(p.fields() == head.expected)) return false;
    return true;
}

template <class Parser>
bool kept_parses_right(input const& in) {
    auto const p = std::make_unique<Parser>();
    return kept_parses_right(*p, in);
}

template <class Parser>
void time_parser(benchmark::State& state, input const& in) {
    if (!fresh_parses_right<Parser>(in)) return state.SkipWithError("wrong fields");
    auto const before = allocations_now();
    std::size_t next = 0;
    for (auto _ : state) {
        auto const& head = in.heads[next];
        next = next + 1 == in.heads.size() ? 0 : next + 1;
        Parser p;
        benchmark::DoNotOptimize(p.parse(head.parts));
        benchmark::ClobberMemory();
    }
    report(state, before, bytes_per_head(in));
}

// One parser for every head, as a connection keeps it (the span-only peers
// and the scanners' floor). The result of the last timed parse is checked
// too, so that a parser the loop left in a wrong state shows.
template <class Parser>
void time_kept(benchmark::State& state, input const& in) {
    auto const p = std::make_unique<Parser>();
    if (!kept_parses_right(*p, in)) return state.SkipWithError("wrong fields");
    auto const before = allocations_now();
    std::size_t next = 0;
    for (auto _ : state) {
        auto const& head = in.heads[next];
        next = next + 1 == in.heads.size() ? 0 : next + 1;
        benchmark::DoNotOptimize(p->parse(head.parts));
        benchmark::ClobberMemory();
    }
    report(state, before, bytes_per_head(in));
    if (!(p->fields() == in.heads[next == 0 ? in.heads.size() - 1 : next - 1].expected))
        state.SkipWithError("wrong fields after the timed parses");
}

// One request for every head, as a keep-alive connection uses it: feed,
// then `reset()`. Each head is checked after one whole warm-up cycle, so the
// counts are those of a warm object; the reset is part of the time.
struct reused_request {
    request r;
    bool parse(chunks const& parts) {
        r.reset();
        return feed<false>(r, parts);
    }
    parsed_head fields() const { return fields_of(r); }
};

// What a server reads of a ready head besides the parse, timed with it.
// Each returns something that depends on all it read, and checks it.
struct read_nothing {
    int operator()(request const&) const { return 0; }
    bool check(request const&, head_case const&) const { return true; }
};

// The value of Host, any spelling.
std::string expected_host(parsed_head const& head) {
    for (auto const& [name, value] : head.headers)
        if (name.size() == 4 && (name[0] | 0x20) == 'h' && (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 's' &&
            (name[3] | 0x20) == 't')
            return value;
    return {};
}

// `frame`, then the Host value as a server takes it: in any spelling, as a
// view of the stored line.
struct read_frame_and_host {
    struct result {
        tarnwell::http::parser::framing f;
        tarnwell::http::parser::header_value host;
    };
    result operator()(request const& r) const {
        return {tarnwell::http::parser::frame(r), r.get_header_ignoring_case("Host")};
    }
    bool check(request const& r, head_case const& head) const { return (*this)(r).host == expected_host(head.expected); }
};

// Every name and value of the table, as a reader of the whole head (a proxy
// forwarding it, a logger) goes through it.
struct read_headers {
    std::size_t operator()(request const& r) const {
        std::size_t seen = 0;
        for (auto const& [name, value] : r.get_headers()) seen += name.size() + value.size() + name[0];
        return seen;
    }
    bool check(request const& r, head_case const& head) const {
        std::size_t want = 0;
        for (auto const& [name, value] : head.expected.headers) want += name.size() + value.size() + name[0];
        return (*this)(r) == want;
    }
};

// Every field line in arrival order, name and value, as `read_headers`
// reads the table: what the same reader costs without a table.
struct read_fields {
    std::size_t operator()(request const& r) const {
        std::size_t seen = 0;
        for (auto const line : r.fields()) seen += line.name.size() + line.value.size() + line.name[0];
        return seen;
    }
    // Folding the lines of each name in order gives the table.
    bool check(request const& r, head_case const& head) const { return lines_of(r) == head.expected; }
};

// One request for every head, the reader's calls between the feed and the
// reset; checked over two whole cycles first, so that the counts are those
// of a warm object. The check reads the lines, not the table (see
// `lines_of`); the rows' checks before any timing read the table too, on
// objects of their own.
template <class Read>
void time_reused_reading(benchmark::State& state, input const& in, Read read) {
    request r;
    for (int round = 0; round < 2; ++round) {
        for (auto const& head : in.heads) {
            if (!feed<false>(r, head.parts) || !(lines_of(r) == head.expected) || !read.check(r, head))
                return state.SkipWithError("wrong fields");
            r.reset();
        }
    }
    auto const before = allocations_now();
    std::size_t next = 0;
    for (auto _ : state) {
        auto const& head = in.heads[next];
        next = next + 1 == in.heads.size() ? 0 : next + 1;
        benchmark::DoNotOptimize(feed<false>(r, head.parts));
        auto seen = read(r);
        benchmark::DoNotOptimize(seen);
        r.reset();
        benchmark::ClobberMemory();
    }
    report(state, before, bytes_per_head(in));
}

void time_reused(benchmark::State& state, input const& in) { time_reused_reading(state, in, read_nothing{}); }

template <class Read>
bool reused_reads_right(input const& in) {
    request r;
    for (int round = 0; round < 2; ++round)
        for (auto const& head : in.heads) {
            if (!feed<false>(r, head.parts) || !(fields_of(r) == head.expected) || !Read{}.check(r, head))
                return false;
            r.reset();
        }
    return true;
}

// The floor of tarnwell's data model: the same owned fields built straight
// from ranges that are already split, with no scanning or validation at all.
void owned_fields_floor(benchmark::State& state, head_case const& in) {
    std::string const whole = [&] {
        std::string s;
        for (auto const& part : in.parts) s += part;
        return s;
    }();
    struct range {
        std::string_view name, value;
    };
    std::vector<range> lines;
    for (auto const& [name, value] : in.expected.headers)
        lines.push_back(
            {std::string_view(whole).substr(whole.find(name + ": "), name.size()),
             std::string_view(whole).substr(whole.find(name + ": ") + name.size() + 2, value.size())});
    std::string_view const method(whole.data(), 3), target(whole.data() + 4, 1), version(whole.data() + 6, 8);
    auto const before = allocations_now();
    for (auto _ : state) {
        std::string m(method), t(target), v(version);
        tarnwell::http::parser::header_table table;
        for (auto const& l : lines)
            table.emplace(std::piecewise_construct, std::forward_as_tuple(l.name),
                          std::forward_as_tuple(l.value));
        benchmark::DoNotOptimize(table);
        benchmark::DoNotOptimize(m);
        benchmark::ClobberMemory();
    }
    report(state, before);
}

// One header line of `line_size` bytes (its CR LF included) fed one byte per
// call: an unfinished line must not be rescanned on every call.
void consume_long_line_bytewise(benchmark::State& state) {
    auto const line_size = static_cast<std::size_t>(state.range(0));
    std::string head = "GET / HTTP/1.1\r\nHost: h\r\nX: ";
    head += std::string(line_size - 5, 'v') + "\r\n\r\n";
    auto const before = allocations_now();
    for (auto _ : state) {
        request r;
        for (char const& byte : head) r.consume(&byte, 1);
        if (!r.ready()) return state.SkipWithError("not ready");
    }
    report(state, before);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}

// One header repeated N times, fed in 1000-byte chunks: folding must append,
// not rebuild, the value.
void consume_repeated_header(benchmark::State& state) {
    auto const n = static_cast<std::size_t>(state.range(0));
    std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
    for (std::size_t i = 0; i < n; ++i) head += "X-Repeated: abc\r\n";
    head += "\r\n";
    chunks const parts = [&] {
        chunks out;
        for (std::size_t i = 0; i < head.size(); i += 1000) out.push_back(head.substr(i, 1000));
        return out;
    }();
    {
        request r;
        if (!feed<false>(r, parts) || r.get_header("X-Repeated").size() != n * 5 - 2)
            return state.SkipWithError("wrong fold");
    }
    for (auto _ : state) {
        request r;
        benchmark::DoNotOptimize(feed<false>(r, parts));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

#if TARNWELL_HAVE_LLHTTP
// llhttp's framing results and Host span agree with `frame` and the Host
// value on every head, over two rounds on one reader.
bool llhttp_frames_right(input const& in) {
    auto const reader = std::make_unique<llhttp_peer::framing_reader>();
    for (int round = 0; round < 2; ++round)
        for (auto const& head : in.heads) {
            request r;
            if (!feed<false>(r, head.parts) || !reader->parse(head.parts) || !(reader->fields() == head.expected))
                return false;
            auto const f = tarnwell::http::parser::frame(r);
            bool const chunked = f.kind == tarnwell::http::parser::framing::chunked;
            if (reader->host != expected_host(head.expected) || reader->keep_alive != f.keep_alive ||
                reader->chunked != chunked || reader->content_length != f.content_length)
                return false;
        }
    return true;
}
#endif

// Every head row: tarnwell's paths and each peer that is installed.
void add_head_rows(input const& in) {
    using tarnwell_bench::add_row;
    auto const row = [&in](char const* parser) { return std::string(parser) + "/" + in.name; };
    auto const time = [&in](auto how) { return [how, &in](benchmark::State& s) { how(s, in); }; };
    add_row(row("consume"), [&in] { return fresh_parses_right<tarnwell_parser<false>>(in); },
            time(time_parser<tarnwell_parser<false>>));
    add_row(row("reused"), [&in] { return kept_parses_right<reused_request>(in); }, time(time_reused));
    if (in.heads.size() == 1)
        benchmark::RegisterBenchmark(row("floor").c_str(), owned_fields_floor, in.heads.front());
    add_row(row("reused+frame+host"), [&in] { return reused_reads_right<read_frame_and_host>(in); },
            time([](benchmark::State& s, input const& i) { time_reused_reading(s, i, read_frame_and_host{}); }));
    add_row(row("reused+fields"), [&in] { return reused_reads_right<read_fields>(in); },
            time([](benchmark::State& s, input const& i) { time_reused_reading(s, i, read_fields{}); }));
    add_row(row("reused+headers"), [&in] { return reused_reads_right<read_headers>(in); },
            time([](benchmark::State& s, input const& i) { time_reused_reading(s, i, read_headers{}); }));
    add_row(row("consume2"), [&in] { return fresh_parses_right<tarnwell_parser<true>>(in); },
            time(time_parser<tarnwell_parser<true>>));
#if TARNWELL_HAVE_BEAST
    add_row(row("beast"), [&in] { return fresh_parses_right<beast_parser>(in); }, time(time_parser<beast_parser>));
    add_row(row("beast+headers"), [&in] { return fresh_parses_right<beast_headers_parser>(in); },
            time(time_parser<beast_headers_parser>));
#endif
#if TARNWELL_HAVE_NODE_HTTP_PARSER
    add_row(row("http_parser+map"), [&in] { return fresh_parses_right<node_parser>(in); },
            time(time_parser<node_parser>));
#endif
#if TARNWELL_HAVE_LLHTTP
    add_row(row("llhttp+map"), [&in] { return fresh_parses_right<llhttp_peer::map_reader>(in); },
            time(time_parser<llhttp_peer::map_reader>));
    add_row(row("llhttp"), [&in] { return kept_parses_right<llhttp_peer::span_reader>(in); },
            time(time_kept<llhttp_peer::span_reader>));
    add_row(row("llhttp+frame+host"), [&in] { return llhttp_frames_right(in); },
            time(time_kept<llhttp_peer::framing_reader>));
#endif
#if TARNWELL_HAVE_PICO
    add_row(row("pico"), [&in] { return kept_parses_right<pico_peer::head>(in); }, time(time_kept<pico_peer::head>));
#endif
    add_row(row("scan_floor"), [&in] { return kept_parses_right<tarnwell_bench::scan_floor>(in); },
            time(time_kept<tarnwell_bench::scan_floor>));
}

} // namespace

int main(int argc, char** argv) {
    // --check_only: run every row's check and time nothing (a test runs it).
    bool check_only = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--check_only") == 0) {
            check_only = true;
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    for (auto const& in : inputs()) add_head_rows(in);
#if !TARNWELL_HAVE_BEAST
    std::fprintf(stderr, "parser_compare: Boost.Beast headers not found; its rows are skipped\n");
#endif
#if !TARNWELL_HAVE_NODE_HTTP_PARSER
    std::fprintf(stderr, "parser_compare: libhttp-parser-dev not found; its rows are skipped\n");
#endif
#if !TARNWELL_HAVE_LLHTTP
    std::fprintf(stderr, "parser_compare: node-llhttp's sources not found; its rows are skipped\n");
#endif
#if !TARNWELL_HAVE_PICO
    std::fprintf(stderr, "parser_compare: libh2o-evloop-dev not found; the picohttpparser rows are skipped\n");
#endif
    benchmark::RegisterBenchmark("consume/long_line_bytewise", consume_long_line_bytewise)
        ->Arg(1000)
        ->Arg(2000)
        ->Arg(4000)
        ->Arg(8000)
        ->Arg(15999)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("consume/repeated_header", consume_repeated_header)
        ->Arg(1000)
        ->Arg(2000)
        ->Arg(10000)
        ->Arg(20000)
        ->Arg(100000)
        ->Arg(200000)
        ->Unit(benchmark::kMicrosecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!tarnwell_bench::every_check_passes()) return 1;
    if (check_only) {
        std::printf("parser_compare: %zu rows checked, every parser got its input right\n",
                    tarnwell_bench::checks().size());
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
