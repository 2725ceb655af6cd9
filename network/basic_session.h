// BasicSession: the common session. Its attributes and its links (chain, handler, channel,
// connector) sit under locks, so the receive loop, the senders, the closing thread and the
// game may use them at once; values are handed out as shared pointers, so none vanishes while a
// caller holds it. The close flag is atomic: one Close acts per connection.
// Threading: every operation is safe from any thread (see IOSession's use guard).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "network/io_session.h"

namespace corvane::network {

class BasicSession : public IOSession {
 public:
  // The one log line each buffer sent writes.
  static constexpr std::string_view kSendLogLine = " send msg ======================== >";

  // `queue` may be null: such a session writes through its processor at once.
  explicit BasicSession(std::unique_ptr<IQueue<ByteBuffer*>> queue);
  ~BasicSession() override;

  std::shared_ptr<IFilterChain> FilterChain() const override;
  void SetFilterChain(std::shared_ptr<IFilterChain> filter_chain) override;
  std::shared_ptr<IHandler> Handler() const override;
  void SetHandler(std::shared_ptr<IHandler> handler) override;
  std::shared_ptr<IChannel> Channel() const override;
  void SetChannel(std::shared_ptr<IChannel> channel) override;
  std::shared_ptr<IConnector> Connector() const override;
  void SetConnector(std::shared_ptr<IConnector> connector) override;

  void SendMessage(NetObject* message) override;
  // The transport's close, then the chain's close event (which ends in the handler's OnClosed
  // and the return to the pool); an error of the transport's close is raised after both.
  void Close() override;
  void Opened() override;
  // Without a queue: the processor writes at once on this thread. With one: a pooled copy of
  // [0, Count()) is queued for the send loop.
  void WriteBuffer(ByteBuffer* buffer) override;
  void Init(std::shared_ptr<IChannel> i_channel, std::shared_ptr<IConnector> connector) override;
  IQueue<ByteBuffer*>* Queue() override { return queue_.get(); }
  std::shared_ptr<NetObject> GetAttribute(std::string_view name) override;
  bool HasAttribute(std::string_view name, std::shared_ptr<NetObject>& obj) override;
  std::shared_ptr<NetObject> AddAttribute(std::string_view name,
                                          std::shared_ptr<NetObject> obj) override;
  // Each buffer: one log line, the channel's WriteBufferAsync, the buffer back to its pool.
  // A failed write is fired as an exception event (a NetException as it is, any other error as
  // ExceptionOnSend) and ends the step; the buffers still queued wait. An empty queue waits
  // 1 ms, ended early by an Asio cancellation; a stopped token raises OperationCanceledException.
  boost::asio::awaitable<void> ProcessSendQueueStepAsync(std::stop_token token) override;
  bool IsClosing() const override { return closed_.load(std::memory_order_acquire) != 0; }
  void SetSendQueueListener(std::shared_ptr<ISendQueueListener> listener) override;

  // Clears the links and the attributes, gives the queued buffers back unsent, reopens the close
  // flag.
  void Release() override;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
      return std::hash<std::string_view>{}(name);
    }
  };
  using AttributeMap =
      std::unordered_map<std::string, std::shared_ptr<NetObject>, NameHash, std::equal_to<>>;

  mutable std::mutex mutex_;  // guards the attributes
  AttributeMap attribute_dictionary_;
  mutable detail::SpinLock links_lock_;  // guards the four links: read for every message
  std::shared_ptr<IFilterChain> filter_chain_;
  std::shared_ptr<IHandler> handler_;
  std::shared_ptr<IChannel> channel_;
  std::shared_ptr<IConnector> connector_;
  std::shared_ptr<ISendQueueListener> send_queue_listener_;  // under links_lock_
  std::atomic<std::int32_t> closed_{0};
  const std::unique_ptr<IQueue<ByteBuffer*>> queue_;
};

}  // namespace corvane::network
