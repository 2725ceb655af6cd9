/*
 * Turns a byte stream into messages and messages into frames made of a 4-byte length and a
 * payload. Decoding works directly in the received buffer when the session has nothing pending;
 * otherwise the read is appended to a buffer kept on the session and decoded there. Either way an
 * unfinished frame waits in that session buffer for the next read. A codec stored on the session,
 * if there is one, transforms the payload in both directions. Messages come from the connection's
 * factory and go back to it when parsing or writing them fails.
 */
#include "network/default_codec.h"

#include <fmt/format.h>

#include "host/errors.h"
#include "host/log/log.h"

namespace corvane::network {
namespace {

// The session's codec under "IMessageCodecKey"; null when absent (or, for the decoder, empty).
std::shared_ptr<IMessageCodec> SessionCodec(IOSession& session, bool& present) {
  std::shared_ptr<NetObject> value;
  // `present` separates a missing key from a key holding null, as both return null: the decoder
  // reads plain frames in either case, while the encoder refuses the second.
  present = session.HasAttribute(DefaultCodecFactory::MessageCodecKey, value);
  if (!present || !value) return nullptr;
  auto codec = std::dynamic_pointer_cast<IMessageCodec>(value);
  if (!codec) {
    throw host::InvalidCastException(
        "The session attribute \"IMessageCodecKey\" holds an object of another kind");
  }
  return codec;
}

// Runs before Parse, so a short frame cannot make the message take its header from the bytes of
// the next one.
void CheckHeader(const INetMessage& message, std::int64_t length) {
  if (length < message.BasicReadDataLen()) {
    throw NetException(ExceptionTypeDefine::ExceptionOnReceive,
                       fmt::format("A frame of {} bytes is shorter than the {}-byte message header",
                                   length, message.BasicReadDataLen()));
  }
}

void ReturnToPool(ByteBuffer* buffer) noexcept {
  // This runs in a destructor and as a shared_ptr deleter, where an escaping exception would end
  // the process, so a failure is only logged.
  try {
    ByteBuffer::ReBackBuffer(buffer);
  } catch (...) {
    host::log::Exception(std::current_exception());
  }
}

// A pooled buffer that goes back to its pool when the scope ends.
class BufferLease {
 public:
  BufferLease() : buffer_(ByteBuffer::AllocByteBuffer(ByteBuffer::DefaultCapacity)) {}
  ~BufferLease() { ReturnToPool(buffer_); }
  BufferLease(const BufferLease&) = delete;
  BufferLease& operator=(const BufferLease&) = delete;
  ByteBuffer* get() const noexcept { return buffer_; }
  ByteBuffer* operator->() const noexcept { return buffer_; }

