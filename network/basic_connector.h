// BasicConnector<TSession>: the base of every connector. It holds the connection's settings, its
// processor and its message factory, and turns a finished connect into a session: the created step
// takes a pooled session, gives it the connector's filters and registers it with the processor;
// the connected step fires the open event (the handler's OnOpen) and then starts the processor.
// BasicLinkConnector<TLink> adds what the connectors over one transport link (TCP, TLS, UDP,
// WebSocket) share: the channel's filters and handler, the link from Open until Close and the
// strand every transport operation runs on. BasicSocketConnector<Protocol, TLink> adds, for the
// socket connectors (TCP, TLS, UDP), the address family and target of the last Open.
// Threading: the properties may be read from any thread; set them before opening. Every operation
// of a link connector is safe from any thread.
#pragma once

#include <boost/asio/dispatch.hpp>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/errors.h"
#include "network/connect_processor.h"
#include "network/filter_chain.h"
#include "network/filter_chain_builder.h"
#include "network/ip_check.h"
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

// The processor of a socket connector: `len` bytes asked for, or the config's own buffer.
std::shared_ptr<DefaultConnectProcessor> MakeSocketProcessor(const NetConfig& net_config,
                                                             std::int32_t len);

// What a connector holds from Open until Close.
struct ConnectorLink {
  virtual ~ConnectorLink() = default;
  // Drops the transport at once. Runs on the connector's strand, or where nothing else can reach
  // the link any more.
  virtual void Release() = 0;
  // Ends the transport for the game's Close, on the connector's strand: Release, unless the
  // transport has a closing handshake of its own.
  virtual void Close() { Release(); }
};

// `TLink` is the connector's own ConnectorLink; it needs to be complete only where the typed
// operations below are used (the connector's source file).
template <typename TLink>
class BasicLinkConnector : public BasicConnector<SocketSession>, public IChannel {
 public:
  ~BasicLinkConnector() override {
    if (link_) link_->Release();
  }

  std::shared_ptr<IFilterChainBuilder> FilterChainBuilder() const override {
    std::lock_guard lock(mutex_);
    return filter_chain_builder_;
  }
  void SetFilterChainBuilder(std::shared_ptr<IFilterChainBuilder> builder) override {
    std::lock_guard lock(mutex_);
    std::swap(filter_chain_builder_, builder);
  }
  std::shared_ptr<IHandler> Handler() const override {
    std::lock_guard lock(mutex_);
    return handler_;
  }
  void SetHandler(std::shared_ptr<IHandler> handler) override {
    std::lock_guard lock(mutex_);
    std::swap(handler_, handler);
  }

  // Frees the link, then stops the processor, which closes the session once.
  void Close() override {
    std::shared_ptr<ConnectorLink> link;
    {
      std::lock_guard lock(mutex_);
      link.swap(link_);
    }
    // The loops stop first, so they take the aborted operations for the close's own doing.
    std::exception_ptr error;
    try {
      CloseConnect();
    } catch (...) {
      error = std::current_exception();
    }
    if (link) boost::asio::dispatch(strand_, [link] { link->Close(); });
    if (error) std::rethrow_exception(error);
  }

 protected:
  BasicLinkConnector(network::NetConfig net_config, std::shared_ptr<IHandler> handler,
                     std::int32_t receive_length)
      : BasicConnector(net_config, MakeSocketProcessor(net_config, receive_length)),
        strand_(std::static_pointer_cast<DefaultConnectProcessor>(Processor())->Strand()),
        filter_chain_builder_(std::make_shared<DefaultFilterChainBuilder>()),
        handler_(std::move(handler)) {}

  // Whether a link is assigned (from Open until Close or a failed connect).
  bool HasLink() const {
    std::lock_guard lock(mutex_);
    return link_ != nullptr;
  }
  std::shared_ptr<TLink> CurrentLink() const {
    std::lock_guard lock(mutex_);
    return std::static_pointer_cast<TLink>(link_);
  }
  // The link a read or write of `byte_buffer` goes through; raises when either is missing.
  std::shared_ptr<TLink> LinkFor(const ByteBuffer* byte_buffer) const {
    if (byte_buffer == nullptr) throw host::ArgumentNullException("byteBuffer");
    auto link = CurrentLink();
    if (!link) throw host::ObjectDisposedException("The connection is closed.");
    return link;
  }
  // Assigns the link of an Open; raises kCloseFirstMessage when one is assigned already.
  void AssignLink(std::shared_ptr<TLink> link) {
    std::lock_guard lock(mutex_);
    if (link_) throw host::Exception(std::string(kCloseFirstMessage));
    link_ = std::move(link);
  }
  // Unassigns `link` unless a Close or a later Open replaced it already.
  void UnassignLink(const std::shared_ptr<TLink>& link) {
    std::lock_guard lock(mutex_);
    if (link_ == link) link_.reset();
  }

  const NetStrand strand_;

 private:
  mutable std::mutex mutex_;  // guards the fields below
  std::shared_ptr<ConnectorLink> link_;
  std::shared_ptr<IFilterChainBuilder> filter_chain_builder_;
  std::shared_ptr<IHandler> handler_;
};

// A link connector whose link is a socket of `Protocol` with a target address.
template <typename Protocol, typename TLink>
class BasicSocketConnector : public BasicLinkConnector<TLink> {
 public:
  network::AddressFamily AddressFamily() const {
    std::lock_guard lock(address_mutex_);
    return address_family_;
  }
  // Whether a socket is assigned (from Open until Close or a failed connect).
  bool HasSocket() const { return this->HasLink(); }

 protected:
  using Endpoint = typename Protocol::endpoint;
  using BasicLinkConnector<TLink>::BasicLinkConnector;

  // The target of the last Open that assigned a socket.
  std::optional<Endpoint> TargetAddress() const {
    std::lock_guard lock(address_mutex_);
    return target_address_;
  }

  // Assigns the socket of an Open; raises kCloseFirstMessage when one is assigned already. The
  // address is written while its lock is held, so a reader that saw the socket reads its address.
  void AssignLink(std::shared_ptr<TLink> link, network::AddressFamily family, Endpoint target) {
    std::lock_guard lock(address_mutex_);
    BasicLinkConnector<TLink>::AssignLink(std::move(link));
    address_family_ = family;
    target_address_ = std::move(target);
  }

 private:
  mutable std::mutex address_mutex_;  // guards the fields below; taken before the link's lock
  std::optional<Endpoint> target_address_;
  network::AddressFamily address_family_ = network::AddressFamily::InterNetwork;
};

// The failure that an Open raised before any connect: ExceptionOnConnect for a failed lookup
// (a system error), SystemErr for any other, with the error's message.
NetException OpenFailure(const std::exception_ptr& error);

// A connect failure before any session exists: OnException with a null session, then OnClosed
// with a null session. An error of the handler is logged.
void ReportConnectFailure(const std::shared_ptr<IHandler>& handler, const NetException& exception);
// The end of an attempt that the game's Close cut short before it connected: OnClosed(null).
void ReportConnectAbandoned(const std::shared_ptr<IHandler>& handler);
// An error of an asynchronous open that no handler can receive: one line of the log of
// unobserved errors.
void LogUnobservedOpenFailure(const std::exception_ptr& error);

}  // namespace corvane::network
