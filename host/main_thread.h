// The main thread: the thread that runs the frames (the thread that loaded the library unless
// another is bound), and the debug-build check of operations only it may do. Such an operation
// called from another thread would race with the frame that walks the same state unlocked, so
// debug builds end the process at the call with a line naming it.
// Threading: any thread.
#pragma once

namespace corvane::host {

// The calling thread becomes the main thread.
void BindMainThread() noexcept;
bool IsMainThread() noexcept;

// Writes "Main-thread-only operation called from another thread: <operation>" to stderr and
// aborts.
[[noreturn]] void FailOffMainThread(const char* operation) noexcept;

// Debug builds: FailOffMainThread unless on the main thread. Release builds: nothing.
inline void CheckMainThread([[maybe_unused]] const char* operation) noexcept {
#ifndef NDEBUG
  if (!IsMainThread()) FailOffMainThread(operation);
#endif
}

}  // namespace corvane::host
