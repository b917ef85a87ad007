#ifndef TARNWELL_TESTS_HEAP_COUNTER_HPP
#define TARNWELL_TESTS_HEAP_COUNTER_HPP

// Heap use through the global operator new of the program that links
// heap_counter.cpp: how many blocks were allocated, and how many bytes are
// live. Only test programs that measure retention link it.

#include <cstddef>
#include <cstdint>

namespace tarnwell_test {

struct heap_use {
    std::uint64_t allocations; // blocks allocated so far
    std::int64_t live_bytes;   // usable bytes of the blocks not yet freed
};

heap_use heap_now() noexcept;

} // namespace tarnwell_test

#endif
