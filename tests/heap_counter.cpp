/*
 * Replaces the global operator new and delete with counting wrappers over malloc and free, and
 * heap_now reports the totals.
 */
#include "heap_counter.hpp"

#include <malloc.h>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> allocation_count{0};
std::atomic<std::int64_t> live{0};

void* allocate(std::size_t size) {
    // malloc(0) may return null, which the next line would take for exhaustion.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    // Measured before free, and by malloc_usable_size as in allocate, so a block subtracts what it
    // added.
    live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
} // namespace

tarnwell_test::heap_use tarnwell_test::heap_now() noexcept {
    // Two separate loads: another thread may allocate between them.
    return {allocation_count.load(std::memory_order_relaxed), live.load(std::memory_order_relaxed)};
}

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
