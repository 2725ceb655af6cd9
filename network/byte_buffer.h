// ByteBuffer: the networking library's one growable byte container, and the process-wide pool
// that hands buffers out and takes them back. Every integer is big-endian.
//
// Two modes, by convention only: writing (the cursor is the end of what was written; the count
// is left alone) and reading (the cursor is the next byte, the count the end of the data); Flip
// turns the first into the second. A buffer handed to a transport carries its bytes in
// [0, Count()); a receive fills [0, n) with count n and cursor 0.
//
// Every read, write, copy and growth checks its indexes: nothing outside the array is ever
// touched. Fixed-size reads and writes outside the array raise IndexOutOfRangeException; bad
// copy arguments raise the argument errors named below; growth past the largest array raises
// OverflowException.
//
// Threading: a buffer has no lock and one owner at a time. The pool is safe from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "network/pool_object.h"

namespace corvane::network {

class ByteBuffer : public IPoolObject {
 public:
  static constexpr std::int32_t DefaultCapacity = 1024;
  // The largest array a buffer grows to.
  static constexpr std::int64_t MaxCapacity = 0x7FFFFFC7;

  ByteBuffer();
  // ArgumentOutOfRangeException when negative.
  explicit ByteBuffer(std::int32_t initial_capacity);

  // The pool. The first AllocByteBuffer fixes the length of every buffer the pool ever makes;
  // later lengths are ignored, and a recycled buffer keeps the capacity it grew to. The buffer
  // comes cleared. ReBackBuffer clears it and queues it; a buffer already given back raises
  // InvalidOperationException.
  static ByteBuffer* AllocByteBuffer(std::int32_t length);
  static void ReBackBuffer(ByteBuffer* buffer);
  // Forgets the pool's length and drops its idle buffers (tests only: no buffer may be in use
  // by another thread).
  static void ResetPoolForTest();

  // The array itself. The writable view counts as touching every byte.
  std::span<std::uint8_t> Buffer() noexcept {
    dirty_ = buffer_.size();
    return buffer_;
  }
  std::span<const std::uint8_t> Buffer() const noexcept { return buffer_; }
  std::int32_t Count() const noexcept { return count_; }
  std::int32_t Remaining() const noexcept;
  bool HasRemaining() const noexcept { return Remaining() > 0; }
  // The cursor.
  std::int32_t Position() const noexcept { return position_; }
  void Position(std::int32_t pos) noexcept { position_ = pos; }

  // Appends bytes [offset, offset + len) of `array` at the cursor, growing as needed; nothing
  // when len <= 0. ArgumentNullException for a null array, ArgumentOutOfRangeException for a
  // negative offset, ArgumentException when the range passes the array's end.
  void WriteData(std::span<const std::uint8_t> array, std::int32_t offset, std::int32_t len);
  // Appends the other buffer's [0, Count()), whatever its cursor.
  void WriteData(const ByteBuffer& byte_buffer);
  // Copies `length` bytes of native memory to [0, length) without growing and without moving
  // the cursor or the count (FlipRealLen makes them readable). ArgumentOutOfRangeException when
  // the array is shorter or the length negative; ArgumentNullException for null memory.
  void WriteData(const void* native, std::int32_t length);
  // Prepends bytes [offset, offset + len) of `data`, moving what was written behind them.
  void WriteData2Head(std::span<const std::uint8_t> data, std::int32_t offset, std::int32_t len);
  void WriteInt2Head(std::int32_t v);
  // Fixed-size writes at the cursor; they do not grow the array.
  void WriteByte(std::uint8_t v);
  void WriteShort(std::int16_t v);
  void WriteInt(std::int32_t v);
  void WriteLong(std::int64_t v);
  // Makes room for cursor + len bytes; writes nothing.
  void CheckAndAdd(std::int32_t len);

  // Fixed-size reads at the cursor, bounded by the array (not by the count).
  std::uint8_t ReadByte();
  std::int16_t ReadShort();
  // 31 bits: never negative.
  std::int32_t ReadInt();
  // 63 bits: never negative.
  std::int64_t ReadLong();
  // Copies the next `len` bytes to [offset, offset + len) of `buffer_bytes` and advances the
  // cursor. False, reading nothing, when len <= 0 or fewer than len bytes remain.
  // ArgumentException "bufferBytes can not be null" for a null array and "bufferBytes length {}
  // less than len {}" for a short one (offset not counted); ArgumentException when offset + len
  // passes its end, ArgumentOutOfRangeException for a negative offset.
  bool ReadData(std::span<std::uint8_t> buffer_bytes, std::int32_t offset, std::int32_t len);

  // count = cursor, cursor = 0.
  void Flip() noexcept;
  // count = real_len, cursor = 0.
  void FlipRealLen(std::int32_t real_len) noexcept;
  // Drops the bytes before the cursor: they are zeroed, [cursor, count) moves to the start,
  // count becomes count - cursor and the cursor 0.
  void FlipRead();
  // Zeroes the array; count and cursor 0; the capacity stays.
  void ClearBuff() noexcept;
  void Release() override { ClearBuff(); }
  ByteBuffer* AsByteBuffer() noexcept final { return this; }
  // A whole length-prefixed frame starts at the cursor: at least 4 bytes remain and the 31-bit
  // prefix there is at most Remaining() - 4.
  bool CanParse() const;
  // Count() >= 4 and the 31-bit value at the cursor >= need_len.
  bool CheckLen(std::int32_t need_len) const;

 private:
  // The growth rule: room for cursor + len bytes. A larger array of 2048 * (need / 1024 + 1)
  // bytes receives the whole old array at `start_offset`; the old array moves to `old`, so a
  // source that pointed into it stays valid until the caller is done. True when it grew.
  bool CheckArrayBackward(std::int64_t len, std::int64_t start_offset,
                          std::vector<std::uint8_t>& old);
  void CheckWritable(std::int32_t width) const;
  void CheckReadable(std::int32_t width) const;
  void CheckCursorInside() const;
  void Touch(std::size_t end) noexcept {
    if (end > dirty_) dirty_ = end;
  }

  friend struct NetConfig;

  std::vector<std::uint8_t> buffer_;
  // Set once a connection has taken this buffer as its receive buffer.
  std::atomic<bool> receive_claimed_{false};
  std::int32_t count_ = 0;
  std::int32_t position_ = 0;
  // Bytes [dirty_, size) are known to be zero, so clearing costs what was used, not capacity.
  std::size_t dirty_ = 0;
};

}  // namespace corvane::network
