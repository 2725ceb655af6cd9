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

#include "network/basic_connector.h"
#include "network/ip_check.h"

namespace corvane::network {

namespace detail {
struct TcpLink;
}  // namespace detail

class TcpConnector final : public BasicSocketConnector<boost::asio::ip::tcp, detail::TcpLink> {
 public:
  TcpConnector(network::NetConfig net_config, std::shared_ptr<IHandler> handler);

  void Open() override;
  // One receive into the whole array; 0 when the peer has closed.
  boost::asio::awaitable<std::int32_t> ReadBufferAsync(ByteBuffer* byte_buffer) override;
  // False unless bytes wait already; then receives while bytes are available.
  bool ReadBuffer(ByteBuffer* byte_buffer) override;
  // False unless the socket is writable at once; then sends all of [0, Count()).
  bool WriteBuffer(ByteBuffer* byte_buffer) override;
  // Sends all of [0, Count()); completes with the bytes sent.
  boost::asio::awaitable<std::int32_t> WriteBufferAsync(ByteBuffer* byte_buffer) override;

  using BasicSocketConnector::TargetAddress;

 private:
  using Link = detail::TcpLink;
  static boost::asio::awaitable<void> ConnectAsync(std::shared_ptr<TcpConnector> self,
                                                   std::shared_ptr<Link> link,
                                                   boost::asio::ip::tcp::endpoint target);
  void HandleConnectFailure(const std::shared_ptr<Link>& link, IOSession* session,
                            const NetException& exception);
  // Reports a failure of Open before any connect, on the strand.
  void ReportOpenFailure(std::exception_ptr error, std::shared_ptr<IHandler> handler);
};

}  // namespace corvane::network
