// One request object reused across heads: whatever the first head did (a
// complete head, a throw, a line left unfinished, on either path) and however
// both heads are cut, the second head fed after `reset()` gives exactly what
// a new object gives it: every count, the fault, the field lines and the table,
// and, once ready, what `frame` makes of it (which reads the lines and what
// the parser noted of them as they came: nothing of the first head may
// remain), on the object and on a copy of it.
//
// With flag bit 4 set, the same for a response head instead: the status,
// reason, version, field lines and table, and what `frame_response` makes
// of a ready one.
//
// Input: a flags byte (bit 0: the first head goes to consume2, bit 1: the
// second does, bit 2: compare the fields and the table after every call, not
// only at the end, bit 3: compare them right after the reset too, bit 4:
// response heads, for which bits 0 and 1 pick the method answered, HEAD or
// GET), two bytes giving the first section's length, then the
// two sections, each a cut plan and a head as the cut-anywhere targets read
// them.

#include "fuzz_support.hpp"

#include <tarnwell/http/framing.hpp>
#include <tarnwell/http/response.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace tarnwell_fuzz;

struct step {
    std::size_t count = 0;
    bool threw = false;
    std::string error;
    int status = 0;
};

step call_once(http::parser::request& r, path p, std::string const& chunk) {
    step s;
    try {
        s.count = call(r, p, chunk.data(), chunk.size());
    } catch (http::exception const& e) {
        s.threw = true;
        s.error = e.message;
        s.status = static_cast<int>(e.status);
    }
    return s;
}

// What `frame` gives: its fields, or its fault.
std::string framed(http::parser::request const& r) {
    try {
        http::parser::framing const f = http::parser::frame(r);
        return std::to_string(f.kind) + ' ' + std::to_string(f.content_length) + ' ' +
               std::to_string(f.version_minor) + ' ' + std::to_string(f.keep_alive) + ' ' +
               std::to_string(f.expect_continue) + ' ' + std::to_string(f.upgrade) + ' ' +
               std::to_string(f.connect);
    } catch (http::exception const& e) {
        return std::to_string(static_cast<int>(e.status)) + ' ' + e.message;
    }
}

// The same lines in the same order, names and values.
bool same_lines(http::parser::field_lines a, http::parser::field_lines b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
    return true;
}

bool same_fields(http::parser::request const& a, http::parser::request const& b) {
    return a.ready() == b.ready() && a.get_method() == b.get_method() && a.get_uri() == b.get_uri() &&
           a.get_version() == b.get_version() && same_lines(a.fields(), b.fields()) &&
           a.get_headers() == b.get_headers();
}

// Both objects get the same chunks, call by call, as long as a caller would
// go on feeding.
void feed_both(http::parser::request& reused, http::parser::request& fresh, path p, cut_input const& in,
               bool every_call) {
    std::size_t offset = 0;
    std::size_t turn = 0;
    do {
        std::size_t const size = next_chunk_size(in.plan, turn, in.head.size() - offset);
        std::string const chunk(in.head.substr(offset, size));
        offset += size;
        step const a = call_once(reused, p, chunk);
        step const b = call_once(fresh, p, chunk);
        TARNWELL_FUZZ_CHECK(a.count == b.count && a.threw == b.threw && a.error == b.error &&
                            a.status == b.status);
        if (every_call) TARNWELL_FUZZ_CHECK(same_fields(reused, fresh));
        if (a.threw || fresh.ready()) break;
    } while (offset < in.head.size());
    TARNWELL_FUZZ_CHECK(same_fields(reused, fresh));
    if (fresh.ready()) {
        std::string const expected = framed(fresh);
        TARNWELL_FUZZ_CHECK(framed(reused) == expected);
        http::parser::request const copy(reused);
        TARNWELL_FUZZ_CHECK(framed(copy) == expected);
    }
}

// --- Response heads -------------------------------------------------------

using http::parser::response;

step call_once(response& r, std::string const& chunk) {
    step s;
    try {
        s.count = r.consume(chunk.data(), chunk.size());
    } catch (http::exception const& e) {
        s.threw = true;
        s.error = e.message;
        s.status = static_cast<int>(e.status);
    }
    return s;
}

bool same_fields(response const& a, response const& b) {
    return a.ready() == b.ready() && a.get_status() == b.get_status() && a.get_reason() == b.get_reason() &&
           a.get_version() == b.get_version() && same_lines(a.fields(), b.fields()) &&
           a.get_headers() == b.get_headers();
}

std::string framing_of(response const& r, char const* method) {
    try {
        http::parser::framing const f = http::parser::frame_response(r, method);
        return std::to_string(f.kind) + " " + std::to_string(f.content_length) + " " +
               std::to_string(f.keep_alive) + " " + std::to_string(f.tunnel) + " " + std::string(f.transfer_codings);
    } catch (http::exception const& e) {
        return e.message;
    }
}

void feed_response(response& r, cut_input const& in) {
    std::size_t offset = 0, turn = 0;
    do {
        std::size_t const size = next_chunk_size(in.plan, turn, in.head.size() - offset);
        step const s = call_once(r, std::string(in.head.substr(offset, size)));
        offset += size;
        if (s.threw || r.ready()) break;
    } while (offset < in.head.size());
}

void check_responses(std::uint8_t flags, cut_input const& first, cut_input const& second) {
    char const* const method = flags & 1 ? "HEAD" : "GET";
    response reused;
    for (int i = 0; i < 2; ++i) {
        feed_response(reused, first);
        reused.reset();
    }
    if (flags & 8) {
        response const blank;
        TARNWELL_FUZZ_CHECK(same_fields(reused, blank));
    }
    response fresh;
    std::size_t offset = 0, turn = 0;
    do {
        std::size_t const size = next_chunk_size(second.plan, turn, second.head.size() - offset);
        std::string const chunk(second.head.substr(offset, size));
        offset += size;
        step const a = call_once(reused, chunk);
        step const b = call_once(fresh, chunk);
        TARNWELL_FUZZ_CHECK(a.count == b.count && a.threw == b.threw && a.error == b.error &&
                            a.status == b.status);
        if (flags & 4) TARNWELL_FUZZ_CHECK(same_fields(reused, fresh));
        if (a.threw || fresh.ready()) break;
    } while (offset < second.head.size());
    TARNWELL_FUZZ_CHECK(same_fields(reused, fresh));
    if (fresh.ready()) {
        std::string const want = framing_of(fresh, method);
        TARNWELL_FUZZ_CHECK(framing_of(reused, method) == want);
        response const copy = reused;
        TARNWELL_FUZZ_CHECK(framing_of(copy, method) == want);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 3) return 0;
    std::uint8_t const flags = data[0];
    std::size_t const first_size = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
    cut_input const first = split_input(data + 3, first_size);
    cut_input const second = split_input(data + 3 + first_size, size - 3 - first_size);
    if (flags & 0x10) {
        check_responses(flags, first, second);
        return 0;
    }

    // Twice: from the second head on, an object also keeps the order of names.
    http::parser::request reused;
    for (int i = 0; i < 2; ++i) {
        feed_into(reused, flags & 1 ? path::consume2 : path::consume, first.head, first.plan);
        reused.reset();
    }
    if (flags & 8) {
        // Looking drops the kept entries, so only some inputs look here.
        http::parser::request const blank;
        TARNWELL_FUZZ_CHECK(same_fields(reused, blank));
    }
    TARNWELL_FUZZ_CHECK(reused.get_header("Host").empty());

    http::parser::request fresh;
    feed_both(reused, fresh, flags & 2 ? path::consume2 : path::consume, second, (flags & 4) != 0);
    return 0;
}
