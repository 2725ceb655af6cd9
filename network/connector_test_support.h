// Helpers shared by the connector tests only: a handler that records each event with the thread
// it ran on and lets the test wait for events (pumping the main thread's posted work meanwhile),
// connection settings for the loopback servers, and message builders.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/tasks/scheduler.h"
#include "network/datagram_codec.h"
#include "network/net_contracts.h"
#include "network/net_factory.h"
#include "network/test_support.h"

namespace corvane::network::test {

struct Event {
  std::string kind;  // "open", "message", "exception", "closed"
  ExceptionTypeDefine type = ExceptionTypeDefine::SystemErr;
  std::string text;  // the exception's message
  IOSession* session = nullptr;
  std::thread::id thread;
  std::int32_t id = 0;
  Bytes body;
};

class WaitingHandler : public IHandler {
 public:
  explicit WaitingHandler(std::shared_ptr<IDataStructFactory> factory)
      : factory_(std::move(factory)) {}

  void OnException(IOSession* session, const NetException& exception) override {
    Event event{"exception", exception.ExceptionType(), exception.Message(), session};
    Add(std::move(event));
  }
  void OnOpen(IOSession* session) override {
    Event event{"open"};
    event.session = session;
    Add(std::move(event));
    if (on_open) on_open(session);
  }
  void OnClosed(IOSession* session) override {
    Event event{"closed"};
    event.session = session;
    Add(std::move(event));
  }
  void DealMessage(IOSession* session, INetMessage* net_message) override {
    Event event{"message"};
    event.session = session;
    if (auto* message = dynamic_cast<TestMessage*>(net_message)) {
      event.id = message->id;
      event.body = message->Body();
      factory_->ReturnNetMessage(message);
    }
    Add(std::move(event));
    if (on_message) on_message(session);
  }

  std::vector<Event> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> Kinds() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> kinds;
    for (const auto& event : events_) kinds.push_back(event.kind);
    return kinds;
  }
  std::size_t Count(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& event : events_) n += event.kind == kind ? 1 : 0;
    return n;
  }
  // The first event of the kind (a default one when there is none).
  Event First(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    for (const auto& event : events_) {
      if (event.kind == kind) return event;
    }
    return {};
  }
  // Waits (bounded) until `count` events of `kind` arrived, running the main thread's posted work
  // meanwhile.
  bool WaitFor(const std::string& kind, std::size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      host::tasks::Scheduler::RunPosted();
      std::unique_lock lock(mutex_);
      const auto have = [&] {
        std::size_t n = 0;
        for (const auto& event : events_) n += event.kind == kind ? 1 : 0;
        return n >= count;
      };
      if (have()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(2), have);
    }
  }
  IOSession* Session() const {
    std::lock_guard lock(mutex_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (it->kind == "open") return it->session;
    }
    return nullptr;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Called after the event is recorded, on the handler's thread.
  std::function<void(IOSession*)> on_open;
  std::function<void(IOSession*)> on_message;

 private:
  void Add(Event event) {
    event.thread = std::this_thread::get_id();
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  std::shared_ptr<IDataStructFactory> factory_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

inline Bytes Pattern(std::size_t size, std::uint8_t seed = 1) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31);
  return bytes;
}

// Sends one message with `id` and `body` through the session's chain.
inline void Send(IOSession* session, IDataStructFactory& factory, std::int32_t id,
                 const Bytes& body) {
  auto* message = static_cast<TestMessage*>(factory.BuildNetMessage());
  message->id = id;
  message->kind = 7;
  message->SetBody(body);
  session->SendMessage(message);
}

inline std::shared_ptr<ProtocolCodecFilter> DatagramCodec() {
  return std::make_shared<ProtocolCodecFilter>(std::make_shared<DefaultCodecFactory>(
      std::make_shared<DatagramDeCoder>(), std::make_shared<DatagramEnCoder>()));
}

// A connection of `kind` to `host`:`port` with its own message factory.
inline NetConfig Config(ProtocolDefine kind, std::string host, int port = 0) {
  NetConfig config;
  config.ProtocolDefine = kind;
  config.Host = std::move(host);
  config.Port = port;
  config.DataStructFactory = std::make_shared<DefaultDataStructFactory<TestMessage>>();
  return config;
}

// A channel from the factory with the codec of its kind.
inline std::shared_ptr<IChannel> Connect(const NetConfig& config,
                                         std::shared_ptr<IHandler> handler) {
  NetFactory factory;
  auto channel = factory.Start(nullptr).StartConnect(config, std::move(handler));
  channel->FilterChainBuilder()->AddLastChain(
      "codec", config.ProtocolDefine == ProtocolDefine::Udp
                   ? std::static_pointer_cast<IFilter>(DatagramCodec())
                   : std::static_pointer_cast<IFilter>(StreamCodec()));
  return channel;
}

}  // namespace corvane::network::test
