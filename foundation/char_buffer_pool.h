// CharBufferPool: one array of UTF-16 code units cut into equal blocks that are rented and
// returned by start index. The array is allocated once and never moves, so a pointer or an index
// into it stays valid for the pool's life; readers take text in place from it.
// Not thread-safe: one pool belongs to one thread (the main thread for `Shared`).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvane::foundation {

class CharBufferPool {
 public:
  // Raises ArgumentException "blockSize" or "blockCount" for a value of 0 or less.
  CharBufferPool(std::int32_t block_size, std::int32_t block_count);
  ~CharBufferPool();
  CharBufferPool(const CharBufferPool&) = delete;
  CharBufferPool& operator=(const CharBufferPool&) = delete;

  // The process-wide pool of 1024 blocks of 64 characters, created on first use, never destroyed.
  static CharBufferPool& Shared();

  std::int32_t BlockSize() const noexcept { return block_size_; }
  // The whole array, not a copy.
  std::span<const char16_t> RawBuffer() const noexcept;

  // Pops a free block: the lowest first in a fresh pool, afterwards the most recently returned.
  // When none is free gives a null pointer and -1 and returns false.
  bool Rent(char16_t*& pointer, std::int32_t& start_index) noexcept;
  // Zeros the block and makes it free again. Raises ArgumentOutOfRangeException ("startIndex")
  // outside the array, ArgumentException for an index that does not start a block and
  // InvalidOperationException for a block that is not rented (given back twice), since zeroing
  // it would wipe the text of whoever rents it next.
  void Return(std::int32_t start_index);

  // Marks the pool disposed. The array itself lives until the pool is destroyed, so pointers
  // handed out never dangle.
  void Dispose() noexcept { disposed_ = true; }

 private:
  std::unique_ptr<char16_t[]> buffer_;
  std::vector<std::int32_t> available_;
  std::vector<bool> rented_;
  std::int32_t block_size_;
  std::int32_t block_count_;
  bool disposed_ = false;
};

}  // namespace corvane::foundation
