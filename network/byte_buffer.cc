/*
 * Keeps one byte vector with a cursor, a count and a mark below which bytes may be nonzero, and
 * recycles such buffers through a shared pool. Appending and prepending go through
 * CheckArrayBackward, which swaps in a larger array when needed; fixed-size accesses only check
 * bounds. The write methods raise the mark through Touch and ClearBuff zeroes up to it, so a new
 * write path that skipped Touch would hand old bytes to the buffer's next user. A caller writes,
 * calls Flip, reads, and may call FlipRead to keep an unread tail.
 */
#include "network/byte_buffer.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "host/errors.h"
#include "network/errors.h"
#include "network/net_work_pool.h"

namespace corvane::network {
namespace {

// The factory reads the length at the moment it makes a buffer, so the length must be set before
// the pool is asked for one.
struct PoolState {
  std::atomic<std::int32_t> length{-1};  // fixed by the first AllocByteBuffer
  NetWorkPool<ByteBuffer> pool{[this] { return new ByteBuffer(length.load()); }};
};

PoolState& ThePool() {
  // Held by reference to a heap object that is not deleted, so no destructor runs at exit while
  // another thread may still give a buffer back.
  static PoolState& state = *new PoolState;  // reached from any thread until the process ends
  return state;
}

void CheckSource(std::span<const std::uint8_t> array, std::int32_t offset, std::int32_t len) {
  // A span has no null of its own; no data together with no length stands for a null array.
  if (array.data() == nullptr && array.empty()) throw host::ArgumentNullException("array");
  if (offset < 0) throw host::ArgumentOutOfRangeException("offset");
  // Summed in 64 bits: offset 1 with len 2147483647 would overflow an int and could pass the test.
  if (static_cast<std::int64_t>(offset) + len > static_cast<std::int64_t>(array.size())) {
    throw host::ArgumentException(
        "Offset and length were out of bounds for the array or count is greater than the "
        "number of elements from index to the end of the source collection.");
  }
}

std::uint32_t LoadBigEndian32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

ByteBuffer::ByteBuffer() : ByteBuffer(DefaultCapacity) {}

ByteBuffer::ByteBuffer(std::int32_t initial_capacity) {
  if (initial_capacity < 0) throw host::ArgumentOutOfRangeException("initialCapacity");
  buffer_.assign(static_cast<std::size_t>(initial_capacity), 0);
}

ByteBuffer* ByteBuffer::AllocByteBuffer(std::int32_t length) {
  if (length < 0) throw host::ArgumentOutOfRangeException("length");
  PoolState& state = ThePool();
  std::int32_t unset = -1;
  // Succeeds only while the length is still -1. After a first call with 64, a call with 1024
  // leaves 64 in place.
  state.length.compare_exchange_strong(unset, length);
  ByteBuffer* buffer = state.pool.Acquire();
  buffer->ClearBuff();
  return buffer;
}

void ByteBuffer::ReBackBuffer(ByteBuffer* buffer) { ThePool().pool.Release(buffer); }

void ByteBuffer::ResetPoolForTest() {
  // Acquire is called only while idle buffers are counted, so the loop drains the pool instead of
  // making new ones.
  PoolState& state = ThePool();
  while (state.pool.Count() > 0) delete state.pool.Acquire();
  state.length.store(-1);
}

std::int32_t ByteBuffer::Remaining() const noexcept {
  // Position accepts any int, so the difference may not fit one: count 0 with the cursor at
  // INT32_MIN gives 2147483648, clamped to 2147483647. A cursor past the count gives a negative
  // result.
  const std::int64_t remaining = std::int64_t{count_} - position_;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(remaining, INT32_MIN, INT32_MAX));
}

// A cursor equal to the array's size passes: it stands just behind the last byte.
void ByteBuffer::CheckCursorInside() const {
  if (position_ < 0 || static_cast<std::size_t>(position_) > buffer_.size()) {
    throw IndexOutOfRangeException();
  }
}

void ByteBuffer::CheckWritable(std::int32_t width) const {
  if (position_ < 0 ||
      static_cast<std::int64_t>(position_) + width > static_cast<std::int64_t>(buffer_.size())) {
    throw IndexOutOfRangeException();
  }
}

// Shares the write bound, so the count plays no part: a read past it returns what the array holds
// there.
void ByteBuffer::CheckReadable(std::int32_t width) const { CheckWritable(width); }

// Callers reject a negative cursor first, since a small need would pass the test below. With the
// cursor at 1000 and len 1048, need is 2048 and the new size 2048 * (2 + 1) = 6144.
bool ByteBuffer::CheckArrayBackward(std::int64_t len, std::int64_t start_offset,
                                    std::vector<std::uint8_t>& old) {
  const std::int64_t need = std::int64_t{position_} + len;
  if (need <= static_cast<std::int64_t>(buffer_.size())) return false;
  const std::int64_t size = 2048 * (need / 1024 + 1);
  // Thrown before any field changes, so the buffer stays usable. As the size is about twice the
  // need, a need of 1073740800 is already refused: it would take 2147483648 bytes.
  if (size > MaxCapacity) {
    throw host::OverflowException(
        fmt::format("ByteBuffer cannot grow to {} bytes (at most {})", size, MaxCapacity));
  }
  std::vector<std::uint8_t> grown(static_cast<std::size_t>(size));
  if (!buffer_.empty()) {
    // Fits without a check: the old size is below need, start_offset is 0 or len and so at most
    // need, and the new size is more than twice need.
    std::memcpy(grown.data() + start_offset, buffer_.data(), buffer_.size());
  }
  // The new array starts zeroed, so the mark only shifts with the bytes. The gap in front counts
  // as dirty because the caller fills it next.
  const std::size_t dirty = static_cast<std::size_t>(start_offset) + dirty_;
  old = std::move(buffer_);
  buffer_ = std::move(grown);
  dirty_ = dirty;
  return true;
}

void ByteBuffer::WriteData(std::span<const std::uint8_t> array, std::int32_t offset,
                           std::int32_t len) {
  if (len <= 0) return;
  CheckSource(array, offset, len);
  // A cursor past the array's end is allowed, as growth covers it; a negative one would let the
  // copy write in front of the array.
  if (position_ < 0) throw IndexOutOfRangeException();
  std::vector<std::uint8_t> old;  // keeps a source inside the old array alive
  CheckArrayBackward(len, 0, old);
  // memmove, because without growth the source may overlap the target in this same array.
  std::memmove(buffer_.data() + position_, array.data() + offset, static_cast<std::size_t>(len));
  position_ += len;
  Touch(static_cast<std::size_t>(position_));
}

void ByteBuffer::WriteData(const ByteBuffer& byte_buffer) {
  const std::int32_t len = byte_buffer.count_;
  if (len <= 0) return;
  // Passing the buffer itself works: growth parks the old array in the callee's local, and the
  // span still points there. A count larger than the array is refused by CheckSource.
  WriteData(std::span<const std::uint8_t>(byte_buffer.buffer_), 0, len);
}

void ByteBuffer::WriteData(const void* native, std::int32_t length) {
  if (length < 0) throw host::ArgumentOutOfRangeException("length");
  // Tested before the null check, so null memory with length 0 is accepted and does nothing.
  if (length == 0) return;
  if (native == nullptr) throw host::ArgumentNullException("source");
  if (static_cast<std::size_t>(length) > buffer_.size()) {
    throw host::ArgumentOutOfRangeException("length");
  }
  std::memmove(buffer_.data(), native, static_cast<std::size_t>(length));
  Touch(static_cast<std::size_t>(length));
}

void ByteBuffer::WriteData2Head(std::span<const std::uint8_t> data, std::int32_t offset,
                                std::int32_t len) {
  if (len <= 0) return;
  CheckSource(data, offset, len);
  if (position_ < 0) throw IndexOutOfRangeException();
  std::vector<std::uint8_t> old;
  // Growth already places the old array behind the gap. Without growth only the bytes before the
  // cursor shift: with 3 written and len 4, bytes 0 to 2 move to 4 to 6 and the cursor ends at 7.
  if (!CheckArrayBackward(len, len, old)) {
    std::memmove(buffer_.data() + len, buffer_.data(), static_cast<std::size_t>(position_));
  }
  std::memmove(buffer_.data(), data.data() + offset, static_cast<std::size_t>(len));
  position_ += len;
  Touch(static_cast<std::size_t>(position_));
}

// Puts the highest byte first, the order in which CanParse reads a frame's length prefix.
void ByteBuffer::WriteInt2Head(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(u >> 24),
                                 static_cast<std::uint8_t>(u >> 16),
                                 static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
  WriteData2Head(bytes, 0, 4);
}

void ByteBuffer::WriteByte(std::uint8_t v) {
  // Checked before anything changes, so a refused write leaves both bytes and cursor as they were;
  // the wider writes do the same.
  CheckWritable(1);
  buffer_[static_cast<std::size_t>(position_)] = v;
  position_ += 1;
  Touch(static_cast<std::size_t>(position_));
}

void ByteBuffer::WriteShort(std::int16_t v) {
  CheckWritable(2);
  const auto u = static_cast<std::uint16_t>(v);
  std::uint8_t* p = buffer_.data() + position_;
  p[0] = static_cast<std::uint8_t>(u >> 8);
  p[1] = static_cast<std::uint8_t>(u);
  position_ += 2;
  Touch(static_cast<std::size_t>(position_));
}

void ByteBuffer::WriteInt(std::int32_t v) {
  CheckWritable(4);
  const auto u = static_cast<std::uint32_t>(v);
  std::uint8_t* p = buffer_.data() + position_;
  // The shifts run 24, 16, 8, 0, on an unsigned copy so that a negative value splits into its
  // plain bit pattern.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (24 - 8 * i));
  position_ += 4;
  Touch(static_cast<std::size_t>(position_));
}

void ByteBuffer::WriteLong(std::int64_t v) {
  CheckWritable(8);
  const auto u = static_cast<std::uint64_t>(v);
  std::uint8_t* p = buffer_.data() + position_;
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(u >> (56 - 8 * i));
  position_ += 8;
  Touch(static_cast<std::size_t>(position_));
}

// The cursor stays, and a replaced array is freed on return, so pointers taken from Buffer earlier
// do not survive a growth.
void ByteBuffer::CheckAndAdd(std::int32_t len) {
  if (position_ < 0) throw IndexOutOfRangeException();
  std::vector<std::uint8_t> old;
  CheckArrayBackward(len, 0, old);
}

std::uint8_t ByteBuffer::ReadByte() {
  CheckReadable(1);
  return buffer_[static_cast<std::size_t>(position_++)];
}

std::int16_t ByteBuffer::ReadShort() {
  CheckReadable(2);
  const std::uint8_t* p = buffer_.data() + position_;
  position_ += 2;
  // Keeps the sign, unlike ReadInt and ReadLong: 0xFF 0xFE reads as -2.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((p[0] << 8) | p[1]));
}

std::int32_t ByteBuffer::ReadInt() {
  CheckReadable(4);
  const std::uint32_t value = LoadBigEndian32(buffer_.data() + position_);
  position_ += 4;
  // Clearing the top bit means a negative value does not round-trip: -1 is written as four 0xFF
  // bytes and read as 2147483647.
  return static_cast<std::int32_t>(value & 0x7FFFFFFFu);
}

std::int64_t ByteBuffer::ReadLong() {
  CheckReadable(8);
  const std::uint8_t* p = buffer_.data() + position_;
  const std::uint64_t value =
      (std::uint64_t{LoadBigEndian32(p)} << 32) | std::uint64_t{LoadBigEndian32(p + 4)};
  position_ += 8;
  return static_cast<std::int64_t>(value & 0x7FFFFFFFFFFFFFFFull);
}

bool ByteBuffer::ReadData(std::span<std::uint8_t> buffer_bytes, std::int32_t offset,
                          std::int32_t len) {
  if (buffer_bytes.data() == nullptr && buffer_bytes.empty()) {
    throw host::ArgumentException("bufferBytes can not be null");
  }
  if (static_cast<std::int64_t>(buffer_bytes.size()) < len) {
    throw host::ArgumentException(
        fmt::format("bufferBytes length {} less than len {}", buffer_bytes.size(), len));
  }
  // Comes before the offset test, so a zero len returns false even with a negative offset.
  if (len <= 0) return false;
  if (std::int64_t{count_} - position_ < len) return false;
  if (offset < 0) throw host::ArgumentOutOfRangeException("offset");
  if (static_cast<std::int64_t>(offset) + len > static_cast<std::int64_t>(buffer_bytes.size())) {
    throw host::ArgumentException(
        "Offset and length were out of bounds for the array or count is greater than the "
        "number of elements from index to the end of the source collection.");
  }
  // The count can claim more than the array holds, for instance after FlipRealLen, so passing the
  // remaining test is not enough.
  CheckReadable(len);
  std::memmove(buffer_bytes.data() + offset, buffer_.data() + position_,
               static_cast<std::size_t>(len));
  position_ += len;
  return true;
}

// Call it once per written batch: a second call in a row would set the count to 0.
void ByteBuffer::Flip() noexcept {
  count_ = position_;
  position_ = 0;
}

// The length is not compared with the array here; the reading methods catch a count that is too
// large.
void ByteBuffer::FlipRealLen(std::int32_t real_len) noexcept {
  count_ = real_len;
  position_ = 0;
}

void ByteBuffer::FlipRead() {
  const std::int32_t n = position_;
  const std::int32_t c = count_;
  CheckCursorInside();
  const std::int64_t rest = std::int64_t{c} - n;
  // Refused before the move, which would otherwise read behind the array.
  if (rest > 0 && static_cast<std::size_t>(c) > buffer_.size()) throw IndexOutOfRangeException();
  if (rest > 0) {
    std::memmove(buffer_.data(), buffer_.data() + n, static_cast<std::size_t>(rest));
    // Only the consumed bytes that the move did not overwrite still need zeroing.
    if (rest < n) {
      // With count 5 and cursor 4, byte 4 moves to index 0 and indexes 1 to 3 are zeroed.
      std::memset(buffer_.data() + rest, 0, static_cast<std::size_t>(n - rest));
    }
  } else {
    std::memset(buffer_.data(), 0, static_cast<std::size_t>(n));
  }
  // The dirty mark stays where it is, because old bytes may remain behind the new count.
  count_ = static_cast<std::int32_t>(rest);
  position_ = 0;
}

void ByteBuffer::ClearBuff() noexcept {
  // A buffer grown to 4096 bytes with only 20 ever touched zeroes just those 20.
  if (dirty_ > 0) std::memset(buffer_.data(), 0, std::min(dirty_, buffer_.size()));
  dirty_ = 0;
  count_ = 0;
  position_ = 0;
}

// Leaves the cursor alone, so the caller can read the prefix next. With 9 bytes remaining and a
// prefix of 5 the frame is whole, as 5 <= 9 - 4; a prefix of 0 needs only its own 4 bytes.
bool ByteBuffer::CanParse() const {
  const std::int64_t remaining = std::int64_t{count_} - position_;
  if (remaining < 4) return false;
  CheckReadable(4);
  const std::int64_t length = LoadBigEndian32(buffer_.data() + position_) & 0x7FFFFFFFu;
  return length <= remaining - 4;
}

bool ByteBuffer::CheckLen(std::int32_t need_len) const {
  // Tests the whole count, not what remains behind the cursor; CheckReadable then keeps the load
  // inside the array.
  if (count_ < 4) return false;
  CheckReadable(4);
  const std::int32_t value =
      static_cast<std::int32_t>(LoadBigEndian32(buffer_.data() + position_) & 0x7FFFFFFFu);
  return value >= need_len;
}

}  // namespace corvane::network
