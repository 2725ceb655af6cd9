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
#include <mutex>
#include <optional>

#include "network/basic_connector.h"
#include "network/connect_processor.h"
#include "network/ip_check.h"

namespace corvane::network {

class UdpConnector final : public BasicConnector<SocketSession>, public IChannel {
 public:
  static constexpr std::int32_t DefaultReceiveLength = 1048576;

  UdpConnector(network::NetConfig net_config, std::shared_ptr<IHandler> handler);
  ~UdpConnector() override;

  std::shared_ptr<IFilterChainBuilder> FilterChainBuilder() const override;
  void SetFilterChainBuilder(std::shared_ptr<IFilterChainBuilder> builder) override;
  std::shared_ptr<IHandler> Handler() const override;
  void SetHandler(std::shared_ptr<IHandler> handler) override;
  void Close() override;
  void Open() override;
  boost::asio::awaitable<std::int32_t> ReadBufferAsync(ByteBuffer* byte_buffer) override;
  bool ReadBuffer(ByteBuffer* byte_buffer) override;   // NotImplementedException
  bool WriteBuffer(ByteBuffer* byte_buffer) override;  // NotImplementedException
  boost::asio::awaitable<std::int32_t> WriteBufferAsync(ByteBuffer* byte_buffer) override;

  network::AddressFamily AddressFamily() const;
  std::optional<boost::asio::ip::udp::endpoint> TargetAddress() const;
  // The socket's local end point (none without a socket).
  std::optional<boost::asio::ip::udp::endpoint> LocalAddress() const;
  bool HasSocket() const;

 private:
  struct Link;
  std::shared_ptr<Link> CurrentLink() const;

  const NetStrand strand_;
  mutable std::mutex mutex_;  // guards the fields below
  std::shared_ptr<Link> socket_;
  std::optional<boost::asio::ip::udp::endpoint> target_address_;
  network::AddressFamily address_family_ = network::AddressFamily::InterNetwork;
  std::shared_ptr<IFilterChainBuilder> filter_chain_builder_;
  std::shared_ptr<IHandler> handler_;
};

}  // namespace corvane::network
