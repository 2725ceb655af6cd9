/*
 * Connects a TCP stream and moves bytes over it, with the socket bound to the connector's strand.
 * Open picks the address and creates the socket on the calling thread, assigns the link and spawns
 * ConnectAsync, which creates and announces the session once the connect succeeds. The assigned
 * link is the state they share: a connect that finds another link, or none, in its place knows
 * that it was abandoned and leaves the current one alone. The asynchronous transfers await the
 * socket, while the synchronous ones poll it first and run as one step on the strand.
 */
#include "network/tcp_connector.h"

#include <poll.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string>

#include "host/log/log.h"
#include "network/connector_support.h"

namespace corvane::network {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Both texts say that no data was sent; the prefix tells the asynchronous write path from the
// synchronous one.
constexpr std::string_view kSendAsyncNothing = "Socket.SendAsync 未发送任何数据";
constexpr std::string_view kSendNothing = "Socket.Send 未发送任何数据";

// A read or write error: aborted or reset connections are the operation's own kind.
NetException StreamError(ExceptionTypeDefine kind, const boost::system::error_code& error) {
  // A reset during a read, for example, keeps the caller's ExceptionOnReceive, while an error that
  // IsAbortedOrReset does not accept becomes SystemErr.
  return detail::SocketError(
      detail::IsAbortedOrReset(error) ? kind : ExceptionTypeDefine::SystemErr, error);
}

// The zero timeout makes poll return at once. A failed poll and a socket that is not ready both
// give false, and so does a result that carries only error or hang-up flags, because the requested
// events are tested as well.
bool PollNow(int fd, short events) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & events) != 0;
}

}  // namespace

struct detail::TcpLink final : ConnectorLink {
  explicit TcpLink(const NetStrand& strand) : socket(strand) {}
  // Uses the overloads that fill an error code, so nothing here throws on a socket error. Shutdown
  // fails on a socket that never connected, for example after a refused connect; that is logged
  // and the close still runs. Closing also cancels operations still pending on the socket.
  void Release() override {
    boost::system::error_code error;
    socket.shutdown(tcp::socket::shutdown_both, error);
    if (error) host::log::Info(error.message());
    socket.close(error);
    if (error) host::log::Info(error.message());
  }
  tcp::socket socket;
};

TcpConnector::TcpConnector(network::NetConfig net_config, std::shared_ptr<IHandler> handler)
    : BasicSocketConnector(std::move(net_config), std::move(handler),
                           DefaultConnectProcessor::DefaultReceiveLength) {}

void TcpConnector::Open() {
  // Read once, so that the check below and the failure report use the same handler even if it is
  // replaced meanwhile.
  const auto handler = Handler();
  std::shared_ptr<Link> link;
  tcp::endpoint target;
  try {
    if (HasSocket()) throw host::Exception(std::string(kCloseFirstMessage));
    network::AddressFamily family = AddressFamily();
    // The lookup, when the host is a name, blocks this thread.
    const auto address = detail::ChooseAddress(NetConfig().Host, family);
    target = tcp::endpoint(address, static_cast<unsigned short>(NetConfig().Port));
    link = std::make_shared<Link>(strand_);
    link->socket.open(target.protocol());
    // Lets an IPv6 socket reach an IPv4 server through a mapped address such as ::ffff:127.0.0.1.
    // It has to be set before the connect.
    if (address.is_v6()) link->socket.set_option(asio::ip::v6_only(false));
    // Comes after the socket is open and configured, so a failure in those steps leaves no link
    // assigned by this call.
    AssignLink(link, family, target);
    // The socket stays assigned: a further Open fails until Close.
    if (!handler) throw host::Exception(std::string(kArgumentSettingMessage));
  } catch (...) {
    ReportOpenFailure(std::current_exception(), handler);
    return;
  }
  // The shared pointer passed in keeps the connector alive until the connect has finished, even if
  // the caller lets go of it. Since detached drops the outcome, ConnectAsync has to report its
  // failures itself.
  asio::co_spawn(
      strand_,
      ConnectAsync(std::static_pointer_cast<TcpConnector>(shared_from_this()), link, target),
      asio::detached);
}

void TcpConnector::ReportOpenFailure(std::exception_ptr error, std::shared_ptr<IHandler> handler) {
  if (!handler) {
    LogUnobservedOpenFailure(error);
    return;
  }
  // Posted rather than called, so the handler does not run inside Open. The exception is converted
  // before the post.
  asio::post(strand_, [handler = std::move(handler), exception = OpenFailure(error)] {
    ReportConnectFailure(handler, exception);
  });
}

