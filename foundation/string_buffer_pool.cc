/*
 * Keeps disposed StringBuffer objects in one ring: Return adds at the tail, and Get takes from the
 * head and rents the buffer a new block.
 */
#include "foundation/string_buffer_pool.h"

#include <array>

namespace corvane::foundation {

namespace {
// A fixed ring: recycling never allocates.
struct Idle {
  std::array<std::unique_ptr<StringBuffer>, StringBufferPool::MaxPoolSize> ring;
  std::int32_t head = 0;
  std::int32_t count = 0;
};

Idle& State() {
  static Idle idle;
  return idle;
}
}  // namespace

std::unique_ptr<StringBuffer> StringBufferPool::Get() {
  Idle& idle = State();
  if (idle.count == 0) return std::make_unique<StringBuffer>();
  std::unique_ptr<StringBuffer> buffer = std::move(idle.ring[idle.head]);
  // The ring is updated before Initialize, which can throw, so head and count stay right even
  // then.
  idle.head = (idle.head + 1) % MaxPoolSize;
  --idle.count;
  buffer->Initialize();
  return buffer;
}

void StringBufferPool::Return(std::unique_ptr<StringBuffer> buffer) {
  if (!buffer) return;
  buffer->Dispose();
  Idle& idle = State();
  if (idle.count >= MaxPoolSize) return;
  // Wraps round the end: head 30 with 5 idle gives slot 35 % 32 = 3.
  idle.ring[(idle.head + idle.count) % MaxPoolSize] = std::move(buffer);
  ++idle.count;
}

std::int32_t StringBufferPool::IdleCount() noexcept { return State().count; }

}  // namespace corvane::foundation
