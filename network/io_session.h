// IOSession: one live connection as the library and the game see it: the transport, its filter
// chain, the game's handler, named attributes that filters keep per connection and the queue of
// bytes waiting to be sent. Sessions are pooled: a closed session is cleared and serves the next
// connection.
//
// Use guard: every call into a session from outside (the loops, the game, the chain's events)
// enters a use first. Giving the session back only marks it; it is cleared and pooled when the
// last use in progress leaves, so a read, a send or a close running on another thread never
// meets a cleared session, and a session that has been given back refuses new uses until it
// serves its next connection: its operations then do nothing.
//
// Threading: every operation is safe from any thread.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>

#include "network/byte_buffer.h"
#include "network/net_contracts.h"
#include "network/pool_object.h"
#include "network/queue_pack.h"

namespace corvane::network {

class IFilterChain;

// Told each time a buffer joins a session's send queue, so an idle send loop wakes at once
// instead of at its next poll. Called on the sender's thread; must not block.
class ISendQueueListener {
 public:
  virtual ~ISendQueueListener() = default;
  virtual void OnSendQueued() noexcept = 0;
};

class IOSession : public IPoolObject {
 public:
  virtual std::shared_ptr<IFilterChain> FilterChain() const = 0;
  virtual void SetFilterChain(std::shared_ptr<IFilterChain> filter_chain) = 0;
  virtual std::shared_ptr<IHandler> Handler() const = 0;
  virtual void SetHandler(std::shared_ptr<IHandler> handler) = 0;
  virtual std::shared_ptr<IChannel> Channel() const = 0;
  virtual void SetChannel(std::shared_ptr<IChannel> channel) = 0;
  virtual std::shared_ptr<IConnector> Connector() const = 0;
  virtual void SetConnector(std::shared_ptr<IConnector> connector) = 0;
  // Passes the message, of any kind, from the chain's tail towards its head.
  virtual void SendMessage(NetObject* message) = 0;
  // Closes once, whoever calls first and on whatever thread.
  virtual void Close() = 0;
  // Fires the chain's opened event; the handler's OnOpen runs at the tail.
  virtual void Opened() = 0;
  // Called by the chain's head with a framed buffer, which stays the caller's.
  virtual void WriteBuffer(ByteBuffer* buffer) = 0;
  // Sets the session up for a connection: a fresh chain, the channel's handler, not closed.
  virtual void Init(std::shared_ptr<IChannel> i_channel, std::shared_ptr<IConnector> connector) = 0;
  // The send queue, or null for a session that writes at once.
  virtual IQueue<ByteBuffer*>* Queue() = 0;
  // The value stored under `name`, or null.
  virtual std::shared_ptr<NetObject> GetAttribute(std::string_view name) = 0;
  // True, with the value (which may be null), when `name` is present.
  virtual bool HasAttribute(std::string_view name, std::shared_ptr<NetObject>& obj) = 0;
  // Stores `obj` only when `name` is absent; returns `obj` either way.
  virtual std::shared_ptr<NetObject> AddAttribute(std::string_view name,
                                                  std::shared_ptr<NetObject> obj) = 0;
  // One step of the connection's send loop: sends every queued buffer, or waits 1 ms when there
  // is none. Runs on the send loop's executor.
  virtual boost::asio::awaitable<void> ProcessSendQueueStepAsync(std::stop_token token) = 0;
  // True once Close has begun for the current connection.
  virtual bool IsClosing() const = 0;
  // The listener of the send queue for the current connection (null for none); cleared when
  // the session goes back to its pool.
  virtual void SetSendQueueListener(std::shared_ptr<ISendQueueListener>) {}

  // The use guard (see the file comment). TryEnterUse fails once the session has been given
  // back; every successful one is paired with LeaveUse.
  bool TryEnterUse() noexcept;
  void LeaveUse() noexcept;

 protected:
  // Init starts a use period: the session accepts uses again. InvalidOperationException unless
  // the session is pooled (fresh from its constructor or given back and cleared).
  void BeginUse();

 private:
  friend class SocketSessionPool;
  static constexpr std::uint64_t kGivenBack = std::uint64_t{1} << 62;
  static constexpr std::uint64_t kPooled = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kUses = kGivenBack - 1;

  // Marks the session given back: InvalidOperationException when it already was. It reaches the
  // pool now, or when the last use in progress leaves.
  void GiveBackWhenIdle();
  void FinishGiveBack() noexcept;

  // A session made by a pool's factory is pooled until Init.
  std::atomic<std::uint64_t> use_state_{kGivenBack | kPooled};
};

// Enters a use for the scope; false when the session refused it.
class SessionUse {
 public:
  explicit SessionUse(IOSession& session) noexcept
      : session_(session.TryEnterUse() ? &session : nullptr) {}
  ~SessionUse() {
    if (session_ != nullptr) session_->LeaveUse();
  }
  SessionUse(const SessionUse&) = delete;
  SessionUse& operator=(const SessionUse&) = delete;
  explicit operator bool() const noexcept { return session_ != nullptr; }

 private:
  IOSession* session_;
};

}  // namespace corvane::network
