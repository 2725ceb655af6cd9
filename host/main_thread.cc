#include "host/main_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace corvane::host {
namespace {

std::atomic<std::thread::id>& MainThread() {
  // Never destroyed: any thread may ask while the process exits.
  static std::atomic<std::thread::id>& id =
      *new std::atomic<std::thread::id>(std::this_thread::get_id());
  return id;
}

// The library's loader is the main thread until told otherwise.
[[maybe_unused]] const bool kBoundAtLoad = (MainThread(), true);

}  // namespace

void BindMainThread() noexcept { MainThread().store(std::this_thread::get_id()); }

bool IsMainThread() noexcept { return MainThread().load() == std::this_thread::get_id(); }

void FailOffMainThread(const char* operation) noexcept {
  std::fprintf(stderr, "Main-thread-only operation called from another thread: %s\n", operation);
  std::fflush(stderr);
  std::abort();
}

}  // namespace corvane::host
