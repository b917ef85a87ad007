/*
 * Runs llhttp over request heads and whole requests, pairing a parser kept in raw bytes with a
 * static table of callbacks. llhttp_execute calls into the table, and the callbacks find their
 * reader through the parser's data pointer, which is set after llhttp_init because that call
 * clears it. A parse succeeds when a callback has set the reader's done flag and llhttp reported
 * nothing worse than an expected pause. The span readers yield pointers into the bytes they were
 * fed, while the map and body readers append copies to strings.
 */
#include "llhttp_peer.hpp"

#include <llhttp.h>

#include <algorithm>
#include <new>

namespace llhttp_peer {

// llhttp_init writes a whole llhttp_t into these bytes, so a larger or more strictly aligned one
// must stop the build rather than overrun the members behind them.
static_assert(sizeof(llhttp_t) <= sizeof(parser_storage) && alignof(llhttp_t) <= alignof(parser_storage),
              "parser_storage cannot hold an llhttp_t");

namespace {

llhttp_t* of(parser_storage& s) { return std::launder(reinterpret_cast<llhttp_t*>(s.bytes)); }

// A cast from void* only undoes the pointer type that was stored, so State must match it: a
// framing_reader stores itself as a span_reader* and is fetched as one.
template <class State>
State& state(llhttp_t* p) {
    return *static_cast<State*>(p->data);
}

// True when a head fed in `chunks` completed without an error: after the
// head of a GET llhttp goes on to the next message; after an upgrade it
// pauses.
template <class State>
bool run(llhttp_t* p, State& st, std::vector<std::string> const& chunks) {
    for (auto const& chunk : chunks) {
        llhttp_errno_t const e = llhttp_execute(p, chunk.data(), chunk.size());
        // The pause comes after on_headers_complete, so done is already set. What follows the head
        // is no longer HTTP and is not fed.
        if (e == HPE_PAUSED_UPGRADE) return st.done;
        if (e != HPE_OK) return false;
    }
    // Chunks that end in the middle of a head raise no error; only done, still false, tells.
    return st.done;
}

enum kind { none, name, value };

// The pieces of one part that a cut between reads splits lie side by side in
// the read buffer.
void extend(tarnwell_bench::span& s, std::size_t n) { s.size += n; }

// llhttp keeps a pointer to the table rather than a copy, so the table is a static that outlives
// the parsers.
llhttp_settings_t const& span_settings() {
    static llhttp_settings_t const s = [] {
        llhttp_settings_t s;
        llhttp_settings_init(&s);
        // The null pointers tell the callbacks below that a part has not begun. done is not
        // touched here; parse clears it.
        s.on_message_begin = [](llhttp_t* p) {
            auto& st = state<span_reader>(p);
            st.head.count = 0;
            st.head.method = st.head.target = st.head.version = {nullptr, 0};
            st.last = none;
            return 0;
        };
        s.on_method = [](llhttp_t* p, char const* at, std::size_t n) {
            auto& m = state<span_reader>(p).head.method;
            if (m.data == nullptr)
                m = {at, n};
            else
                extend(m, n);
            return 0;
        };
        s.on_url = [](llhttp_t* p, char const* at, std::size_t n) {
            auto& t = state<span_reader>(p).head.target;
            if (t.data == nullptr)
                t = {at, n};
            else
                extend(t, n);
            return 0;
        };
        s.on_version = [](llhttp_t* p, char const* at, std::size_t n) {
            auto& v = state<span_reader>(p).head.version;
            if (v.data == nullptr)
                v = {at, n};
            else
                extend(v, n);
            return 0;
        };
        // A name cut as "Ho" and "st" arrives in two calls: the first opens a field of size 2 and
        // sets last to name, the second finds last unchanged and extends it to 4.
        s.on_header_field = [](llhttp_t* p, char const* at, std::size_t n) {
            auto& st = state<span_reader>(p);
            if (st.last == name) {
                extend(st.head.fields[st.head.count - 1].name, n);
                return 0;
            }
            // A nonzero return makes llhttp_execute fail, so a head with too many fields is
            // refused instead of written past the array.
            if (st.head.count == tarnwell_bench::head_spans::capacity) return -1;
            // The value starts as an empty span just behind the name, so it never holds a pointer
            // left from an earlier head.
            st.head.fields[st.head.count++] = {{at, n}, {at + n, 0}};
            st.last = name;
            return 0;
        };
        s.on_header_value = [](llhttp_t* p, char const* at, std::size_t n) {
            auto& st = state<span_reader>(p);
            auto& v = st.head.fields[st.head.count - 1].value;
            if (st.last == value)
                extend(v, n);
            else
                v = {at, n};
            st.last = value;
            return 0;
        };
        s.on_headers_complete = [](llhttp_t* p) {
            state<span_reader>(p).done = true;
            return 0;
        };
        return s;
    }();
    return s;
}

llhttp_settings_t const& framing_settings() {
    static llhttp_settings_t const s = [] {
        llhttp_settings_t s = span_settings();
        // The downcast holds because only framing_reader's constructor installs this table.
        s.on_headers_complete = [](llhttp_t* p) {
            auto& st = static_cast<framing_reader&>(state<span_reader>(p));
            st.done = true;
            st.keep_alive = llhttp_should_keep_alive(p) != 0;
            st.chunked = (p->flags & F_CHUNKED) != 0;
            st.upgrade = p->upgrade != 0;
            // Without the header the length reads 0, the same as for "Content-Length: 0".
            st.content_length = (p->flags & F_CONTENT_LENGTH) != 0 ? p->content_length : 0;
            return 0;
        };
        return s;
    }();
    return s;
}

// Setting bit 0x20 lowers an ASCII capital: 'H' is 0x48 and becomes 0x68, 'h'. No other byte than
// the two cases of a letter maps onto it.
bool is_host(std::string_view name) {
    if (name.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if ((name[i] | 0x20) != "host"[i]) return false;
    return true;
}

llhttp_settings_t const& map_settings() {
    static llhttp_settings_t const s = [] {
        llhttp_settings_t s;
        llhttp_settings_init(&s);
        s.on_method = [](llhttp_t* p, char const* at, std::size_t n) {
            state<map_reader>(p).method.append(at, n);
            return 0;
        };
        s.on_url = [](llhttp_t* p, char const* at, std::size_t n) {
            state<map_reader>(p).target.append(at, n);
            return 0;
        };
        s.on_version = [](llhttp_t* p, char const* at, std::size_t n) {
            state<map_reader>(p).version.append(at, n);
            return 0;
        };
        s.on_header_field = [](llhttp_t* p, char const* at, std::size_t n) {
            state<map_reader>(p).name.append(at, n);
            return 0;
        };
        s.on_header_value = [](llhttp_t* p, char const* at, std::size_t n) {
            state<map_reader>(p).value.append(at, n);
            return 0;
        };
        // Runs once per field, after the pieces of name and value have been joined. Values "1" and
        // "2" under one name give "1, 2"; an empty first value is replaced, so no comma leads.
        s.on_header_value_complete = [](llhttp_t* p) {
            auto& st = state<map_reader>(p);
            // As tarnwell stores a repeated name: folded into one entry.
            auto [it, inserted] = st.headers.try_emplace(std::move(st.name), st.value);
            if (!inserted) {
                if (it->second.empty())
                    it->second = st.value;
                else
                    it->second.append(", ").append(st.value);
            }
            // Both must be empty before the next field, whose pieces are appended to them.
            st.name.clear();
            st.value.clear();
            return 0;
        };
        s.on_headers_complete = [](llhttp_t* p) {
            state<map_reader>(p).done = true;
            return 0;
        };
        return s;
    }();
    return s;
}

llhttp_settings_t const& body_settings() {
    static llhttp_settings_t const s = [] {
        llhttp_settings_t s;
        llhttp_settings_init(&s);
        s.on_body = [](llhttp_t* p, char const* at, std::size_t n) {
            state<body_reader>(p).out->append(at, n);
            return 0;
        };
        // done is set before pausing because parse accepts HPE_PAUSED only together with it.
        s.on_message_complete = [](llhttp_t* p) {
            state<body_reader>(p).done = true;
            // Stop at the message's end, as a server does before the next one.
            return static_cast<int>(HPE_PAUSED);
        };
        return s;
    }();
    return s;
}

} // namespace

span_reader::span_reader() : head{}, last(none), done(false) {
    llhttp_init(of(parser), HTTP_REQUEST, &span_settings());
    of(parser)->data = this;
}

// llhttp_reset keeps the callbacks and the data pointer, and also clears an error or pause left by
// the last head. With one chunk the spans point into the caller's string, which must outlive them;
// with several they point into buffer, which the next such call overwrites.
bool span_reader::parse(std::vector<std::string> const& chunks) {
    llhttp_t* const p = of(parser);
    llhttp_reset(p);
    done = false;
    if (chunks.size() == 1) return run(p, *this, chunks);
    // Spans must stay valid across reads: gather the reads in one buffer and
    // hand llhttp each read where it landed.
    buffer.held = 0;
    for (auto const& chunk : chunks) {
        char const* const at = buffer.bytes + buffer.held;
        if (!buffer.append(chunk)) return false;
        llhttp_errno_t const e = llhttp_execute(p, at, chunk.size());
        if (e == HPE_PAUSED_UPGRADE) return done;
        if (e != HPE_OK) return false;
    }
    return done;
}

// The base constructor has already set the parser up with the plain span table; this second
// llhttp_init replaces it and clears data, which is therefore stored again.
framing_reader::framing_reader() {
    llhttp_init(of(parser), HTTP_REQUEST, &framing_settings());
    of(parser)->data = static_cast<span_reader*>(this);
}

// Takes the first Host field, or leaves host empty when there is none. The results describe this
// head only after a true return, since a failed parse leaves before host is reset.
bool framing_reader::parse(std::vector<std::string> const& chunks) {
    if (!span_reader::parse(chunks)) return false;
    host = {};
    for (std::size_t i = 0; i < head.count; ++i)
        if (is_host(head.fields[i].name.view())) {
            host = head.fields[i].value.view();
            break;
        }
    return true;
}

// The strings are appended to and not cleared here, so an object serves one head.
bool map_reader::parse(std::vector<std::string> const& chunks) {
    llhttp_t* const p = of(parser);
    llhttp_init(p, HTTP_REQUEST, &map_settings());
    p->data = this;
    return run(p, *this, chunks);
}

// llhttp's version span is the digits alone, "1.1".
tarnwell_support::parsed_head span_reader::fields() const {
    tarnwell_support::parsed_head out = tarnwell_bench::fields_of(head);
    out.version = "HTTP/" + out.version;
    return out;
}

tarnwell_support::parsed_head map_reader::fields() const {
    tarnwell_support::parsed_head out{method, target, "HTTP/" + version, {}};
    for (auto const& [n, v] : headers) out.headers.emplace(n, v);
    return out;
}

body_reader::body_reader() {
    llhttp_init(of(parser), HTTP_REQUEST, &body_settings());
    of(parser)->data = this;
}

// Feeds slices of read_size, which must not be 0 or the loop would not advance: 10 bytes read by 4
// go in as 4, 4 and 2. The sink is not cleared, and after a failure it keeps the payload appended
// so far.
bool body_reader::parse(std::string_view message, std::size_t read_size, std::string& sink) {
    llhttp_t* const p = of(parser);
    llhttp_reset(p);
    out = &sink;
    done = false;
    for (std::size_t at = 0; at < message.size() && !done; at += read_size) {
        std::size_t const n = std::min(read_size, message.size() - at);
        llhttp_errno_t const e = llhttp_execute(p, message.data() + at, n);
        if (e != HPE_OK && !(e == HPE_PAUSED && done)) return false;
    }
    return done;
}

} // namespace llhttp_peer
