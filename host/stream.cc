/*
 * Implements the refusals a read-only stream inherits and the in-memory stream. MemoryStream keeps
 * one position that Read advances and Seek sets; it may lie past the end but not below zero.
 * Dispose sets a flag that length, position, reads and seeks check first.
 */
#include "host/stream.h"

#include <algorithm>
#include <cstring>

#include "host/errors.h"

namespace corvane::host {

void Stream::SetLength(std::int64_t) {
  throw NotSupportedException("Stream does not support writing.");
}

void Stream::Write(std::span<const std::uint8_t>) {
  throw NotSupportedException("Stream does not support writing.");
}

void MemoryStream::ThrowIfDisposed() const {
  if (disposed_) throw ObjectDisposedException("Cannot access a closed Stream.");
}

std::int64_t MemoryStream::Length() const {
  ThrowIfDisposed();
  return static_cast<std::int64_t>(bytes_.size());
}

std::int64_t MemoryStream::Position() const {
  ThrowIfDisposed();
  return position_;
}

// Going through Seek gives this the same closed and negative-position checks.
void MemoryStream::SetPosition(std::int64_t position) { Seek(position, SeekOrigin::Begin); }

std::size_t MemoryStream::Read(std::span<std::uint8_t> buffer) {
  ThrowIfDisposed();
  const auto size = static_cast<std::int64_t>(bytes_.size());
  // Besides reporting the end, this keeps the subtraction below from going negative when the
  // position was set past the end, which the cast would turn into a huge count.
  if (position_ >= size) return 0;
  const auto count = static_cast<std::size_t>(
      std::min<std::int64_t>(size - position_, static_cast<std::int64_t>(buffer.size())));
  // An empty buffer may have a null pointer, which memcpy must not be given even for zero bytes.
  if (count) std::memcpy(buffer.data(), bytes_.data() + position_, count);
  position_ += static_cast<std::int64_t>(count);
  return count;
}

std::int64_t MemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
  ThrowIfDisposed();
  std::int64_t base;
  switch (origin) {
    case SeekOrigin::Begin:
      base = 0;
      break;
    case SeekOrigin::Current:
      base = position_;
      break;
    case SeekOrigin::End:
      base = static_cast<std::int64_t>(bytes_.size());
      break;
    default:
      throw ArgumentOutOfRangeException("origin");
  }
  std::int64_t target;
  // Signed overflow is undefined, so the sum is checked: from position 10, an offset of INT64_MAX
  // is refused. The position changes only after both checks, so a failed seek leaves it where it
  // was.
  if (__builtin_add_overflow(base, offset, &target)) throw ArgumentOutOfRangeException("offset");
  if (target < 0) {
    throw IOException(
        "An attempt was made to move the position before the beginning of the stream.");
  }
  position_ = target;
  return position_;
}

void MemoryStream::Dispose() noexcept {
  if (disposed_) return;
  disposed_ = true;
  bytes_ = {};
}

}  // namespace corvane::host
