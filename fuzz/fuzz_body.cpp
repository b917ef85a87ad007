// The body decoder against any bytes cut in any way. Fed whole, cut by the
// input's plan, a byte per call (up to 4096 bytes), and through a decoder
// reused after an earlier body, the same bytes give the same payload,
// trailers, fault and count; and a plain model of the chunked grammar below,
// written from the rules and sharing no code with the decoder, gives the
// same result for every input.
//
// Input: byte 0 holds the framing kind (bits 0-1: 0 none, 1 length, 2 and 3
// chunked) and the maximum body size (bits 2-4, an index into `maxima`);
// bytes 1-2 the content length of a `length` body (little-endian); then a
// cut plan and the body, as `split_input` in fuzz_support.hpp reads them.

#include "fuzz_support.hpp"

#include <support/body_feed.hpp>

#include <tarnwell/http/body.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace http = tarnwell::http;
using tarnwell_support::body_outcome;

constexpr std::uint64_t maxima[8] = {0,    1,     16,       255,
                                     4096, 65536, 1u << 20, http::parser::default_max_body_size};

// ---------------------------------------------------------------------------
// The model. It sees the whole input at once, finds each line's end first and
// then asks where its grammar first goes wrong, and takes the earliest of
// that and the places where a bound is passed; at one place the bounds come
// before the grammar, the line's length before the extensions' total.

constexpr std::size_t line_limit = 4096;       // bytes of a chunk line before its CR
constexpr std::size_t extension_limit = 16384; // extension bytes in one body
constexpr std::size_t trailer_limit = 16000;   // bytes of the trailer section

struct model_result {
    bool done = false;
    std::string error; // "" when no fault
    int status = 0;
    std::size_t used = 0; // where the body ends, when done
    std::string payload;
    std::map<std::string, std::string, http::parser::header_name_less> trailers;
};

bool hex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned hex_value(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool space(unsigned char c) { return c == ' ' || c == '\t'; }
bool tchar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
bool qdtext(unsigned char c) {
    return c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E) ||
           c >= 0x80;
}
bool quoted_pair_byte(unsigned char c) {
    return c == '\t' || c == ' ' || (c >= 0x21 && c <= 0x7E) || c >= 0x80;
}

// Where the grammar of a chunk line's text `l` (no CR or LF in it) first goes
// wrong: the index of the first byte that no valid line can have there, or
// l.size() when every byte fits. `complete` says whether `l` itself is a
// whole valid line.
struct grammar_walk {
    std::size_t bad;
    bool complete;
};

grammar_walk walk_line(std::string_view l) {
    std::size_t const n = l.size();
    std::size_t i = 0;
    while (i < n && hex(static_cast<unsigned char>(l[i]))) ++i;
    if (i == 0) return {0, false};
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(l[k]); };
    for (;;) {
        if (i == n) return {n, true}; // after the size, a name or a value
        while (i < n && space(at(i))) ++i;
        if (i == n) return {n, false};
        if (at(i) != ';') return {i, false};
        ++i;
        while (i < n && space(at(i))) ++i;
        if (i == n) return {n, false};
        if (!tchar(at(i))) return {i, false};
        while (i < n && tchar(at(i))) ++i;
        if (i == n) return {n, true};
        std::size_t j = i;
        while (j < n && space(at(j))) ++j;
        if (j == n) return {n, false};
        if (at(j) == ';') {
            i = j;
            continue;
        }
        if (at(j) != '=') return {j, false};
        i = j + 1;
        while (i < n && space(at(i))) ++i;
        if (i == n) return {n, false};
        if (at(i) == '"') {
            ++i;
            for (;;) {
                if (i == n) return {n, false};
                if (at(i) == '"') {
                    ++i;
                    break;
                }
                if (at(i) == '\\') {
                    ++i;
                    if (i == n) return {n, false};
                    if (!quoted_pair_byte(at(i))) return {i, false};
                } else if (!qdtext(at(i))) {
                    return {i, false};
                }
                ++i;
            }
        } else if (tchar(at(i))) {
            while (i < n && tchar(at(i))) ++i;
        } else {
            return {i, false};
        }
    }
}

