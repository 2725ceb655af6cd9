// Helpers shared by the networking tests only: the game message class, an in-memory connector
// (channel, connector and processor in one, without sockets), a handler that records what it
// receives, and frame builders.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "network/basic_session.h"
#include "network/byte_buffer.h"
#include "network/data_struct_factory.h"
#include "network/default_codec.h"
#include "network/filter_chain.h"
#include "network/filter_chain_builder.h"
#include "network/net_contracts.h"
#include "network/net_message.h"
#include "network/protocol_codec_filter.h"
#include "network/socket_session.h"
#include "network/test_message.h"

namespace corvane::network::test {

// A stream frame: prefix, 6-byte header, body.
inline Bytes Frame(std::int32_t id, std::int16_t kind, const Bytes& body) {
  // Counts header and body but not the prefix itself: a 3-byte body gives 9, the prefix 00 00 00
  // 09 and a frame of 13 bytes.
  const auto length = static_cast<std::uint32_t>(6 + body.size());
  Bytes frame = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  // The id goes out high byte first. Shifting the unsigned form keeps negative ids well defined:
  // -1 gives FF FF FF FF.
  const auto uid = static_cast<std::uint32_t>(id);
  for (int shift = 24; shift >= 0; shift -= 8)
    frame.push_back(static_cast<std::uint8_t>(uid >> shift));
  frame.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(kind) >> 8));
  frame.push_back(static_cast<std::uint8_t>(kind));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// Joins the parts in the order given, so that several frames can be delivered as one read.
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Copies the first Count() bytes from the start of the array, wherever the cursor stands; the
// array may be longer than that.
inline Bytes Content(const ByteBuffer& buffer) {
  const auto data = buffer.Buffer();
  return Bytes(data.begin(), data.begin() + buffer.Count());
}

// Records every event as one line of text.
class RecordingHandler : public IHandler {
 public:
  // Called inside DealMessage before the message is recorded and given back.
  std::function<void(IOSession*, INetMessage*)> on_message;
  // Called after the exception is recorded. Its session argument is always null, whichever session
  // the event came from.
  std::function<void(IOSession*, const NetException&)> on_exception;
  std::shared_ptr<IDataStructFactory> factory;  // messages go back here when set

  void OnException(IOSession*, const NetException& exception) override {
    Record("exception " + std::to_string(static_cast<int>(exception.ExceptionType())) + " " +
           exception.Message());
    if (on_exception) on_exception(nullptr, exception);
  }
  void OnOpen(IOSession*) override { Record("open"); }
  void OnClosed(IOSession* session) override {
    // Recorded before closed_session is set, so another thread may see "closed" while the pointer
    // still has its old value.
    Record("closed");
    closed_session = session;
  }
  // A message with id 7, kind 2 and body "hi" is recorded as "message 7 2 hi". A null or another
  // message class, ShortHeaderMessage included, gives "message none" and is not returned to the
  // factory.
  void DealMessage(IOSession* session, INetMessage* net_message) override {
    if (on_message) on_message(session, net_message);
    auto* message = dynamic_cast<TestMessage*>(net_message);
    if (message == nullptr) {
      Record("message none");
      return;
    }
    const Bytes body = message->Body();
    Record("message " + std::to_string(message->id) + " " + std::to_string(message->kind) + " " +
           std::string(body.begin(), body.end()));
    // Comes last, because the message may be reused once the factory has it; the recorded text is
    // already a copy.
    if (factory) factory->ReturnNetMessage(message);
  }

  std::vector<std::string> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Counts events that start with prefix: "message" matches both "message none" and "message 7 2
  // hi", and an empty prefix matches every event.
  std::size_t Count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Atomic, so a test can read it without mutex_. Clear does not reset it.
  std::atomic<IOSession*> closed_session{nullptr};

