// The incremental path against any bytes cut in any way: the result of
// feeding them cut equals the result of feeding them whole, the head ends
// at the empty line's LF, and every fault is one the path documents. And the
// same bytes cut the same way behind `leading_empty_lines`: exactly what
// `consume` gives the bytes without their leading CR LF pairs, fed whole,
// with the skipped bytes counted.

#include "fuzz_support.hpp"

#include <tarnwell/http/leading_empty_lines.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace tarnwell_fuzz;

struct skipped_outcome {
    bool ready = false, threw = false;
    std::string error;
    std::size_t consumed = 0;
    std::string method, uri;
};

void check_behind_empty_lines(cut_input const& in) {
    std::size_t pairs = 0;
    while (in.head.size() - pairs >= 2 && in.head[pairs] == '\r' && in.head[pairs + 1] == '\n') pairs += 2;
    std::string_view const rest = in.head.substr(pairs);
    if (rest.size() > http::max_header_size) return; // one whole call would be refused, cut ones need not
    // A lone CR at the end may still become an empty line.
    bool const held = rest == "\r";

    skipped_outcome expected;
    http::parser::request whole;
    try {
        std::unique_ptr<char[]> block(new char[rest.size() + 1]);
        std::copy(rest.begin(), rest.end(), block.get());
        expected.consumed = held ? 1 : whole.consume(block.get(), rest.size());
        expected.ready = whole.ready();
    } catch (http::exception const& e) {
        expected.threw = true;
        expected.error = e.message;
    }

    skipped_outcome got;
    http::parser::request cut;
    http::parser::leading_empty_lines lines;
    try {
        for (std::string_view chunk : cut_by_plan(in.head, in.plan)) {
            if (cut.ready()) break;
            std::unique_ptr<char[]> block(new char[chunk.size() + 1]);
            std::copy(chunk.begin(), chunk.end(), block.get());
            std::size_t const n = lines.consume(cut, block.get(), chunk.size());
            TARNWELL_FUZZ_CHECK(n <= chunk.size());
            got.consumed += n;
        }
        got.ready = cut.ready();
    } catch (http::exception const& e) {
        got.threw = true;
        got.error = e.message;
    }
    TARNWELL_FUZZ_CHECK(got.threw == expected.threw && got.error == expected.error);
    TARNWELL_FUZZ_CHECK(got.ready == expected.ready);
    if (got.threw) return;
    if (got.ready) {
        TARNWELL_FUZZ_CHECK(got.consumed == pairs + expected.consumed);
        TARNWELL_FUZZ_CHECK(cut.get_method() == whole.get_method() && cut.get_uri() == whole.get_uri() &&
                            cut.get_headers() == whole.get_headers());
    } else {
        TARNWELL_FUZZ_CHECK(got.consumed == in.head.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    check_cut_anywhere(path::consume, data, size);
    cut_input const in = split_input(data, size);
    check_behind_empty_lines(in);
    return 0;
}
