// The protocol codec's contracts: a factory pairs a decoder (bytes to messages) with an encoder
// (messages to bytes); the decoder writes messages to a decoder output, the encoder buffers to an
// encoder output, which the codec filter flushes along the chain. An IMessageCodec, stored by
// the game under "IMessageCodecKey" in a session, transforms each message's bytes (for example
// to encrypt them); the stream codec frames what it returns.
//
// One factory, decoder and encoder may serve any number of sessions at once: all per-connection
// state lives in session attributes. Outputs are per session; their queues are thread-safe.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "host/errors.h"
#include "network/byte_buffer.h"
#include "network/data_struct_factory.h"
#include "network/filter.h"
#include "network/io_session.h"
#include "network/net_message.h"
#include "network/queue_pack.h"

namespace corvane::network {

class IProtocolDecoderOutPut {
 public:
  virtual ~IProtocolDecoderOutPut() = default;
  virtual void Write(INetMessage* net_message) = 0;
  // Passes the queued messages on, in order.
  virtual void Flush(INextFilter& next_filter, IOSession& session) = 0;
};

class IProtocolEncoderOutPut {
 public:
  virtual ~IProtocolEncoderOutPut() = default;
  // Queues a copy of the buffer's [0, Count()); the buffer stays the caller's.
  virtual void Write(ByteBuffer* byte_buffer) = 0;
  // Joins every queued buffer into one.
  virtual void MergeAll() = 0;
  // Passes the queued buffers on, in order, and gives each back to the pool.
  virtual void Flush() = 0;
};

class IProtocolDecoder {
 public:
  virtual ~IProtocolDecoder() = default;
  virtual void Decode(IOSession& session, ByteBuffer* byte_buffer,
                      IProtocolDecoderOutPut& protocol_decoder_out_put) = 0;
  virtual void OnSessionClose(IOSession&) {}
};

class IProtocolEncoder {
 public:
  virtual ~IProtocolEncoder() = default;
  // Encodes the message and gives it back to the connection's factory: the sender must not
  // touch it afterwards.
  virtual void Encode(IOSession& session, INetMessage* net_message,
                      IProtocolEncoderOutPut& protocol_encoder_out) = 0;
  virtual void OnSessionClose(IOSession&) {}
};

class IProtocolCodecFactory {
 public:
  virtual ~IProtocolCodecFactory() = default;
  virtual std::shared_ptr<IProtocolDecoder> Decoder() const = 0;
  virtual void SetDecoder(std::shared_ptr<IProtocolDecoder> decoder) = 0;
  virtual std::shared_ptr<IProtocolEncoder> Encoder() const = 0;
  virtual void SetEncoder(std::shared_ptr<IProtocolEncoder> encoder) = 0;
  virtual void OnSessionClose(IOSession& session) = 0;
};

// Implemented by the game. DecodeBuffer reads `len` bytes at src's cursor, advances the cursor
// by exactly `len` and returns a buffer whose [0, Count()) is the plain header and body, cursor
// 0. EncodeBuffer takes the plain header and body in [0, Count()) and returns the bytes to send
// in [0, Count()). The returned buffers stay the codec's: the library reads and clears them.
class IMessageCodec : public NetObject {
 public:
  virtual ByteBuffer* DecodeBuffer(ByteBuffer* src, std::int32_t len, IOSession& session) = 0;
  virtual ByteBuffer* EncodeBuffer(ByteBuffer* byte_buffer, IOSession& session) = 0;
  // Never called by the library.
  virtual void Release() = 0;
};

class DefaultCodecFactory : public IProtocolCodecFactory {
 public:
  static constexpr std::string_view MessageCodecKey = "IMessageCodecKey";

  DefaultCodecFactory(std::shared_ptr<IProtocolDecoder> decoder,
                      std::shared_ptr<IProtocolEncoder> encoder)
      : decoder_(std::move(decoder)), encoder_(std::move(encoder)) {}

  std::shared_ptr<IProtocolDecoder> Decoder() const override {
    std::lock_guard lock(mutex_);
    return decoder_;
  }
  void SetDecoder(std::shared_ptr<IProtocolDecoder> decoder) override {
    std::lock_guard lock(mutex_);
    decoder_.swap(decoder);
  }
  std::shared_ptr<IProtocolEncoder> Encoder() const override {
    std::lock_guard lock(mutex_);
    return encoder_;
  }
  void SetEncoder(std::shared_ptr<IProtocolEncoder> encoder) override {
    std::lock_guard lock(mutex_);
    encoder_.swap(encoder);
  }
  // The decoder's, then the encoder's; an absent one is skipped.
  void OnSessionClose(IOSession& session) override {
    if (const auto decoder = Decoder()) decoder->OnSessionClose(session);
    if (const auto encoder = Encoder()) encoder->OnSessionClose(session);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<IProtocolDecoder> decoder_;
  std::shared_ptr<IProtocolEncoder> encoder_;
};

// Queues the decoded messages; the messages still queued when it goes are given back to the
// connection's factory.
class AdapterProtocolDecoderOutPut : public IProtocolDecoderOutPut, public NetObject {
 public:
  explicit AdapterProtocolDecoderOutPut(std::shared_ptr<IDataStructFactory> factory);
  ~AdapterProtocolDecoderOutPut() override;
  void Write(INetMessage* net_message) override { Queue->Enqueue(net_message); }

  const std::unique_ptr<IQueue<INetMessage*>> Queue;

 protected:
  // Gives a message that will not be passed on back to the factory.
  void Drop(INetMessage* net_message) noexcept;

 private:
  std::shared_ptr<IDataStructFactory> factory_;
};

// Queues pooled copies of the encoded buffers; those still queued when it goes are given back.
class AdapterProtocolEncoderOutPut : public IProtocolEncoderOutPut, public NetObject {
 public:
  AdapterProtocolEncoderOutPut();
  ~AdapterProtocolEncoderOutPut() override;
  void Write(ByteBuffer* byte_buffer) override;
  void MergeAll() override;

  const std::unique_ptr<IQueue<ByteBuffer*>> Queue;
};

// The session's object stored under `key`, made by `make` and stored on first use; when another
// thread stored one first, that one. InvalidCastException when the attribute holds something
// that is not a T (null included).
template <typename T, typename Make>
std::shared_ptr<T> SessionObject(IOSession& session, std::string_view key, Make&& make) {
  std::shared_ptr<NetObject> value;
  if (!session.HasAttribute(key, value)) {
    std::shared_ptr<T> created = make();
    session.AddAttribute(key, created);
    if (!session.HasAttribute(key, value)) return created;  // the session refused it
  }
  auto typed = std::dynamic_pointer_cast<T>(value);
  if (!typed) {
    throw host::InvalidCastException(
        fmt::format("The session attribute \"{}\" holds an object of another kind", key));
  }
  return typed;
}

}  // namespace corvane::network
