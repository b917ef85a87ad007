#ifndef TARNWELL_SUPPORT_BODY_EXCHANGE_HPP
#define TARNWELL_SUPPORT_BODY_EXCHANGE_HPP

// One request through the three steps a server takes: `request::consume`
// (behind `leading_empty_lines`) until the head is ready, `frame`, then `body` until done, with the bytes
// cut into chunks as reads would bring them (each in a heap block of exactly
// its size). And the smuggling corpus of tests/data/smuggling/, read from
// its files. No test framework here: the tests, the fuzzers and the server's
// checks can all use it.

#include <tarnwell/http/body.hpp>
#include <tarnwell/http/exception.hpp>
#include <tarnwell/http/framing.hpp>
#include <tarnwell/http/leading_empty_lines.hpp>
#include <tarnwell/http/request.hpp>

#include <dirent.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell_support {

struct exchange_outcome {
    int status = 0;       // the status thrown, 0 when the request was taken whole, -1 when it is incomplete
    std::string message;  // the exception's message
    std::string payload;  // the body's payload, as far as it was delivered
    std::size_t used = 0; // bytes of head and body, once taken whole
};

/// The largest read `exchange` makes, as the example server's: `consume`
/// refuses a read that would pass its 16000-byte limit.
constexpr std::size_t read_size = 4096;

/// Feeds `bytes` as reads would bring them, chunks of the sizes in `plan`
/// used in turn and cycled, none over `read_size` (empty plan: reads of
/// `read_size`), to `consume` with the empty lines before the request line
/// skipped, then `frame`
/// with `max_body_size`, then the body decoder, exactly as a server does:
/// what a chunk holds past the head goes to the decoder.
inline exchange_outcome exchange(std::string_view bytes, std::vector<std::size_t> const& plan,
                                 std::uint64_t max_body_size) {
    namespace parser = tarnwell::http::parser;
    exchange_outcome o;
    parser::request head;
    parser::leading_empty_lines empty_lines;
    parser::body body;
    bool framed = false;
    std::size_t offset = 0, turn = 0;
    try {
        while (offset < bytes.size()) {
            std::size_t const want =
                plan.empty() ? read_size : std::max<std::size_t>(plan[turn++ % plan.size()], 1);
            std::size_t const size = std::min({want, read_size, bytes.size() - offset});
            std::unique_ptr<char[]> block(new char[size]);
            std::copy_n(bytes.data() + offset, size, block.get());
            offset += size;
            std::size_t at = 0;
            if (!head.ready()) {
                at = empty_lines.consume(head, block.get(), size);
                o.used += at;
                if (!head.ready()) continue;
            }
            if (!framed) {
                body.start(parser::frame(head, max_body_size));
                framed = true;
            }
            o.used += body.consume(block.get() + at, size - at,
                                   [&o](std::string_view v) { o.payload.append(v.data(), v.size()); });
            if (body.done()) return o;
        }
        if (framed && body.done()) return o;
        o.status = -1;
    } catch (tarnwell::http::exception const& e) {
        o.status = static_cast<int>(e.status);
        o.message = e.message;
    }
    return o;
}

/// One file of the smuggling corpus.
struct smuggling_case {
    std::string name;    // the file name without ".http"
    int status = 0;      // the status expected, 0 for "ok"
    std::string payload; // the payload expected when ok
    std::string request; // every byte after the first line's LF
};

/// Reads the first line, "expect <status>" or "expect ok[ <payload>]".
/// Returns false for a file that does not start so.
inline bool parse_smuggling_case(std::string name, std::string const& file, smuggling_case& out) {
    auto const lf = file.find('\n');
    if (lf == std::string::npos || file.compare(0, 7, "expect ") != 0) return false;
    std::string const what = file.substr(7, lf - 7);
    out.name = std::move(name);
    out.request = file.substr(lf + 1);
    if (what == "ok" || what.compare(0, 3, "ok ") == 0) {
        out.status = 0;
        out.payload = what.size() > 3 ? what.substr(3) : std::string();
        return true;
    }
    if (what.size() != 3 ||
        !std::all_of(what.begin(), what.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    out.status = std::stoi(what);
    return true;
}

/// Every `<name>.http` of `dir`, by name; a file that does not parse comes
/// back with status -1, so a caller can fail on it.
inline std::vector<smuggling_case> load_smuggling_cases(std::string const& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* entry = ::readdir(d)) {
            std::string const file = entry->d_name;
            if (file.size() > 5 && file.compare(file.size() - 5, 5, ".http") == 0) names.push_back(file);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<smuggling_case> cases;
    for (auto const& file : names) {
        std::ifstream in(dir + "/" + file, std::ios::binary);
        std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        smuggling_case c;
        if (!parse_smuggling_case(file.substr(0, file.size() - 5), text, c)) {
            c.name = file;
            c.status = -1;
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

} // namespace tarnwell_support

#endif
