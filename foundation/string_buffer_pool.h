// StringBufferPool: recycles StringBuffer objects, first in first out. A buffer handed back is
// disposed at once (its block returns to the shared character pool) and kept for reuse while
// fewer than MaxPoolSize are idle. Ownership moves with the unique_ptr, so a buffer cannot be
// handed back twice. Not thread-safe: main thread only, like the shared character pool.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/string_buffer.h"

namespace corvane::foundation {

class StringBufferPool {
 public:
  static constexpr std::int32_t MaxPoolSize = 32;

  StringBufferPool() = delete;

  // The oldest idle buffer with a fresh block, or a new buffer. Raises InvalidOperationException
  // "CharBufferPool exhausted" when no block is free (the idle buffer it took is dropped).
  static std::unique_ptr<StringBuffer> Get();
  // Null is ignored.
  static void Return(std::unique_ptr<StringBuffer> buffer);

  // Idle buffers held; for tests.
  static std::int32_t IdleCount() noexcept;
};

}  // namespace corvane::foundation
