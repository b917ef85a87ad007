#ifndef TARNWELL_SUPPORT_HEAP_COUNTER_HPP
#define TARNWELL_SUPPORT_HEAP_COUNTER_HPP

// Heap use through the global operator new. heap_counter.cpp replaces
// operator new and delete for the whole program it is linked into, so only
// programs that count link it, through one of two CMake targets:
//  - tarnwell_heap_counter: allocations and live bytes, for tests of what an
//    object keeps;
//  - tarnwell_allocation_counter: allocations only, for benchmarks, whose
//    timings must not pay for sizing every block (malloc_usable_size on each
//    allocation and release costs a few nanoseconds a pair, which is tens of
//    nanoseconds on a parse that allocates twenty times).
// Calling what the linked target does not count fails at link time.
//
// The counts are the calling thread's, so a benchmark or a test reads its own
// work and nothing another thread does, and counting costs no atomic
// operation on the allocation path being measured.

#include <cstdint>

namespace tarnwell_support {

// Blocks this thread allocated so far (either target).
std::uint64_t allocations_now() noexcept;

struct heap_use {
    std::uint64_t allocations; // blocks this thread allocated so far
    std::int64_t live_bytes;   // usable bytes of the blocks it allocated, less those it freed
};

// Both counts (tarnwell_heap_counter only).
heap_use heap_now() noexcept;

} // namespace tarnwell_support

#endif
