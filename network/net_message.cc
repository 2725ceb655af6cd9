/*
 * Moves a message between a ByteBuffer and its own fields: the derived class handles the header,
 * and this code handles the raw body and its reusable array.
 */
#include "network/net_message.h"

#include <fmt/format.h>

#include <span>

#include "host/errors.h"

namespace corvane::network {

void BasicNetMessage::Parse(ByteBuffer& byte_buffer, std::int32_t len) {
  ParseBasic(byte_buffer);
  // Subtracted in 64 bits so that an extreme len cannot wrap; len 100 with an 8-byte header gives
  // 92.
  const std::int64_t body = std::int64_t{len} - BasicReadDataLen();
  if (body > INT32_MAX || body < INT32_MIN) {
    throw host::OverflowException(fmt::format("A body of {} bytes is out of range", body));
  }
  const auto buffer_len = static_cast<std::int32_t>(body);
  SetBufferLen(buffer_len);
  if (buffer_len <= 0) return;
  std::vector<std::uint8_t>* buffer = Buffer();
  if (buffer == nullptr || buffer->size() < static_cast<std::size_t>(buffer_len)) {
    // Always more than twice the body, leaving room for reuse: 3000 bytes give 2048 * (2 + 1) =
    // 6144.
    const std::int64_t size = 2048 * (std::int64_t{buffer_len} / 1024 + 1);
    if (size > ByteBuffer::MaxCapacity) {
      throw host::OverflowException(fmt::format("A body of {} bytes is too large", buffer_len));
    }
    SetBuffer(std::vector<std::uint8_t>(static_cast<std::size_t>(size)));
    // Both accessors are virtual, so the array is fetched again and checked before the read.
    buffer = Buffer();
    if (buffer == nullptr || buffer->size() < static_cast<std::size_t>(buffer_len)) {
      throw host::InvalidOperationException("SetBuffer did not keep the body array");
    }
  }
  // Too few bytes buffered leaves the body unread, as the frame format allows.
  byte_buffer.ReadData(std::span<std::uint8_t>(*buffer), 0, buffer_len);
}

void BasicNetMessage::Write(ByteBuffer& byte_buffer) {
  WriteBasic(byte_buffer);
  std::vector<std::uint8_t>* buffer = Buffer();
  const std::int32_t buffer_len = BufferLen();
  if (buffer != nullptr && buffer_len > 0) {
    byte_buffer.WriteData(std::span<const std::uint8_t>(*buffer), 0, buffer_len);
  }
}

}  // namespace corvane::network