 private:
  ByteBuffer* buffer_;
};

}  // namespace

std::shared_ptr<IDataStructFactory> SessionMessageFactory(IOSession& session) {
  const auto connector = session.Connector();
  auto factory = connector ? connector->DataStructFactory() : nullptr;
  if (!factory) throw host::InvalidOperationException("The connection has no DataStructFactory");
  return factory;
}

void ReturnAfterFailure(IDataStructFactory& factory, INetMessage* message) noexcept {
  // Called while another exception is being handled: logging a second failure here lets the
  // caller's rethrow report the first.
  try {
    factory.ReturnNetMessage(message);
  } catch (...) {
    host::log::Exception(std::current_exception());
  }
}

void DefaultDecoder::SetMaxFrameLength(std::int32_t max_frame_length) {
  if (max_frame_length < 0) throw host::ArgumentOutOfRangeException("maxFrameLength");
  max_frame_length_.store(max_frame_length);
}

namespace {

// Decodes the whole frames at `src`'s cursor; the cursor ends at the first byte not consumed.
void DecodeFrames(ByteBuffer& src, IOSession& session, IMessageCodec* codec,
                  IDataStructFactory& factory, std::int32_t max_frame_length,
                  IProtocolDecoderOutPut& output) {
  // Fewer than 4 bytes cannot hold a prefix, so they stay unconsumed for the next read.
  while (src.Remaining() >= 4) {
    const std::int32_t frame_start = src.Position();
    const std::int32_t length = src.ReadInt();
    // Comes before the completeness check, otherwise an oversized frame would be collected read
    // after read before being refused.
    if (length > max_frame_length) {
      throw NetException(ExceptionTypeDefine::ExceptionOnReceive,
                         fmt::format("A frame of {} bytes is longer than the limit of {}", length,
                                     max_frame_length));
    }
    // With frames of length 8 and a read of 20 bytes, the first frame ends at 12. The second has
    // only 4 of its 8 bytes, so the cursor returns to 12 and the prefix is read again next time.
    if (length > src.Remaining()) {
      src.Position(frame_start);  // wait for the rest of the frame
      return;
    }
    INetMessage* message = factory.BuildNetMessage();
    try {
      if (codec != nullptr) {
        ByteBuffer* plain = codec->DecodeBuffer(&src, length, session);
        if (plain == nullptr) throw host::InvalidOperationException("DecodeBuffer returned null");
        CheckHeader(*message, plain->Count());
        message->Parse(*plain, plain->Count());
        plain->ClearBuff();
      } else {
        CheckHeader(*message, length);
        message->Parse(src, length);
      }
      // The codec and Parse move the cursor themselves, so its range is checked before the message
      // goes out and the next prefix is read.
      if (src.Position() < 0 || src.Position() > src.Count()) {
        throw NetException(ExceptionTypeDefine::ExceptionOnReceive,
                           "The frame decoder ran past the received data");
      }
    } catch (...) {
      ReturnAfterFailure(factory, message);
      throw;
    }
    // Outside the try: once handed over, the message is not given back here even if Write throws.
    output.Write(message);
  }
}

}  // namespace

void DefaultDecoder::Decode(IOSession& session, ByteBuffer* byte_buffer,
                            IProtocolDecoderOutPut& protocol_decoder_out_put) {
  if (byte_buffer == nullptr) throw host::ArgumentNullException("byteBuffer");
  // Lives on the session so that a partial frame survives between reads; its deleter returns the
  // buffer to the pool.
  const std::shared_ptr<ByteBuffer> acc = SessionObject<ByteBuffer>(session, BufferKey, [] {
    return std::shared_ptr<ByteBuffer>(ByteBuffer::AllocByteBuffer(ByteBuffer::DefaultCapacity),
                                       ReturnToPool);
  });
  bool present = false;
  const auto codec = SessionCodec(session, present);
  const auto factory = SessionMessageFactory(session);
  const std::int32_t max_frame_length = MaxFrameLength();

  // Frames are consumed by moving a cursor, and what is left is moved once per read, so the cost
  // stays linear in the bytes received however many frames a read holds.
  if (acc->Count() == 0 && byte_buffer->Count() > 0) {
    // Nothing is pending: the frames are decoded where they arrived and only an unfinished one
    // is kept. The input is read, never changed.
    const std::int32_t count = byte_buffer->Count();
    if (static_cast<std::size_t>(count) > std::as_const(*byte_buffer).Buffer().size()) {
      throw host::ArgumentException("The received count passes the end of its buffer");
    }
    const std::int32_t cursor = byte_buffer->Position();
    // Decoding starts at byte 0 wherever the caller's cursor stands, and that cursor is restored
    // on success and on failure.
    byte_buffer->Position(0);
    try {
      DecodeFrames(*byte_buffer, session, codec.get(), *factory, max_frame_length,
                   protocol_decoder_out_put);
    } catch (...) {
      byte_buffer->Position(cursor);
      throw;
    }
    // In the 20-byte example this is 12, so 20 - 12 = 8 bytes are kept; a read of whole frames
    // keeps none.
    const std::int32_t rest = byte_buffer->Position();
    acc->Position(0);
    acc->WriteData(std::as_const(*byte_buffer).Buffer(), rest, count - rest);
    acc->Flip();
    byte_buffer->Position(cursor);
    return;
  }
  // New bytes must follow the pending ones, so writing starts at the end of the valid data.
  acc->Position(acc->Count());
  acc->WriteData(*byte_buffer);
  acc->Flip();
  DecodeFrames(*acc, session, codec.get(), *factory, max_frame_length, protocol_decoder_out_put);
  acc->FlipRead();
}

void DefaultEncoder::Encode(IOSession& session, INetMessage* net_message,
                            IProtocolEncoderOutPut& protocol_encoder_out) {
  if (net_message == nullptr) throw host::ArgumentNullException("netMessage");
  const auto factory = SessionMessageFactory(session);
  BufferLease b;
  try {
    bool present = false;
    const auto codec = SessionCodec(session, present);
    if (present) {
      if (!codec) {
        throw host::InvalidOperationException(
            "The session attribute \"IMessageCodecKey\" holds no codec");
      }
      // The buffer is used twice: first for the plain message, then, once encoded, for the frame.
      // If 20 plain bytes encode to 32, the prefix says 32 and the frame takes 36 bytes.
      net_message->Write(*b.get());
      b->Flip();
      ByteBuffer* enc = codec->EncodeBuffer(b.get(), session);
      if (enc == nullptr) throw host::InvalidOperationException("EncodeBuffer returned null");
      b->ClearBuff();
      b->CheckAndAdd(4);
      b->WriteInt(enc->Count());
      b->WriteData(*enc);
      b->Flip();
      enc->ClearBuff();
    } else {
      // The prefix comes from the declared lengths, not from the bytes written.
      const std::int64_t length =
          std::int64_t{net_message->BufferLen()} + net_message->BasicWriteDataLen();
      // The sum is made in 64 bits so that it cannot wrap: 2147483647 + 1 is caught here instead
      // of becoming a negative prefix.
      if (length > INT32_MAX || length < INT32_MIN) {
        throw host::OverflowException(fmt::format("A frame of {} bytes is out of range", length));
      }
      b->CheckAndAdd(4);
      b->WriteInt(static_cast<std::int32_t>(length));
      net_message->Write(*b.get());
      b->Flip();
    }
  } catch (...) {
    // The message was the library's from the moment it was sent.
    ReturnAfterFailure(*factory, net_message);
    throw;
  }
  // The frame is complete in the buffer, so the message can go back before the output runs. Being
  // past the catch, a failure from here on does not return it a second time.
  factory->ReturnNetMessage(net_message);
  protocol_encoder_out.Write(b.get());
}

}  // namespace corvane::network
