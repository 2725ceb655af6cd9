// UdpConnector: datagrams with one server end point. There is no connect: Open, on the caller's
// thread, makes and binds the socket (any address, a port the system chooses) and raises the
// created and connected steps before it returns, so the handler's OnOpen runs inside Open. Each
// read delivers one datagram from the server (datagrams of other senders are dropped; one larger
// than the receive buffer raises ExceptionOnReceive, never handed on cut) and each write sends
// one. Failures of Open are raised to its caller; read and write failures reach the handler.
// Threading: every operation is safe from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <memory>
#include <optional>

#include "network/basic_connector.h"
#include "network/ip_check.h"

namespace corvane::network {

namespace detail {
struct UdpLink;
}  // namespace detail

class UdpConnector final : public BasicSocketConnector<boost::asio::ip::udp, detail::UdpLink> {
 public:
  static constexpr std::int32_t DefaultReceiveLength = 1048576;

  UdpConnector(network::NetConfig net_config, std::shared_ptr<IHandler> handler);

  void Open() override;
  boost::asio::awaitable<std::int32_t> ReadBufferAsync(ByteBuffer* byte_buffer) override;
  bool ReadBuffer(ByteBuffer* byte_buffer) override;   // NotImplementedException
  bool WriteBuffer(ByteBuffer* byte_buffer) override;  // NotImplementedException
  boost::asio::awaitable<std::int32_t> WriteBufferAsync(ByteBuffer* byte_buffer) override;

  using BasicSocketConnector::TargetAddress;
  // The socket's local end point (none without a socket).
  std::optional<boost::asio::ip::udp::endpoint> LocalAddress() const;

 private:
  using Link = detail::UdpLink;
};

}  // namespace corvane::network
