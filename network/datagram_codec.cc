/*
 * Converts between one datagram and one message, using the connection's message factory and a
 * pooled buffer for sending; a failed parse or write gives the message back before the error goes
 * on.
 */
#include "network/datagram_codec.h"

#include <fmt/format.h>

#include "host/errors.h"
#include "network/default_codec.h"

namespace corvane::network {

void DatagramDeCoder::Decode(IOSession& session, ByteBuffer* byte_buffer,
                             IProtocolDecoderOutPut& protocol_decoder_out_put) {
  if (byte_buffer == nullptr) throw host::ArgumentNullException("byteBuffer");
  const auto factory = SessionMessageFactory(session);
  INetMessage* message = factory->BuildNetMessage();
  try {
    if (byte_buffer->Count() < message->BasicReadDataLen()) {
      throw NetException(
          ExceptionTypeDefine::ExceptionOnReceive,
          fmt::format("A datagram of {} bytes is shorter than the {}-byte message header",
                      byte_buffer->Count(), message->BasicReadDataLen()));
    }
    message->Parse(*byte_buffer, byte_buffer->Count());
  } catch (...) {
    ReturnAfterFailure(*factory, message);
    throw;
  }
  // Outside the try, so a failure in the output does not give back a message already handed over.
  protocol_decoder_out_put.Write(message);
  byte_buffer->FlipRead();
}

void DatagramEnCoder::Encode(IOSession& session, INetMessage* net_message,
                             IProtocolEncoderOutPut& protocol_encoder_out) {
  if (net_message == nullptr) throw host::ArgumentNullException("netMessage");
  const auto factory = SessionMessageFactory(session);
  ByteBuffer* b = ByteBuffer::AllocByteBuffer(ByteBuffer::DefaultCapacity);
  try {
    try {
      net_message->Write(*b);
      b->Flip();
    } catch (...) {
      ReturnAfterFailure(*factory, net_message);
      throw;
    }
    // The bytes are in `b` by now. The inner catch no longer applies, so the message is returned
    // once, while the outer catch still gives back the buffer.
    factory->ReturnNetMessage(net_message);
    protocol_encoder_out.Write(b);
  } catch (...) {
    ByteBuffer::ReBackBuffer(b);
    throw;
  }
  ByteBuffer::ReBackBuffer(b);
}

}  // namespace corvane::network
