// A counting replacement of the global operator new, linked only into the test and benchmark
// programs that show an operation allocates nothing (corvane_allocation_count).
#pragma once

namespace corvane::testing {

// Allocations through operator new so far, on every thread.
long AllocationCount() noexcept;

}  // namespace corvane::testing