 private:
  void Record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Guards events_ only and is not held while on_message or on_exception runs, so those callbacks
  // may call Events or Count without deadlock.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class MemoryConnector;

// Registers the session, ends it through its chain and writes synchronously through its channel.
class MemoryProcessor : public IProcessor {
 public:
  void Execute() override { ++executed; }
  void Cancel() override {
    // Only the first call closes the session, which also ends the recursion should Close lead back
    // here. The flag stays set until a test resets it.
    if (cancelled.exchange(true)) return;
    if (IOSession* session = session_.load()) session->Close();
  }
  void RegisterSession(IOSession* session) override { session_.store(session); }
  void RemoveSession(IOSession* session) override {
    // Cleared before the closed event, so a handler that looks at Session() during OnClosed finds
    // null and a later Cancel has nothing to close.
    session_.store(nullptr);
    session->FilterChain()->FireClosed();
  }
  void WriteBuffer(IOSession* session, ByteBuffer* byte_buffer) override {
    // The session's channel is the MemoryConnector, so the bytes end up in Written().
    session->Channel()->WriteBuffer(byte_buffer);
  }
  IOSession* Session() const { return session_.load(); }

  std::atomic<int> executed{0};
  std::atomic<bool> cancelled{false};

 private:
  std::atomic<IOSession*> session_{nullptr};
};

// A transport in memory: writes are recorded; the test delivers reads itself through the chain.
class MemoryConnector : public IChannel,
                        public IConnector,
                        public std::enable_shared_from_this<MemoryConnector> {
 public:
  // factory_ is read from net_config_ because config has been moved from by then; this needs
  // net_config_ to be declared before factory_.
  explicit MemoryConnector(network::NetConfig config)
      : net_config_(std::move(config)),
        processor_(std::make_shared<MemoryProcessor>()),
        factory_(net_config_.DataStructFactory),
        builder_(std::make_shared<DefaultFilterChainBuilder>()) {}

  static std::shared_ptr<MemoryConnector> Make(std::shared_ptr<IDataStructFactory> factory,
                                               std::shared_ptr<IHandler> handler) {
    network::NetConfig config;
    config.ProtocolDefine = ProtocolDefine::TcpConnecter;
    config.Host = "127.0.0.1";
    config.DataStructFactory = std::move(factory);
    // Has to be owned by a shared_ptr, since OpenSession calls shared_from_this.
    auto connector = std::make_shared<MemoryConnector>(std::move(config));
    connector->SetHandler(std::move(handler));
    return connector;
  }

  // The created and connected steps of a connector, without loops.
  SocketSession* OpenSession() {
    // The connector passes itself twice, as channel and as connector. The chain is built and the
    // session registered before Opened, so the open event has its filters and a Cancel during it
    // finds the session.
    auto* session =
        SocketSessionPool::CreateSession<SocketSession>(shared_from_this(), shared_from_this());
    FilterChainBuilder()->BuildFilterChain(*session->FilterChain());
    processor_->RegisterSession(session);
    session->Opened();
    processor_->Execute();
    return session;
  }

  // IChannel
  std::shared_ptr<IFilterChainBuilder> FilterChainBuilder() const override {
    std::lock_guard lock(mutex_);
    return builder_;
  }
  void SetFilterChainBuilder(std::shared_ptr<IFilterChainBuilder> builder) override {
    std::lock_guard lock(mutex_);
    builder_ = std::move(builder);
  }
  std::shared_ptr<IHandler> Handler() const override {
    std::lock_guard lock(mutex_);
    return handler_;
  }
  void SetHandler(std::shared_ptr<IHandler> handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  void Close() override {
    ++closes;
    // The call is counted even when it throws, but the processor is then not cancelled and the
    // session stays open.
    if (throw_on_close) throw host::IOException("transport close failed");
    processor_->Cancel();
  }
  void Open() override { OpenSession(); }
  boost::asio::awaitable<std::int32_t> ReadBufferAsync(ByteBuffer*) override {
    throw host::NotImplementedException();
    // Never reached, but it makes the function a coroutine, so the exception comes when the result
    // is awaited; ReadBuffer throws at the call.
    co_return 0;
  }
  bool ReadBuffer(ByteBuffer*) override { throw host::NotImplementedException(); }
  // Does not look at fail_write_at; planned failures concern WriteBufferAsync only.
  bool WriteBuffer(ByteBuffer* byte_buffer) override {
    Record(*byte_buffer);
    return true;
  }
  boost::asio::awaitable<std::int32_t> WriteBufferAsync(ByteBuffer* byte_buffer) override {
    // Attempts count from 0: with fail_write_at 1 the first write is recorded, the second throws
    // and is not recorded, and the third succeeds again.
    const int index = writes_attempted++;
    if (index == fail_write_at) {
      if (fail_with_net_exception) {
        throw NetException(ExceptionTypeDefine::ExceptionOnSend, "write failed");
      }
      throw host::IOException("broken pipe");
    }
    Record(*byte_buffer);
    co_return byte_buffer->Count();
  }

  // IConnector
  const network::NetConfig& NetConfig() const override { return net_config_; }
  void SetNetConfig(network::NetConfig net_config) override { net_config_ = std::move(net_config); }
  std::shared_ptr<IProcessor> Processor() const override { return processor_; }
  // Ignored on purpose of type: processor_ stays the MemoryProcessor that memory_processor() hands
  // out.
  void SetProcessor(std::shared_ptr<IProcessor>) override {}
  std::shared_ptr<IDataStructFactory> DataStructFactory() const override { return factory_; }
  // Replaces factory_ only; NetConfig().DataStructFactory keeps the one given at construction.
  void SetDataStructFactory(std::shared_ptr<IDataStructFactory> factory) override {
    factory_ = std::move(factory);
  }

  MemoryProcessor& memory_processor() { return *processor_; }
  std::vector<Bytes> Written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }

  std::atomic<int> closes{0};
  std::atomic<bool> throw_on_close{false};
  // Index of the one asynchronous write that fails; -1 matches no attempt.
  std::atomic<int> fail_write_at{-1};
  // Chooses what the failing write throws: a NetException with its own type, or a plain
  // IOException.
  std::atomic<bool> fail_with_net_exception{true};
  std::atomic<int> writes_attempted{0};

 private:
  void Record(const ByteBuffer& buffer) {
    std::lock_guard lock(mutex_);
    // Stores a copy, so the caller may reuse its buffer afterwards.
    written_.push_back(Content(buffer));
  }

  mutable std::mutex mutex_;
  network::NetConfig net_config_;
  std::shared_ptr<MemoryProcessor> processor_;
  std::shared_ptr<IDataStructFactory> factory_;
  std::shared_ptr<IFilterChainBuilder> builder_;
  std::shared_ptr<IHandler> handler_;
  std::vector<Bytes> written_;
};

// Delivers bytes as one read: the buffer holds them in [0, n) with count n and cursor 0.
inline void Receive(IOSession& session, const Bytes& bytes) {
  ByteBuffer read(static_cast<std::int32_t>(bytes.size()));
  // Skipped for an empty read, where data() may be null. The flip still runs and gives count 0.
  if (!bytes.empty()) read.WriteData(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  read.FlipRealLen(static_cast<std::int32_t>(bytes.size()));
  // The buffer lives on this stack frame, so filters must not keep its pointer after the call. A
  // session without a chain drops the bytes.
  if (const auto chain = session.FilterChain()) chain->FireMessageReceived(&read);
}

// Runs one send step to its end on a private executor.
inline void RunSendStep(IOSession& session, std::stop_token token = {}) {
  boost::asio::io_context io;
  auto done =
      boost::asio::co_spawn(io, session.ProcessSendQueueStepAsync(token), boost::asio::use_future);
  // Returns once the step has ended and no work is left, so get() does not wait; it rethrows
  // whatever the step threw.
  io.run();
  done.get();
}

// The stream codec over a message factory of T.
inline std::shared_ptr<ProtocolCodecFilter> StreamCodec(
    std::shared_ptr<DefaultDecoder> decoder = std::make_shared<DefaultDecoder>()) {
  // The default decoder is created anew on each call, so codecs made without an argument share no
  // decoder state.
  return std::make_shared<ProtocolCodecFilter>(std::make_shared<DefaultCodecFactory>(
      std::move(decoder), std::make_shared<DefaultEncoder>()));
}

}  // namespace corvane::network::test
