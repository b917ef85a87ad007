#ifndef TARNWELL_FUZZ_SUPPORT_HPP
#define TARNWELL_FUZZ_SUPPORT_HPP

// What the fuzz targets share: feeding bytes to a request the way a server
// does and recording all a caller can observe (support/request_outcome.hpp),
// and checking every property that must hold whatever the bytes are. A broken
// property prints what differed and aborts, which libFuzzer reports as a crash
// and saves as a reproducer.

#include <tarnwell/http/detail/field_text.hpp>
#include <tarnwell/http/request.hpp>

#include <support/cuts.hpp>
#include <support/request_outcome.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell_fuzz {

using namespace tarnwell_support;
using http::parser::header_table;

inline void print(char const* label, outcome const& o) {
    std::fprintf(stderr, "  %s: %s\n", label, describe(o).c_str());
}

[[noreturn]] inline void violated(char const* what, char const* file, int line) {
    std::fprintf(stderr, "\nproperty violated at %s:%d: %s\n", file, line, what);
    std::abort();
}

#define TARNWELL_FUZZ_CHECK(cond)                                          \
    do {                                                                   \
        if (!(cond)) ::tarnwell_fuzz::violated(#cond, __FILE__, __LINE__); \
    } while (0)

// Compares two outcomes and, when they differ, shows both before aborting.
#define TARNWELL_FUZZ_SAME(a, b, how)                                   \
    do {                                                                \
        if (!(a).how(b)) {                                              \
            ::tarnwell_fuzz::print(#a, a);                              \
            ::tarnwell_fuzz::print(#b, b);                              \
            ::tarnwell_fuzz::violated(#a " ~ " #b, __FILE__, __LINE__); \
        }                                                               \
    } while (0)

// The faults each path documents, with their statuses. Anything else that
// escapes a feed (another exception type, another text, another status) is
// a finding.
inline bool documented_fault(path p, std::string const& message, int status) {
    if (message == "Maximum header size exceeded.") return status == 431;
    if (status != 400) return false;
    if (message == "Invalid method token." || message == "Invalid header name") return true;
    if (p == path::consume2) return message == "Request parse error.";
    return message == "Incomplete Request" || message == "Invalid request line1" ||
           message == "Invalid request line2" || message == "Invalid header line";
}

// Feeds `head` cut by `plan` (support/cuts.hpp; an empty plan: the whole
// head in one call), checking the feeding contract on the way, and then that
// the fault is a documented one and that a ready request takes nothing more.
inline outcome feed_into(http::parser::request& request, path p, std::string_view head,
                         std::vector<std::size_t> const& plan) {
    outcome const o = observe(request, p, cut_by_plan(head, plan), [](bool holds, char const* what) {
        if (!holds) violated(what, __FILE__, __LINE__);
    });
    if (o.threw) TARNWELL_FUZZ_CHECK(documented_fault(p, o.error, o.status));
    if (o.ready) {
        // A ready request takes nothing more and stays as it is.
        std::string const more =
            o.consumed < head.size() ? std::string(head.substr(o.consumed)) : std::string("\r\n");
        std::unique_ptr<char[]> block(new char[more.size()]);
        std::copy(more.begin(), more.end(), block.get());
        TARNWELL_FUZZ_CHECK(call(request, p, block.get(), more.size()) == 0);
        TARNWELL_FUZZ_CHECK(request.ready());
        TARNWELL_FUZZ_CHECK(request.get_method() == o.method && request.get_uri() == o.uri &&
                            request.get_version() == o.version && request.get_headers() == o.headers);
    }
    return o;
}

inline outcome feed(path p, std::string_view head, std::vector<std::size_t> const& plan) {
    http::parser::request request;
    return feed_into(request, p, head, plan);
}

// Where each path's head ends (one past the LF that closes it), or npos when
// the bytes hold no end. `consume` takes lines at every CR LF, so its empty
// line is a CR LF at the very start or the second half of the first CR LF CR
// LF; `consume2` waits for CR LF CR LF and nothing else.
inline std::size_t head_end(path p, std::string_view head) {
    if (p == path::consume && head.substr(0, 2) == "\r\n") return 2;
    auto const t = head.find("\r\n\r\n");
    return t == std::string_view::npos ? t : t + 4;
}

// The properties every feed must have whatever the bytes and the cuts, for a
// head that fits the size limit.
inline void check_against_head(path p, std::string_view head, outcome const& o) {
    std::size_t const end = head_end(p, head);
    if (o.ready) {
        TARNWELL_FUZZ_CHECK(o.consumed == end);
        if (p == path::consume) {
            TARNWELL_FUZZ_CHECK(!o.method.empty());
            bool host = false;
            for (auto const& [name, value] : o.headers)
                if (!value.empty() && tarnwell::http::detail::equals_ignoring_case(name, "Host")) host = true;
            TARNWELL_FUZZ_CHECK(host);
        }
    } else if (!o.threw) {
        // Not ready and no fault: the head's end has not arrived yet.
        TARNWELL_FUZZ_CHECK(end == std::string_view::npos);
        TARNWELL_FUZZ_CHECK(o.consumed == head.size());
    }
    if (o.threw) TARNWELL_FUZZ_CHECK(o.status != 431);
}

// A fuzz input for the cut-anywhere targets: a cut plan, then the head.
// Byte 0: low four bits, the number of plan bytes that follow (0: one byte
// per call); bits 4 to 6, a shift applied to every plan byte, so chunks run
// from 0 (an empty call) to 255 << 7 bytes.
struct cut_input {
    std::vector<std::size_t> plan;
    std::string_view head;
};

inline cut_input split_input(std::uint8_t const* data, std::size_t size) {
    cut_input in;
    if (size == 0) return in;
    std::size_t const count = std::min<std::size_t>(data[0] & 0x0f, size - 1);
    unsigned const shift = (data[0] >> 4) & 0x07;
    std::size_t total = 0;
    for (std::size_t i = 1; i <= count; ++i) {
        in.plan.push_back(static_cast<std::size_t>(data[i]) << shift);
        total += in.plan.back();
    }
    // A plan of only empty calls would never get through the head.
    if (total == 0) in.plan.assign(1, 1);
    in.head = std::string_view(reinterpret_cast<char const*>(data) + 1 + count, size - 1 - count);
    return in;
}

// The cut-anywhere property for one path: fed whole and fed cut, the same
// bytes give the same result, and the head ends where its bytes say.
inline void check_cut_anywhere(path p, std::uint8_t const* data, std::size_t size) {
    cut_input const in = split_input(data, size);
    outcome const whole = feed(p, in.head, {});
    outcome const cut = feed(p, in.head, in.plan);
    if (in.head.size() > http::max_header_size) {
        // One call over the limit is refused whole.
        TARNWELL_FUZZ_CHECK(whole.threw && whole.status == 431);
        return;
    }
    check_against_head(p, in.head, whole);
    check_against_head(p, in.head, cut);
    TARNWELL_FUZZ_SAME(whole, cut, same_result);
    if (!cut.threw) TARNWELL_FUZZ_CHECK(cut.consumed == whole.consumed);
}

} // namespace tarnwell_fuzz

#endif
