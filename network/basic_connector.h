// BasicConnector<TSession>: the base of every connector. It holds the connection's settings, its
// processor and its message factory, and turns a finished connect into a session: the created step
// takes a pooled session, gives it the connector's filters and registers it with the processor;
// the connected step fires the open event (the handler's OnOpen) and then starts the processor.
// Threading: the properties may be read from any thread; set them before opening.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "host/errors.h"
#include "network/filter_chain.h"
#include "network/filter_chain_builder.h"
#include "network/net_contracts.h"
#include "network/queue_pack.h"
#include "network/socket_session.h"

namespace corvane::network {

// The misuse texts the connectors raise or report.
inline constexpr std::string_view kCloseFirstMessage =
    "请先关闭上一个连接---> IChannel.Close() must be call first";
inline constexpr std::string_view kArgumentSettingMessage = "参数设置异常";

template <typename TSession>
class BasicConnector : public IConnector,
                       public std::enable_shared_from_this<BasicConnector<TSession>> {
 public:
  BasicConnector(network::NetConfig net_config, std::shared_ptr<IProcessor> processor)
      : net_config_(std::move(net_config)),
        processor_(std::move(processor)),
        data_struct_factory_(net_config_.DataStructFactory) {}

  const network::NetConfig& NetConfig() const override { return net_config_; }
  void SetNetConfig(network::NetConfig net_config) override { net_config_ = std::move(net_config); }
  std::shared_ptr<IProcessor> Processor() const override {
    std::lock_guard lock(lock_);
    return processor_;
  }
  void SetProcessor(std::shared_ptr<IProcessor> processor) override {
    std::lock_guard lock(lock_);
    std::swap(processor_, processor);
  }
  std::shared_ptr<IDataStructFactory> DataStructFactory() const override {
    std::lock_guard lock(lock_);
    return data_struct_factory_;
  }
  void SetDataStructFactory(std::shared_ptr<IDataStructFactory> factory) override {
    std::lock_guard lock(lock_);
    std::swap(data_struct_factory_, factory);
  }

  // The created step: a pooled session set up with `channel` and this connector, the channel's
  // filters in front of the tail, registered with the processor. On a failure the session goes
  // back to its pool and the error is raised.
  virtual TSession* OnCreated(std::shared_ptr<IChannel> channel) {
    if (!channel) throw host::ArgumentNullException("channel");
    TSession* session =
        SocketSessionPool::CreateSession<TSession>(channel, this->shared_from_this());
    try {
      if (const auto builder = channel->FilterChainBuilder()) {
        builder->BuildFilterChain(*session->FilterChain());
      }
      const auto processor = Processor();
      if (!processor) throw host::InvalidOperationException("The connector has no processor");
      processor->RegisterSession(session);
    } catch (...) {
      SocketSessionPool::ReBackSession(session);
      throw;
    }
    return session;
  }

  // The connected step: the open event (the handler's OnOpen has returned before any data
  // moves), then the processor starts.
  virtual void OnConnected(TSession* session) {
    if (session == nullptr) throw host::ArgumentNullException("session");
    session->Opened();
    if (const auto processor = Processor()) processor->Execute();
  }

  // Cancels the processor, which closes the session once. Every connector's Close ends here.
  void CloseConnect() {
    if (const auto processor = Processor()) processor->Cancel();
  }

 private:
  mutable detail::SpinLock lock_;  // guards the processor and the factory
  network::NetConfig net_config_;
  std::shared_ptr<IProcessor> processor_;
  std::shared_ptr<IDataStructFactory> data_struct_factory_;
};

// A connect failure before any session exists: OnException with a null session, then OnClosed
// with a null session. An error of the handler is logged.
void ReportConnectFailure(const std::shared_ptr<IHandler>& handler, const NetException& exception);
// The end of an attempt that the game's Close cut short before it connected: OnClosed(null).
void ReportConnectAbandoned(const std::shared_ptr<IHandler>& handler);
// An error of an asynchronous open that no handler can receive: one line of the log of
// unobserved errors.
void LogUnobservedOpenFailure(const std::exception_ptr& error);

}  // namespace corvane::network
