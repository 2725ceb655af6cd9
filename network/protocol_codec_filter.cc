/*
 * Sits in the filter chain and converts in both directions in two steps: the decoder or encoder
 * fills the session's output, then Flush hands the queued items to the next filter. The output is
 * created on the session's first message in that direction and reused afterwards. If decoding or
 * encoding throws, the flush is not reached and items already queued stay in the output.
 */
#include "network/protocol_codec_filter.h"

#include "host/errors.h"
#include "network/filter_chain.h"

namespace corvane::network {

void ProtocolCodecFilter::ProtocolDecoderOutput::Flush(INextFilter& next_filter,
                                                       IOSession& session) {
  INetMessage* message = nullptr;
  while (Queue->TryDequeue(message)) {
    // Checked again for each message, because handling an earlier one may have closed the session.
    if (session.IsClosing()) {
      Drop(message);
    } else {
      next_filter.MessageReceived(session, message);
    }
  }
}

void ProtocolCodecFilter::ProtocolEncoderOutput::Flush() {
  ByteBuffer* buffer = nullptr;
  while (Queue->TryDequeue(buffer)) {
    try {
      // The buffer returns to the pool as soon as this call ends, by return or by exception, so a
      // later filter must not keep the pointer.
      next_filter_.MessageWrite(session_, buffer);
    } catch (...) {
      ByteBuffer::ReBackBuffer(buffer);
      throw;
    }
    ByteBuffer::ReBackBuffer(buffer);
  }
}

ProtocolCodecFilter::ProtocolCodecFilter(
    std::shared_ptr<IProtocolCodecFactory> protocol_codec_factory)
    : factory_(std::move(protocol_codec_factory)) {
  if (!factory_) throw host::ArgumentNullException("protocolCodecFactory");
}

void ProtocolCodecFilter::MessageReceived(INextFilter& next_filter, IOSession& session,
                                          NetObject* message) {
  auto* buffer = (message ? message->AsByteBuffer() : nullptr);
  if (buffer == nullptr) {
    next_filter.MessageReceived(session, message);
    return;
  }
  // The local shared_ptr keeps the decoder alive through the call even if another thread replaces
  // it in the factory.
  const auto decoder = factory_->Decoder();
  if (!decoder) throw host::InvalidOperationException("The codec factory has no decoder");
  const auto output = SessionObject<ProtocolDecoderOutput>(session, decoderOut, [&] {
    // The output keeps the factory itself, so leftover messages can be returned after the session
    // has lost its connector.
    const auto connector = session.Connector();
    return std::make_shared<ProtocolDecoderOutput>(connector ? connector->DataStructFactory()
                                                             : nullptr);
  });
  decoder->Decode(session, buffer, *output);
  output->Flush(next_filter, session);
}

void ProtocolCodecFilter::MessageWrite(INextFilter& next_filter, IOSession& session,
                                       NetObject* message) {
  auto* net_message = (message ? message->AsNetMessage() : nullptr);
  if (net_message == nullptr) {
    next_filter.MessageWrite(session, message);
    return;
  }
  const auto encoder = factory_->Encoder();
  if (!encoder) throw host::InvalidOperationException("The codec factory has no encoder");
  const auto output = SessionObject<ProtocolEncoderOutput>(session, encoderOut, [&] {
    return std::make_shared<ProtocolEncoderOutput>(session, next_filter);
  });
  encoder->Encode(session, net_message, *output);
  output->Flush();
}

void ProtocolCodecFilter::OnClose(INextFilter& next_filter, IOSession& session) {
  factory_->OnSessionClose(session);
  next_filter.OnClose(session);
}

}  // namespace corvane::network
