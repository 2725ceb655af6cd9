// ProtocolCodecFilter: the filter that turns received bytes into messages (through the factory's
// decoder) and messages to send into bytes (through its encoder). Anything else passes on
// unchanged, so a raw ByteBuffer sent by the game reaches the transport as it is. Its per-session
// outputs live in the session's attributes "decoderOut" and "encoderOut".
// Threading: decoding runs on the receive loop's thread, encoding on each sender's.
#pragma once

#include <memory>
#include <string_view>

#include "network/filter.h"
#include "network/protocol_codec.h"

namespace corvane::network {

class ProtocolCodecFilter : public FilterAdapter {
 public:
  static constexpr std::string_view decoderOut = "decoderOut";
  static constexpr std::string_view encoderOut = "encoderOut";

  // Passes each message on towards the tail; once the session has begun to close, the rest go
  // back to the connection's factory instead.
  class ProtocolDecoderOutput final : public AdapterProtocolDecoderOutPut {
   public:
    using AdapterProtocolDecoderOutPut::AdapterProtocolDecoderOutPut;
    void Flush(INextFilter& next_filter, IOSession& session) override;
  };

  // Passes each buffer on towards the head, then gives it back to the pool.
  class ProtocolEncoderOutput final : public AdapterProtocolEncoderOutPut {
   public:
    ProtocolEncoderOutput(IOSession& session, INextFilter& next_filter)
        : session_(session), next_filter_(next_filter) {}
    void Flush() override;

   private:
    IOSession& session_;
    INextFilter& next_filter_;
  };

  // ArgumentNullException for a null factory.
  explicit ProtocolCodecFilter(std::shared_ptr<IProtocolCodecFactory> protocol_codec_factory);

  void MessageReceived(INextFilter& next_filter, IOSession& session, NetObject* message) override;
  void MessageWrite(INextFilter& next_filter, IOSession& session, NetObject* message) override;
  // The factory's OnSessionClose, then the close passes on towards the head.
  void OnClose(INextFilter& next_filter, IOSession& session) override;

 private:
  std::shared_ptr<IProtocolCodecFactory> factory_;
};

}  // namespace corvane::network