model_result model_chunked(std::string_view in, std::uint64_t max) {
    model_result r;
    std::size_t const n = in.size();
    std::size_t pos = 0;
    std::size_t extensions = 0;
    auto fault = [&r](char const* message, int status) {
        r.error = message;
        r.status = status;
        return r;
    };
    for (;;) {
        // The chunk line's text runs to the first CR or LF.
        std::size_t e = pos;
        while (e < n && in[e] != '\r' && in[e] != '\n') ++e;
        std::string_view const text = in.substr(pos, e - pos);
        bool const ended = e < n;
        bool const by_lf = ended && in[e] == '\n';
        std::size_t digits = 0;
        while (digits < text.size() && hex(static_cast<unsigned char>(text[digits]))) ++digits;

        // Candidate faults by their index in the line; the first one wins.
        // Indices up to text.size() are bytes counted against the bounds
        // (the LF too, when it ends the text; a CR never).
        std::size_t const counted_end = text.size() + (by_lf ? 1 : 0);
        std::size_t const never = static_cast<std::size_t>(-1);
        std::size_t too_long = counted_end > line_limit ? line_limit : never;
        std::size_t too_many = never;
        if (digits > 0 && counted_end > digits) {
            std::size_t const room = extension_limit - extensions;
            if (counted_end - digits > room) too_many = digits + room;
        }
        std::size_t too_big = never;
        unsigned __int128 value = 0;
        for (std::size_t k = 0; k < digits; ++k) {
            value = value * 16 + hex_value(static_cast<unsigned char>(text[k]));
            if (value > max - r.payload.size()) {
                too_big = k;
                break;
            }
        }
        grammar_walk const g = walk_line(text);
        std::size_t grammar = never;
        if (g.bad < text.size())
            grammar = g.bad;
        else if (ended && (by_lf || !g.complete))
            grammar = text.size();

        std::size_t const first = std::min({too_long, too_many, too_big, grammar});
        if (first != never) {
            if (first == too_long) return fault("Chunk line too long", 400);
            if (first == too_many) return fault("Chunk extensions too large", 413);
            if (first == too_big) return fault("Chunk size too large", 413);
            if (first == text.size() && by_lf) return fault("Chunk line not ended by CR LF", 400);
            if (first <= digits) return fault("Invalid chunk size", 400);
            return fault("Invalid chunk extension", 400);
        }
        if (!ended) return r;
        if (e + 1 == n) return r;
        if (in[e + 1] != '\n') return fault("Chunk line not ended by CR LF", 400);
        extensions += text.size() - digits;
        auto const size = static_cast<std::uint64_t>(value);
        pos = e + 2;
        if (size == 0) break;

        std::size_t const have = n - pos < size ? n - pos : static_cast<std::size_t>(size);
        r.payload.append(in.substr(pos, have));
        if (have < size) return r;
        pos += have;
        for (char expected : {'\r', '\n'}) {
            if (pos == n) return r;
            if (in[pos] != expected) return fault("Chunk data not followed by CR LF", 400);
            ++pos;
        }
    }

    // The trailer section: bytes past the bound are never looked at.
    std::size_t const start = pos;
    bool const over = n - start > trailer_limit;
    std::string_view const section = in.substr(start, trailer_limit);
    std::size_t at = 0;
    for (;;) {
        std::size_t e = at;
        while (e < section.size() && section[e] != '\r' && section[e] != '\n') ++e;
        if (e == section.size() || (section[e] == '\r' && e + 1 == section.size())) {
            if (over) return fault("Trailer section too large", 431);
            return r;
        }
        if (section[e] == '\n' || section[e + 1] != '\n')
            return fault("Trailer line not ended by CR LF", 400);
        std::string_view const line = section.substr(at, e - at);
        at = e + 2;
        if (line.empty()) {
            r.done = true;
            r.used = start + at;
            return r;
        }
        if (space(static_cast<unsigned char>(line[0]))) return fault("Folded trailer line", 400);
        std::size_t const colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return fault("Invalid trailer name", 400);
        for (std::size_t k = 0; k < colon; ++k)
            if (!tchar(static_cast<unsigned char>(line[k]))) return fault("Invalid trailer name", 400);
        std::size_t b = colon + 1, z = line.size();
        while (b < z && space(static_cast<unsigned char>(line[b]))) ++b;
        while (z > b && space(static_cast<unsigned char>(line[z - 1]))) --z;
        std::string const value(line.substr(b, z - b));
        for (char c : value) {
            auto const b = static_cast<unsigned char>(c);
            if ((b < 0x20 && c != '\t') || b == 0x7F) return fault("Invalid trailer value", 400);
        }
        std::string& stored = r.trailers[std::string(line.substr(0, colon))];
        if (stored.empty())
            stored = value;
        else
            stored += ", " + value;
    }
}

