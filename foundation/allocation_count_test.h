// The foundation test program replaces the global operator new with a counting one, so tests can
// show that an operation allocates nothing.
#pragma once

namespace corvane::foundation {

// Allocations through operator new so far, on every thread.
long AllocationCount() noexcept;

}  // namespace corvane::foundation
