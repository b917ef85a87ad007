/*
 * Runs llhttp over response heads in three ways: into a fresh map, into a map kept between heads,
 * and into spans that point at the fed bytes. The first two share one callback table and one run
 * loop, since the reused reader wraps a map reader and passes that as the parser's data; the span
 * reader has its own table. on_headers_complete copies the status and sets done, which decides
 * whether a parse succeeded. The fields methods then build an owned result from what the callbacks
 * left.
 */
#include "llhttp_response_peer.hpp"

#include <llhttp.h>

#include <iterator>
#include <new>

namespace llhttp_response_peer {

// The parser is built in place in these bytes, so its size and alignment are checked against the
// header the build really uses.
static_assert(sizeof(llhttp_t) <= sizeof(parser_storage) && alignof(llhttp_t) <= alignof(parser_storage),
              "parser_storage cannot hold an llhttp_t");

namespace {

llhttp_t* of(parser_storage& s) { return std::launder(reinterpret_cast<llhttp_t*>(s.bytes)); }

// Valid only for parsers whose data is a map_reader; those of span_reader go through spans
// instead.
map_reader& state(llhttp_t* p) { return *static_cast<map_reader*>(p->data); }

// The table is static because llhttp holds its address for as long as the parser is used.
llhttp_settings_t const& settings() {
    static llhttp_settings_t const s = [] {
        llhttp_settings_t s;
        llhttp_settings_init(&s);
        s.on_status = [](llhttp_t* p, char const* at, std::size_t n) {
            state(p).reason.append(at, n);
            return 0;
        };
        s.on_version = [](llhttp_t* p, char const* at, std::size_t n) {
            state(p).version.append(at, n);
            return 0;
        };
        s.on_header_field = [](llhttp_t* p, char const* at, std::size_t n) {
            state(p).name.append(at, n);
            return 0;
        };
        s.on_header_value = [](llhttp_t* p, char const* at, std::size_t n) {
            state(p).value.append(at, n);
            return 0;
        };
        s.on_header_value_complete = [](llhttp_t* p) {
            auto& st = state(p);
            // An entry may be here from a repeat in this head or, emptied, from an earlier head
            // read by reused_reader. Testing for empty serves both: "" then "x" gives "x", and "x"
            // then "y" gives "x, y".
            auto const it = st.headers.find(st.name);
            if (it == st.headers.end())
                st.headers.emplace(st.name, st.value);
            else if (it->second.empty())
                it->second = st.value;
            else
                it->second.append(", ").append(st.value);
            st.name.clear();
            st.value.clear();
            return 0;
        };
        // The status code is complete by now, whereas on_status delivers only the reason text,
        // possibly in pieces.
        s.on_headers_complete = [](llhttp_t* p) {
            auto& st = state(p);
            st.status = p->status_code;
            st.done = true;
            return 0;
        };
        return s;
    }();
    return s;
}

// Which callback ran last. A second call of the same kind continues a part that was cut between
// reads; a change of kind starts a new one.
enum kind { none, name, value };

// Growing the size is enough, because the next piece was placed directly behind the last one in
// the buffer.
void extend(tarnwell_bench::span& s, std::size_t n) { s.size += n; }

span_reader& spans(llhttp_t* p) { return *static_cast<span_reader*>(p->data); }

llhttp_settings_t const& span_settings() {
    static llhttp_settings_t const s = [] {
        llhttp_settings_t s;
        llhttp_settings_init(&s);
        s.on_message_begin = [](llhttp_t* p) {
            auto& st = spans(p);
            st.head.count = 0;
            st.head.target = st.head.version = {nullptr, 0};
            st.last = none;
            return 0;
        };
        // The reason phrase is kept in head.target, which a response has no other use for; fields
        // reads it back from there.
        s.on_status = [](llhttp_t* p, char const* at, std::size_t n) {
            auto& r = spans(p).head.target;
            if (r.data == nullptr)
                r = {at, n};
            else
                extend(r, n);
            return 0;
        };
        s.on_version = [](llhttp_t* p, char const* at, std::size_t n) {
            auto& v = spans(p).head.version;
            if (v.data == nullptr)
                v = {at, n};
            else
                extend(v, n);
            return 0;
        };
        s.on_header_field = [](llhttp_t* p, char const* at, std::size_t n) {
            auto& st = spans(p);
            if (st.last == name) {
                extend(st.head.fields[st.head.count - 1].name, n);
                return 0;
            }
            // Full: the nonzero return stops llhttp with an error, and parse reports false.
            if (st.head.count == tarnwell_bench::head_spans::capacity) return -1;
            st.head.fields[st.head.count++] = {{at, n}, {at + n, 0}};
            st.last = name;
            return 0;
        };
        s.on_header_value = [](llhttp_t* p, char const* at, std::size_t n) {
            auto& st = spans(p);
            // A value follows its name, so count is at least 1 here and the newest field is the
            // one to fill.
            auto& v = st.head.fields[st.head.count - 1].value;
            if (st.last == value)
                extend(v, n);
            else
                v = {at, n};
            st.last = value;
            return 0;
        };
        s.on_headers_complete = [](llhttp_t* p) {
            auto& st = spans(p);
            st.status = p->status_code;
            st.done = true;
            return 0;
        };
        return s;
    }();
    return s;
}

// The head fed in `chunks`; llhttp then waits for the body (or the close).
bool run(llhttp_t* p, map_reader const& st, std::vector<std::string> const& chunks) {
    for (auto const& chunk : chunks) {
        llhttp_errno_t const e = llhttp_execute(p, chunk.data(), chunk.size());
        // For a response this is a 101 that switches protocols; the head is complete and the rest
        // is not llhttp's to read.
        if (e == HPE_PAUSED_UPGRADE) return st.done;
        if (e != HPE_OK) return false;
    }
    return st.done;
}

} // namespace

// Sets the parser up anew but clears none of the strings or headers, so each head needs a new
// object.
bool map_reader::parse(std::vector<std::string> const& chunks) {
    llhttp_t* const p = of(parser);
    llhttp_init(p, HTTP_RESPONSE, &settings());
    p->data = this;
    return run(p, *this, chunks);
}

tarnwell_support::parsed_response map_reader::fields() const {
    tarnwell_support::parsed_response out;
    out.status = status;
    out.reason = reason;
    out.version = "HTTP/" + version;
    for (auto const& [n, v] : headers) out.headers.emplace(n, v);
    return out;
}

// Inside this class the member state hides the function of that name. The parser's data is the
// inner map_reader, not this object, because the shared callbacks cast it to that type.
reused_reader::reused_reader() {
    llhttp_init(of(state.parser), HTTP_RESPONSE, &settings());
    of(state.parser)->data = &state;
}

// Clearing the strings rather than replacing them lets their storage be used again. The reset
// keeps the callbacks and the data pointer from the constructor, so neither is set here.
bool reused_reader::parse(std::vector<std::string> const& chunks) {
    llhttp_t* const p = of(state.parser);
    llhttp_reset(p);
    state.reason.clear();
    state.version.clear();
    // Emptied values stay in the tree, as tarnwell keeps them; a reading
    // stores over them.
    for (auto& entry : state.headers) entry.second.clear();
    state.done = false;
    state.status = 0;
    return run(p, state, chunks);
}

tarnwell_support::parsed_response reused_reader::fields() const {
    // Works on a copy, so the emptied entries stay in state for later heads. Emptiness is the only
    // mark of a stale entry, so a header this head sent with an empty value is dropped too.
    tarnwell_support::parsed_response out = state.fields();
    // The entries the last head had and this one did not are empty: drop them.
    for (auto it = out.headers.begin(); it != out.headers.end();)
        it = it->second.empty() ? out.headers.erase(it) : std::next(it);
    return out;
}

span_reader::span_reader() : head{} {
    llhttp_init(of(parser), HTTP_RESPONSE, &span_settings());
    of(parser)->data = this;
}

// A single chunk is parsed where it lies and has to stay alive until fields has been called;
// several are copied into buffer first, so that a part cut between two of them is contiguous.
bool span_reader::parse(std::vector<std::string> const& chunks) {
    llhttp_t* const p = of(parser);
    llhttp_reset(p);
    done = false;
    if (chunks.size() == 1) {
        llhttp_errno_t const e = llhttp_execute(p, chunks.front().data(), chunks.front().size());
        return (e == HPE_OK || e == HPE_PAUSED_UPGRADE) && done;
    }
    // Spans must stay valid across reads: gather the reads in one buffer and
    // hand llhttp each read where it landed.
    buffer.held = 0;
    for (auto const& chunk : chunks) {
        // Taken before the append moves held on: with 100 bytes held, the new chunk lands at
        // offset 100 and is parsed from there.
        char const* const at = buffer.bytes + buffer.held;
        if (!buffer.append(chunk)) return false;
        llhttp_errno_t const e = llhttp_execute(p, at, chunk.size());
        if (e == HPE_PAUSED_UPGRADE) return done;
        if (e != HPE_OK) return false;
    }
    return done;
}

// Copies the text out of the spans, so the result no longer depends on the chunk or buffer.
// llhttp's version is the digits alone, hence the prefix.
tarnwell_support::parsed_response span_reader::fields() const {
    tarnwell_support::parsed_response out;
    out.status = status;
    out.reason = std::string(head.target.view());
    out.version = "HTTP/" + std::string(head.version.view());
    for (std::size_t i = 0; i < head.count; ++i)
        tarnwell_support::fold_header(out.headers, std::string(head.fields[i].name.view()),
                                      head.fields[i].value.view());
    return out;
}

} // namespace llhttp_response_peer
