// The game message of the networking tests and fuzz targets; free of any test framework, so a
// fuzz target can use it too.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "network/byte_buffer.h"
#include "network/net_message.h"

namespace corvane::network::test {

using Bytes = std::vector<std::uint8_t>;

// A game message: a 4-byte id, with HeaderLength 6 also a 2-byte kind, then the body.
template <int HeaderLength>
class TestMessageOf : public BasicNetMessage {
 public:
  std::int32_t id = 0;
  std::int16_t kind = 0;

  std::int32_t BasicReadDataLen() const override { return HeaderLength; }
  std::int32_t BasicWriteDataLen() const override { return HeaderLength; }
  std::vector<std::uint8_t>* Buffer() override { return buffer_ ? &*buffer_ : nullptr; }
  void SetBuffer(std::vector<std::uint8_t> buffer) override { buffer_ = std::move(buffer); }
  std::int32_t BufferLen() const override { return buffer_len_; }
  void SetBufferLen(std::int32_t buffer_len) override { buffer_len_ = buffer_len; }
  // Keeps the body array for reuse, as a pooled message should.
  void Release() override {
    id = 0;
    kind = 0;
    buffer_len_ = 0;
  }
  Bytes Body() const {
    if (!buffer_ || buffer_len_ <= 0) return {};
    return Bytes(buffer_->begin(), buffer_->begin() + buffer_len_);
  }
  void SetBody(const Bytes& body) {
    buffer_ = body;
    buffer_len_ = static_cast<std::int32_t>(body.size());
  }

 protected:
  void ParseBasic(ByteBuffer& byte_buffer) override {
    id = byte_buffer.ReadInt();
    if constexpr (HeaderLength == 6) kind = byte_buffer.ReadShort();
  }
  void WriteBasic(ByteBuffer& byte_buffer) override {
    byte_buffer.CheckAndAdd(HeaderLength);
    byte_buffer.WriteInt(id);
    if constexpr (HeaderLength == 6) byte_buffer.WriteShort(kind);
  }

 private:
  std::optional<std::vector<std::uint8_t>> buffer_;
  std::int32_t buffer_len_ = 0;
};
using TestMessage = TestMessageOf<6>;
using ShortHeaderMessage = TestMessageOf<4>;

}  // namespace corvane::network::test
