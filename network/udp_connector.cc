/*
 * Exchanges datagrams with one server over an unconnected UDP socket. Open chooses the address,
 * stores a link that holds the socket and the target, readies the socket on the strand and then
 * raises the created and connected steps. Reads and writes find their link through the buffer they
 * are given. With no connection to filter traffic, the link's target does that work: writes are
 * addressed to it and reads compare each sender with it.
 */
#include "network/udp_connector.h"

#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <string>
#include <system_error>

#include "host/log/log.h"
#include "network/connector_support.h"
#include "network/tcp_connector.h"

namespace corvane::network {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

}  // namespace

struct detail::UdpLink final : ConnectorLink {
  UdpLink(const NetStrand& strand, udp::endpoint target)
      : socket(strand), target(std::move(target)) {}
  void Release() override {
    boost::system::error_code error;
    socket.shutdown(udp::socket::shutdown_both, error);
    // Shutting down a UDP socket that was never connected reports not_connected, which is normal
    // here and not logged. The close below runs whatever the shutdown answered.
    if (error && error != asio::error::not_connected) host::log::Info(error.message());
    socket.close(error);
    if (error) host::log::Info(error.message());
  }
  udp::socket socket;
  const udp::endpoint target;
};

UdpConnector::UdpConnector(network::NetConfig net_config, std::shared_ptr<IHandler> handler)
    : BasicSocketConnector(std::move(net_config), std::move(handler), DefaultReceiveLength) {}

std::optional<udp::endpoint> UdpConnector::LocalAddress() const {
  const auto link = CurrentLink();
  if (!link) return std::nullopt;
  // The link is held by this call, so it outlives a concurrent Close, and the socket is read on
  // the strand like its other uses.
  return detail::RunOnStrand(strand_, [&] { return link->socket.local_endpoint(); });
}

void UdpConnector::Open() {
  if (HasSocket()) throw host::Exception(std::string(kCloseFirstMessage));
  // Checked before any socket exists, so a missing handler leaves nothing behind.
  if (!Handler()) throw host::Exception(std::string(kArgumentSettingMessage));
  network::AddressFamily family = AddressFamily();
  const auto address = detail::ChooseAddress(NetConfig().Host, family);
  const udp::endpoint target(address, static_cast<unsigned short>(NetConfig().Port));
  auto link = std::make_shared<Link>(strand_, target);
  AssignLink(link, family, target);
  detail::RunOnStrand(strand_, [&] {
    link->socket.open(target.protocol());
    if (address.is_v6()) {
      // Lets an IPv6 socket reach mapped IPv4 targets such as ::ffff:127.0.0.1. It must come
      // before the bind, after which the system refuses the change.
      link->socket.set_option(asio::ip::v6_only(false));
      link->socket.bind(udp::endpoint(asio::ip::address_v6::any(), 0));
    } else {
      link->socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0));
    }
  });
  // Outside the strand block, so the handler runs on the caller's thread, with the socket already
  // bound and able to send.
  OnConnected(OnCreated(std::static_pointer_cast<UdpConnector>(shared_from_this())));
}

asio::awaitable<std::int32_t> UdpConnector::ReadBufferAsync(ByteBuffer* byte_buffer) {
  const auto link = LinkFor(byte_buffer);
  for (;;) {
    boost::system::error_code error;
    // Waits for readiness only; the receive itself is made by hand below because it needs
    // MSG_TRUNC.
    co_await link->socket.async_wait(udp::socket::wait_read,
                                     asio::redirect_error(asio::use_awaitable, error));
    if (error) throw detail::SocketError(ExceptionTypeDefine::ExceptionOnReceive, error);
    const auto array = byte_buffer->Buffer();
    udp::endpoint sender;
    socklen_t sender_length = static_cast<socklen_t>(sender.capacity());
    // MSG_TRUNC answers the datagram's whole length, so a cut one is seen.
    const ssize_t n = ::recvfrom(link->socket.native_handle(), array.data(), array.size(),
                                 MSG_TRUNC | MSG_DONTWAIT, sender.data(), &sender_length);
    if (n < 0) {
      const int code = errno;
      // Readiness can prove false by the time of the call, and MSG_DONTWAIT then answers EAGAIN
      // instead of blocking the thread; the loop waits again.
      if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR) continue;
      throw NetException(ExceptionTypeDefine::ExceptionOnReceive,
                         std::system_category().message(code));
    }
    // The system wrote the true address length; the end point must take it before it can be
    // compared.
    sender.resize(sender_length);
    if (sender != link->target) continue;  // not from the server
    // Tested after the sender, so an oversized datagram from elsewhere is dropped and cannot fail
    // the connection. With a 2048-byte buffer, n = 2049 raises although only 2048 bytes were
    // copied.
    if (static_cast<std::size_t>(n) > array.size()) {
      throw NetException(ExceptionTypeDefine::ExceptionOnReceive,
                         std::system_category().message(EMSGSIZE));
    }
    // An empty datagram gets this far with n = 0, and the caller takes that 0 as the end of the
    // connection.
    byte_buffer->FlipRealLen(static_cast<std::int32_t>(n));
    co_return static_cast<std::int32_t>(n);
  }
}

asio::awaitable<std::int32_t> UdpConnector::WriteBufferAsync(ByteBuffer* byte_buffer) {
  const auto link = LinkFor(byte_buffer);
  const auto array = std::as_const(*byte_buffer).Buffer();
  boost::system::error_code error;
  const std::size_t sent = co_await link->socket.async_send_to(
      asio::buffer(array.data(), static_cast<std::size_t>(byte_buffer->Count())), link->target,
      asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    host::log::Info(error.message());
    throw detail::SocketError(ExceptionTypeDefine::ExceptionOnSend, error);
  }
  co_return static_cast<std::int32_t>(sent);
}

bool UdpConnector::ReadBuffer(ByteBuffer*) { throw host::NotImplementedException(); }

bool UdpConnector::WriteBuffer(ByteBuffer*) { throw host::NotImplementedException(); }

}  // namespace corvane::network
