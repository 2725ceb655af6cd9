/*
 * Counts calls of the replaced operator new in one atomic and serves them from malloc.
 */
#include "testing/allocation_count/allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
void* CountedAllocation(std::size_t size) {
  ++allocations;
  // malloc(0) may return null, which would pass for exhausted memory, so size 0 asks for one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return CountedAllocation(size); }
void* operator new[](std::size_t size) { return CountedAllocation(size); }
// Replaced together with new: memory from malloc must go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace corvane::testing {
long AllocationCount() noexcept { return allocations.load(); }
}  // namespace corvane::testing
