// Messages: INetMessage is what the codec turns frames into and back; BasicNetMessage is the
// base of the game's message classes, which define the header (ParseBasic, WriteBasic and their
// lengths) and keep the body as raw bytes in a reusable array. Threading: a message has one
// owner at a time; outgoing ones belong to the library once sent.
#pragma once

#include <cstdint>
#include <vector>

#include "network/byte_buffer.h"
#include "network/pool_object.h"

namespace corvane::network {

class INetMessage : public IPoolObject {
 public:
  // Header bytes that Parse consumes before the body.
  virtual std::int32_t BasicReadDataLen() const = 0;
  // Header bytes that Write produces.
  virtual std::int32_t BasicWriteDataLen() const = 0;
  // Body storage, null when the message has none; may be longer than the body.
  virtual std::vector<std::uint8_t>* Buffer() = 0;
  virtual void SetBuffer(std::vector<std::uint8_t> buffer) = 0;
  virtual std::int32_t BufferLen() const = 0;
  virtual void SetBufferLen(std::int32_t buffer_len) = 0;
  // Fills the message from `len` bytes at the buffer's cursor.
  virtual void Parse(ByteBuffer& byte_buffer, std::int32_t len) = 0;
  // Appends header and body at the buffer's cursor.
  virtual void Write(ByteBuffer& byte_buffer) = 0;
  INetMessage* AsNetMessage() noexcept final { return this; }
};

class BasicNetMessage : public INetMessage {
 public:
  // The header, then BufferLen = len - BasicReadDataLen body bytes into Buffer, which is
  // replaced by an array of 2048 * (BufferLen / 1024 + 1) bytes when it is absent or too short.
  // A body of zero or fewer bytes leaves Buffer as it was; a body the buffer does not hold yet
  // is left unread.
  void Parse(ByteBuffer& byte_buffer, std::int32_t len) override;
  // The header, then the first BufferLen bytes of Buffer when there are any.
  void Write(ByteBuffer& byte_buffer) override;

 protected:
  virtual void ParseBasic(ByteBuffer& byte_buffer) = 0;
  virtual void WriteBasic(ByteBuffer& byte_buffer) = 0;
};

}  // namespace corvane::network
