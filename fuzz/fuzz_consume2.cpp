// The whole-head path against any bytes cut in any way: the result of
// feeding them cut equals the result of feeding them whole, the head ends
// at the LF of CR LF CR LF, and every fault is one the path documents.

#include "fuzz_support.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    tarnwell_fuzz::check_cut_anywhere(tarnwell_fuzz::path::consume2, data, size);
    return 0;
}