asio::awaitable<void> TcpConnector::ConnectAsync(std::shared_ptr<TcpConnector> self,
                                                 std::shared_ptr<Link> link, tcp::endpoint target) {
  // Stays null until OnCreated returns, which later decides whether a failure goes to the handler
  // or through the session.
  SocketSession* session = nullptr;
  std::optional<SessionUse> use;
  std::optional<NetException> failure;
  try {
    co_await link->socket.async_connect(target, asio::use_awaitable);
    // Compares identity, not mere presence: after a Close and a new Open the current link is a
    // different one, and this connect must release only its own.
    if (self->CurrentLink() != link) {
      // The game closed the connector while it connected.
      link->Release();
      ReportConnectAbandoned(self->Handler());
      co_return;
    }
    session = self->OnCreated(self);
    // Declared outside the try block, so the session still counts as in use while
    // HandleConnectFailure sends the failure through its chain.
    use.emplace(*session);
    self->OnConnected(session);
  } catch (const boost::system::system_error& error) {
    failure.emplace(ExceptionTypeDefine::ExceptionOnConnect, error.code().message());
  } catch (...) {
    failure.emplace(ExceptionTypeDefine::SystemErr, host::ErrorMessage(std::current_exception()));
  }
  if (!failure) co_return;
  // A connect that failed after its link was replaced is reported as abandoned. Once a session
  // exists, the failure goes through that session instead.
  if (self->CurrentLink() != link && session == nullptr) {
    ReportConnectAbandoned(self->Handler());
    co_return;
  }
  self->HandleConnectFailure(link, session, *failure);
}

// The link is unassigned and released before anything is reported, so a handler that reacts with a
// new Open does not meet the old socket.
void TcpConnector::HandleConnectFailure(const std::shared_ptr<Link>& link, IOSession* session,
                                        const NetException& exception) {
  UnassignLink(link);
  link->Release();
  if (session != nullptr) {
    if (const auto chain = session->FilterChain()) chain->FireExceptionCaught(exception);
    return;
  }
  ReportConnectFailure(Handler(), exception);
}

asio::awaitable<std::int32_t> TcpConnector::ReadBufferAsync(ByteBuffer* byte_buffer) {
  const auto link = LinkFor(byte_buffer);
  const auto array = byte_buffer->Buffer();
  boost::system::error_code error;
  const std::size_t n = co_await link->socket.async_receive(
      asio::buffer(array.data(), array.size()), asio::redirect_error(asio::use_awaitable, error));
  // The end of the stream arrives as an error code. It is tested before the general error check
  // because it is a normal result, not a failure.
  if (error == asio::error::eof) co_return 0;
  if (error) throw StreamError(ExceptionTypeDefine::ExceptionOnReceive, error);
  co_return static_cast<std::int32_t>(n);
}

asio::awaitable<std::int32_t> TcpConnector::WriteBufferAsync(ByteBuffer* byte_buffer) {
  const auto link = LinkFor(byte_buffer);
  const std::int32_t count = byte_buffer->Count();
  const auto array = std::as_const(*byte_buffer).Buffer();
  std::int32_t offset = 0;
  // A send may take only part of the data. With a count of 10 and a first send of 4, the next one
  // starts at offset 4 and offers 6 bytes. A count of 0 skips the loop and completes with 0.
  while (offset < count) {
    boost::system::error_code error;
    const std::size_t sent = co_await link->socket.async_send(
        asio::buffer(array.data() + offset, static_cast<std::size_t>(count - offset)),
        asio::redirect_error(asio::use_awaitable, error));
    if (error) throw StreamError(ExceptionTypeDefine::ExceptionOnSend, error);
    if (sent < 1)
      throw NetException(ExceptionTypeDefine::ExceptionOnSend, std::string(kSendAsyncNothing));
    offset += static_cast<std::int32_t>(sent);
  }
  co_return offset;
}

bool TcpConnector::ReadBuffer(ByteBuffer* byte_buffer) {
  const auto link = LinkFor(byte_buffer);
  return detail::RunOnStrand(strand_, [&]() -> bool {
    auto& socket = link->socket;
    // A socket that polls readable with no bytes available has usually reached the end of its
    // stream. That gives false here, as if nothing had arrived.
    if (!PollNow(socket.native_handle(), POLLIN) || socket.available() == 0) return false;
    while (socket.available() > 0) {
      // The array is fetched again on each pass, after FlipRealLen has been told of the bytes just
      // received.
      const auto array = byte_buffer->Buffer();
      const std::size_t n = socket.receive(asio::buffer(array.data(), array.size()));
      byte_buffer->FlipRealLen(static_cast<std::int32_t>(n));
    }
    return true;
  });
}

bool TcpConnector::WriteBuffer(ByteBuffer* byte_buffer) {
  const auto link = LinkFor(byte_buffer);
  return detail::RunOnStrand(strand_, [&]() -> bool {
    auto& socket = link->socket;
    // Tested once, before the first byte goes out, so false means that nothing of the buffer was
    // sent. After that the loop runs until everything is sent or a send throws.
    if (!PollNow(socket.native_handle(), POLLOUT)) return false;
    const std::int32_t count = byte_buffer->Count();
    const auto array = std::as_const(*byte_buffer).Buffer();
    std::int32_t offset = 0;
    while (offset < count) {
      const std::size_t sent = socket.send(
          asio::buffer(array.data() + offset, static_cast<std::size_t>(count - offset)));
      if (sent < 1)
        throw NetException(ExceptionTypeDefine::ExceptionOnSend, std::string(kSendNothing));
      offset += static_cast<std::int32_t>(sent);
    }
    return true;
  });
}

}  // namespace corvane::network
