// The ui_text test program replaces the global operator new with a counting one, so tests can
// show that an update allocates nothing.
#pragma once

namespace corvane::ui::text {

// Allocations through operator new so far, on every thread.
long AllocationCount() noexcept;

}  // namespace corvane::ui::text
