// The datagram codec: one datagram is one message (header then body, no prefix), parsed with the
// datagram's whole length. A datagram shorter than the message's header raises an
// ExceptionOnReceive NetException. Nothing carries over between datagrams.
// Threading: as the stream codec.
#pragma once

#include "network/protocol_codec.h"

namespace corvane::network {

class DatagramDeCoder : public IProtocolDecoder {
 public:
  void Decode(IOSession& session, ByteBuffer* byte_buffer,
              IProtocolDecoderOutPut& protocol_decoder_out_put) override;
};

class DatagramEnCoder : public IProtocolEncoder {
 public:
  void Encode(IOSession& session, INetMessage* net_message,
              IProtocolEncoderOutPut& protocol_encoder_out) override;
};

}  // namespace corvane::network
