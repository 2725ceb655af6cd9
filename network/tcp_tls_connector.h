// TCPTlsConnector: a connection over a TLS 1.2 client stream on TCP. Open resolves the host on the
// caller's thread; the connect and the handshake run on the connector's strand; the created and
// connected steps, the handler's OnOpen and the report of a failed open then run on the context
// that called Open: the main thread when Open was called there (posted to its next frame), else
// the worker pool. The server's chain and host name are verified against NetConfig's trust store
// (tls_verification.h). A failed connect (ExceptionOnConnect, "连接失败: " and the error) or
// handshake (ExceptionOnSSLHandshake) frees the socket and reaches the handler as OnException(null)
// then OnClosed(null).
// Threading: every operation is safe from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>

#include "network/basic_connector.h"
#include "network/ip_check.h"

namespace corvane::network {

namespace detail {
struct TlsLink;
}  // namespace detail

class TCPTlsConnector final : public BasicSocketConnector<boost::asio::ip::tcp, detail::TlsLink> {
 public:
  static constexpr std::string_view kConnectFailedPrefix = "连接失败: ";

  TCPTlsConnector(network::NetConfig net_config, std::shared_ptr<IHandler> handler);

  void Open() override;
  // One read of the TLS stream into the whole array: count := the bytes read, position 0;
  // 0 when the peer has closed.
  boost::asio::awaitable<std::int32_t> ReadBufferAsync(ByteBuffer* byte_buffer) override;
  // One blocking read.
  bool ReadBuffer(ByteBuffer* byte_buffer) override;
  bool WriteBuffer(ByteBuffer* byte_buffer) override;
  boost::asio::awaitable<std::int32_t> WriteBufferAsync(ByteBuffer* byte_buffer) override;

 private:
  using Link = detail::TlsLink;
  static boost::asio::awaitable<void> ConnectAsync(std::shared_ptr<TCPTlsConnector> self,
                                                   std::shared_ptr<Link> link,
                                                   boost::asio::ip::tcp::endpoint target,
                                                   bool on_main_thread);
  // Runs `step` on the context that called Open.
  void OnOpenContext(bool on_main_thread, std::function<void()> step);
  void FailOpen(const std::shared_ptr<Link>& link, const NetException& exception);
};

}  // namespace corvane::network
