// TcpConnector: a connection over a plain TCP stream. Open resolves the host on the caller's
// thread, connects asynchronously on the connector's strand and raises the created and connected
// steps there (the handler's OnOpen runs on a worker-pool thread). Every failure of an open,
// misuse and an unusable host included, reaches the handler as OnException(null) then
// OnClosed(null), or through the session once it exists; with no handler it goes to the log of
// unobserved errors. The connector moves bytes only: framing is the codec's.
// Threading: every operation is safe from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <mutex>
#include <optional>

#include "network/basic_connector.h"
#include "network/connect_processor.h"
#include "network/ip_check.h"

namespace corvane::network {

class TcpConnector final : public BasicConnector<SocketSession>, public IChannel {
 public:
  TcpConnector(network::NetConfig net_config, std::shared_ptr<IHandler> handler);
  ~TcpConnector() override;

  std::shared_ptr<IFilterChainBuilder> FilterChainBuilder() const override;
  void SetFilterChainBuilder(std::shared_ptr<IFilterChainBuilder> builder) override;
  std::shared_ptr<IHandler> Handler() const override;
  void SetHandler(std::shared_ptr<IHandler> handler) override;
  void Close() override;
  void Open() override;
  // One receive into the whole array; 0 when the peer has closed.
  boost::asio::awaitable<std::int32_t> ReadBufferAsync(ByteBuffer* byte_buffer) override;
  // False unless bytes wait already; then receives while bytes are available.
  bool ReadBuffer(ByteBuffer* byte_buffer) override;
  // False unless the socket is writable at once; then sends all of [0, Count()).
  bool WriteBuffer(ByteBuffer* byte_buffer) override;
  // Sends all of [0, Count()); completes with the bytes sent.
  boost::asio::awaitable<std::int32_t> WriteBufferAsync(ByteBuffer* byte_buffer) override;

  network::AddressFamily AddressFamily() const;
  std::optional<boost::asio::ip::tcp::endpoint> TargetAddress() const;
  // Whether a socket is assigned (from Open until Close or a failed connect).
  bool HasSocket() const;

 private:
  struct Link;
  std::shared_ptr<Link> CurrentLink() const;
  static boost::asio::awaitable<void> ConnectAsync(std::shared_ptr<TcpConnector> self,
                                                   std::shared_ptr<Link> link,
                                                   boost::asio::ip::tcp::endpoint target);
  void HandleConnectFailure(const std::shared_ptr<Link>& link, IOSession* session,
                            const NetException& exception);
  // Reports a failure of Open before any connect, on the strand.
  void ReportOpenFailure(std::exception_ptr error, std::shared_ptr<IHandler> handler);

  const NetStrand strand_;
  mutable std::mutex mutex_;  // guards the fields below
  std::shared_ptr<Link> socket_;
  std::optional<boost::asio::ip::tcp::endpoint> target_address_;
  network::AddressFamily address_family_ = network::AddressFamily::InterNetwork;
  std::shared_ptr<IFilterChainBuilder> filter_chain_builder_;
  std::shared_ptr<IHandler> handler_;
};

// The processor of a socket connector: `len` bytes asked for, or the config's own buffer.
std::shared_ptr<DefaultConnectProcessor> MakeSocketProcessor(const NetConfig& net_config,
                                                             std::int32_t len);

}  // namespace corvane::network
