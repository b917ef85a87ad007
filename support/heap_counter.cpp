/*
 * Routes the replaced global new and delete through one malloc and free pair, which keeps the
 * thread-local tallies that the query functions return.
 */
#include <support/heap_counter.hpp>

#include <cstddef>
#include <cstdlib>
#include <new>

// Built twice, by support/CMakeLists.txt: with TARNWELL_COUNT_LIVE_BYTES for
// tarnwell_heap_counter, without it for tarnwell_allocation_counter.
#if TARNWELL_COUNT_LIVE_BYTES
#include <malloc.h>
#endif

namespace {
thread_local std::uint64_t allocation_count = 0;
#if TARNWELL_COUNT_LIVE_BYTES
// Signed, since a thread that frees blocks another one allocated can go below zero.
thread_local std::int64_t live = 0;
#endif

void* allocate(std::size_t size) {
    // malloc(0) may return null, which the next line would take for exhaustion.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    ++allocation_count;
#if TARNWELL_COUNT_LIVE_BYTES
    live += static_cast<std::int64_t>(malloc_usable_size(p));
#endif
    return p;
}

void release(void* p) noexcept {
#if TARNWELL_COUNT_LIVE_BYTES
    // Has to come before the free, while the block can still be measured; allocate adds the same
    // measure, so a pair cancels out.
    if (p != nullptr) live -= static_cast<std::int64_t>(malloc_usable_size(p));
#endif
    std::free(p);
}
} // namespace

std::uint64_t tarnwell_support::allocations_now() noexcept { return allocation_count; }

#if TARNWELL_COUNT_LIVE_BYTES
tarnwell_support::heap_use tarnwell_support::heap_now() noexcept { return {allocation_count, live}; }
#endif

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size goes unused, as a block's usable bytes can exceed it.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
