#ifndef TARNWELL_BENCH_ALLOC_COUNTER_HPP
#define TARNWELL_BENCH_ALLOC_COUNTER_HPP

#include <cstdint>

// Heap allocations made through the global operator new since the program
// started. Linking alloc_counter.cpp replaces operator new for the whole
// program, so only benchmark programs link it.
std::uint64_t allocations() noexcept;

#endif
