// The stream codec: every message travels as a frame of a 4-byte big-endian length L (31 bits)
// followed by L bytes: the message's header and body, or what the session's IMessageCodec made of
// them. The decoder reassembles frames from reads of any size in a per-session accumulator
// (attribute "DefaultDecoder"), compacting it once per read; a frame that announces more than
// MaxFrameLength bytes, or fewer than the message's header, raises an ExceptionOnReceive
// NetException (the session then closes).
// Threading: decoding runs on one receive loop per session; encoding on any sender's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "network/protocol_codec.h"

namespace corvane::network {

class DefaultDecoder : public IProtocolDecoder {
 public:
  static constexpr std::string_view BufferKey = "DefaultDecoder";
  static constexpr std::int32_t DefaultMaxFrameLength = 16 * 1024 * 1024;

  void Decode(IOSession& session, ByteBuffer* byte_buffer,
              IProtocolDecoderOutPut& protocol_decoder_out_put) override;
  // The accumulator goes back to the byte-buffer pool with the session's attributes, once no
  // decode of that session is running, so a close on another thread never takes it from under
  // a decode; the bytes of an unfinished frame go with it.

  std::int32_t MaxFrameLength() const noexcept { return max_frame_length_.load(); }
  // ArgumentOutOfRangeException when negative.
  void SetMaxFrameLength(std::int32_t max_frame_length);

 private:
  std::atomic<std::int32_t> max_frame_length_{DefaultMaxFrameLength};
};

class DefaultEncoder : public IProtocolEncoder {
 public:
  void Encode(IOSession& session, INetMessage* net_message,
              IProtocolEncoderOutPut& protocol_encoder_out) override;
};

// The connection's message factory (InvalidOperationException when it has none).
std::shared_ptr<IDataStructFactory> SessionMessageFactory(IOSession& session);
// Gives a message back to its factory, keeping a failure that is already on its way.
void ReturnAfterFailure(IDataStructFactory& factory, INetMessage* message) noexcept;

}  // namespace corvane::network
