/*
 * Backs the global operator new and delete with malloc and free, bumping a plain counter on each
 * request that allocations() reads back.
 */
#include "alloc_counter.hpp"

#include <cstdlib>
#include <new>

namespace {
std::uint64_t allocation_count = 0; // the benchmarks run on one thread
}

std::uint64_t allocations() noexcept { return allocation_count; }

void* operator new(std::size_t size) {
    ++allocation_count;
    // malloc(0) may return null, which would end in bad_alloc, so a zero size asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

// Counted once, in the scalar form it forwards to.
void* operator new[](std::size_t size) { return operator new(size); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