model_result model(http::parser::framing const& f, std::string_view in) {
    model_result r;
    if (f.kind == http::parser::framing::chunked) return model_chunked(in, f.max_body_size);
    if (f.kind == http::parser::framing::length && f.content_length != 0) {
        std::size_t const take =
            in.size() < f.content_length ? in.size() : static_cast<std::size_t>(f.content_length);
        r.payload.assign(in.substr(0, take));
        r.done = take == f.content_length;
        r.used = take;
        return r;
    }
    r.done = true;
    return r;
}

// ---------------------------------------------------------------------------

void show(char const* label, body_outcome const& o) {
    using tarnwell_fuzz::printable;
    std::fprintf(stderr,
                 "  %s: done=%d threw=%d error=\"%s\" status=%d consumed=%zu size=%llu broken=\"%s\"\n",
                 label, o.done, o.threw, o.error.c_str(), o.status, o.consumed,
                 static_cast<unsigned long long>(o.size), o.broken.c_str());
    std::fprintf(stderr, "    payload=\"%s\"\n", printable(o.payload).c_str());
    for (auto const& [name, value] : o.trailers)
        std::fprintf(stderr, "    \"%s\": \"%s\"\n", printable(name).c_str(), printable(value).c_str());
}

void same(body_outcome const& a, body_outcome const& b, char const* what) {
    if (a.same_result(b) && (a.threw || a.consumed == b.consumed)) return;
    show("whole", a);
    show(what, b);
    tarnwell_fuzz::violated(what, __FILE__, __LINE__);
}

void agrees_with_model(body_outcome const& o, model_result const& m) {
    bool const ok = o.done == m.done && o.error == m.error && o.status == m.status &&
                    o.payload == m.payload && o.trailers.size() == m.trailers.size() &&
                    std::equal(m.trailers.begin(), m.trailers.end(), o.trailers.begin()) &&
                    (!o.done || o.consumed == m.used);
    if (ok) return;
    show("decoder", o);
    std::fprintf(stderr, "  model: done=%d error=\"%s\" status=%d used=%zu\n    payload=\"%s\"\n", m.done,
                 m.error.c_str(), m.status, m.used, tarnwell_fuzz::printable(m.payload).c_str());
    for (auto const& [name, value] : m.trailers)
        std::fprintf(stderr, "    \"%s\": \"%s\"\n", tarnwell_fuzz::printable(name).c_str(),
                     tarnwell_fuzz::printable(value).c_str());
    tarnwell_fuzz::violated("decoder ~ model", __FILE__, __LINE__);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 3) return 0;
    http::parser::framing f;
    switch (data[0] & 3) {
    case 0:
        f.kind = http::parser::framing::none;
        break;
    case 1:
        f.kind = http::parser::framing::length;
        break;
    default:
        f.kind = http::parser::framing::chunked;
        break;
    }
    f.max_body_size = maxima[(data[0] >> 2) & 7];
    f.content_length = data[1] | (data[2] << 8);
    tarnwell_fuzz::cut_input const in = tarnwell_fuzz::split_input(data + 3, size - 3);

    body_outcome const whole = tarnwell_support::decode_body(f, in.head);
    if (!whole.broken.empty()) {
        show("whole", whole);
        tarnwell_fuzz::violated("feeding contract", __FILE__, __LINE__);
    }
    agrees_with_model(whole, model(f, in.head));
    same(whole, tarnwell_support::decode_body(f, in.head, in.plan), "cut");
    // A byte per call carries every line across calls; on long inputs it
    // costs more than it finds, and a plan may ask for it anyway.
    if (in.head.size() <= 4096 && in.plan != std::vector<std::size_t>{1})
        same(whole, tarnwell_support::decode_body(f, in.head, {1}), "bytewise");

    // A decoder that decoded this body before and was reset: nothing of the
    // first time shows, and the kept trailer storage serves the second.
    http::parser::body reused;
    reused.start(f);
    tarnwell_support::feed_body(reused, in.head, {});
    reused.reset();
    reused.start(f);
    same(whole, tarnwell_support::feed_body(reused, in.head, in.plan), "reused");
    return 0;
}
