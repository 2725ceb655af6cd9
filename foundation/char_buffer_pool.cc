/*
 * Hands out fixed blocks of one zeroed array through a stack of free start indices, with a rented
 * flag per block. Rent pops an index and sets the flag; Return checks the index, clears the flag,
 * zeros the block and pushes the index back. A start index is thus either on the stack or flagged
 * as rented, never both.
 */
#include "foundation/char_buffer_pool.h"

#include <algorithm>
#include <limits>
#include <string>

#include "host/errors.h"

namespace corvane::foundation {

namespace {
std::int32_t CheckedLength(std::int32_t block_size, std::int32_t block_count) {
  if (block_size <= 0) throw host::ArgumentException("blockSize");
  if (block_count <= 0) throw host::ArgumentException("blockCount");
  // Dividing avoids the overflow that multiplying first would cause, and block_count is known to
  // be above 0 here. For 65536 x 65536 the limit is 32767, so the size is refused.
  if (block_size > std::numeric_limits<std::int32_t>::max() / block_count)
    throw host::ArgumentOutOfRangeException("blockCount",
                                            "blockSize * blockCount exceeds the largest array.");
  return block_size * block_count;
}
}  // namespace

// buffer_ is declared first and so initialised first: the sizes are checked before rented_ is
// sized with the count.
CharBufferPool::CharBufferPool(std::int32_t block_size, std::int32_t block_count)
    : buffer_(std::make_unique<char16_t[]>(CheckedLength(block_size, block_count))),
      rented_(block_count, false),
      block_size_(block_size),
      block_count_(block_count) {
  // The stack never holds more than block_count entries, so later pushes in Return do not
  // allocate.
  available_.reserve(block_count);
  // Pushed from the last block down, so the first Rent hands out index 0.
  for (std::int32_t i = block_count - 1; i >= 0; --i) available_.push_back(i * block_size);
}

CharBufferPool::~CharBufferPool() { Dispose(); }

CharBufferPool& CharBufferPool::Shared() {
  // Never destroyed: buffers may still give their blocks back while the process exits.
  static CharBufferPool* const shared = new CharBufferPool(64, 1024);
  return *shared;
}

std::span<const char16_t> CharBufferPool::RawBuffer() const noexcept {
  return {buffer_.get(), static_cast<std::size_t>(block_size_) * block_count_};
}

bool CharBufferPool::Rent(char16_t*& pointer, std::int32_t& start_index) noexcept {
  if (available_.empty()) {
    pointer = nullptr;
    start_index = -1;
    return false;
  }
  start_index = available_.back();
  available_.pop_back();
  rented_[start_index / block_size_] = true;
  pointer = buffer_.get() + start_index;
  return true;
}

void CharBufferPool::Return(std::int32_t start_index) {
  // The product cannot overflow, as the constructor has checked it.
  if (start_index < 0 || start_index >= block_size_ * block_count_)
    throw host::ArgumentOutOfRangeException("startIndex");
  if (start_index % block_size_ != 0)
    throw host::ArgumentException(
        "Index " + std::to_string(start_index) + " does not start a block.", "startIndex");
  const std::int32_t block = start_index / block_size_;
  // Without this check a second return would push the index twice, and two later renters would
  // share one block.
  if (!rented_[block])
    throw host::InvalidOperationException("CharBufferPool block at index " +
                                          std::to_string(start_index) +
                                          " is not rented; it was returned twice.");
  rented_[block] = false;
  std::fill_n(buffer_.get() + start_index, block_size_, u'\0');
  available_.push_back(start_index);
}

}  // namespace corvane::foundation
