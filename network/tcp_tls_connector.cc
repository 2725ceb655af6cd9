/*
 * Carries a connector's byte buffers over a TLS client stream on TCP. Open resolves the host,
 * builds the link and makes it the current one, then leaves the connect and handshake to
 * ConnectAsync on the strand. After each wait the code compares its own link with CurrentLink, and
 * a difference means the attempt was given up. The outcome goes through OnOpenContext, either to
 * the created and connected steps or to FailOpen. The read and write methods fetch the link
 * through LinkFor and turn stream errors into exceptions.
 */
#include "network/tcp_tls_connector.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string>

#include "host/log/log.h"
#include "host/tasks/scheduler.h"
#include "network/connector_support.h"
#include "network/tcp_connector.h"
#include "network/tls_verification.h"

namespace corvane::network {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

// The peer ended the stream, with or without its close notification.
bool IsEndOfStream(const boost::system::error_code& error) {
  // Asio gives eof after a close notification and stream_truncated when TCP ended without one.
  // Both count as a close here, so a cut-off stream does not raise a receive exception.
  return error == asio::error::eof || error == ssl::error::stream_truncated;
}

}  // namespace

// Socket, TLS state and context of one connection attempt. It is held by shared_ptr, so work still
// queued on the strand keeps it alive after the connector has dropped it.
struct detail::TlsLink final : ConnectorLink {
  TlsLink(const NetStrand& strand, std::shared_ptr<ssl::context> tls)
      : context(std::move(tls)), stream(strand, *context) {}
  void Release() override {
    auto& socket = stream.lowest_layer();
    boost::system::error_code error;
    if (socket.is_open()) socket.shutdown(tcp::socket::shutdown_both, error);
    // close overwrites the result of shutdown, so only a failed close is logged. A shutdown error,
    // as on a socket that never connected, is expected and dropped.
    socket.close(error);
    if (error) host::log::Info(error.message());
  }
  // Must stay declared before stream: members are initialized in declaration order, and stream is
  // built from *context.
  std::shared_ptr<ssl::context> context;
  ssl::stream<tcp::socket> stream;
};

TCPTlsConnector::TCPTlsConnector(network::NetConfig net_config, std::shared_ptr<IHandler> handler)
    : BasicSocketConnector(std::move(net_config), std::move(handler),
                           DefaultConnectProcessor::DefaultReceiveLength) {}

void TCPTlsConnector::OnOpenContext(bool on_main_thread, std::function<void()> step) {
  if (on_main_thread) {
    host::tasks::Scheduler::Post(std::move(step));
  } else {
    // Runs inline on the caller's thread, which is the strand for both callers here, so a slow
    // step holds up other work on the strand.
    step();
  }
}

void TCPTlsConnector::Open() {
  const auto handler = Handler();
  // Has to be read here, since the coroutine and the posted failure run on the strand and could no
  // longer tell who called Open.
  const bool on_main_thread = host::tasks::Scheduler::IsMainThread();
  std::shared_ptr<Link> link;
  tcp::endpoint target;
  try {
    // Thrown inside the try, so a second Open is reported to the handler like other open failures
    // and does not escape to the caller.
    if (HasSocket()) throw host::Exception(std::string(kCloseFirstMessage));
    network::AddressFamily family = AddressFamily();
    const auto address = detail::ChooseAddress(NetConfig().Host, family);
    target = tcp::endpoint(address, static_cast<unsigned short>(NetConfig().Port));
    link = std::make_shared<Link>(strand_, detail::MakeClientTlsContext(NetConfig(), true));
    auto& socket = link->stream.lowest_layer();
    socket.open(target.protocol());
    // With v6_only off, an IPv6 socket can also reach IPv4 hosts through mapped addresses.
    if (address.is_v6()) socket.set_option(asio::ip::v6_only(false));
    // Must come before the handshake: the server name goes out in the first handshake message, and
    // the expected name is read when the certificate is verified.
    detail::PrepareClientStream(link->stream.native_handle(), NetConfig().Host);
    // Must come before co_spawn, because ConnectAsync takes a link that is not the current one as
    // abandoned.
    AssignLink(link, family, target);
    if (!handler) throw host::Exception(std::string(kArgumentSettingMessage));
  } catch (...) {
    const auto error = std::current_exception();
    if (!handler) {
      LogUnobservedOpenFailure(error);
      return;
    }
    // post never runs the function inline, so the handler is not called from within Open itself.
    // The captured self keeps the connector alive until then.
    asio::post(strand_, [this, self = shared_from_this(), on_main_thread, handler,
                         exception = OpenFailure(error)] {
      OnOpenContext(on_main_thread,
                    [handler, exception] { ReportConnectFailure(handler, exception); });
    });
    return;
  }
  // detached ignores how the coroutine ends, so ConnectAsync has to turn network errors into a
  // report itself.
  asio::co_spawn(strand_,
                 ConnectAsync(std::static_pointer_cast<TCPTlsConnector>(shared_from_this()), link,
                              target, on_main_thread),
                 asio::detached);
}

// Takes its arguments by value, since the coroutine outlives the Open call that started it.
asio::awaitable<void> TCPTlsConnector::ConnectAsync(std::shared_ptr<TCPTlsConnector> self,
                                                    std::shared_ptr<Link> link,
                                                    tcp::endpoint target, bool on_main_thread) {
  boost::system::error_code error;
  co_await link->stream.lowest_layer().async_connect(
      target, asio::redirect_error(asio::use_awaitable, error));
  std::optional<NetException> failure;
  if (error) {
    failure.emplace(ExceptionTypeDefine::ExceptionOnConnect,
                    std::string(kConnectFailedPrefix) + error.message());
  } else if (self->CurrentLink() == link) {
    co_await link->stream.async_handshake(ssl::stream_base::client,
                                          asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      // TLS faults, such as a refused certificate or a stream cut off in mid-handshake, become
      // ExceptionOnSSLHandshake. Plain socket faults, such as a connection reset, become
      // SystemErr.
      failure.emplace(error.category() == asio::error::get_ssl_category() ||
                              error.category() == ssl::error::get_stream_category()
                          ? ExceptionTypeDefine::ExceptionOnSSLHandshake
                          : ExceptionTypeDefine::SystemErr,
                      error.message());
    }
  }
  self->OnOpenContext(on_main_thread, [self, link, failure] {
    // Tested before failure, because closing can itself abort the connect; that must be reported
    // as abandoned and not as a connect error.
    if (self->CurrentLink() != link) {
      // The game closed the connector while it connected.
      asio::dispatch(self->strand_, [link] { link->Release(); });
      ReportConnectAbandoned(self->Handler());
      return;
    }
    if (failure) {
      self->FailOpen(link, *failure);
      return;
    }
    SocketSession* session = nullptr;
    // Declared outside the try, so it still exists while the catch block uses the session.
    std::optional<SessionUse> use;
    try {
      session = self->OnCreated(self);
      use.emplace(*session);
      self->OnConnected(session);
    } catch (...) {
      const NetException exception(ExceptionTypeDefine::SystemErr,
                                   host::ErrorMessage(std::current_exception()));
      // Without a session the open itself has failed and the link is freed. Once a session exists,
      // the error goes through its filter chain and the link stays assigned.
      if (session == nullptr) {
        self->FailOpen(link, exception);
      } else if (const auto chain = session->FilterChain()) {
        chain->FireExceptionCaught(exception);
      }
    }
  });
}

// Drops the link before telling the handler. dispatch runs Release at once when already on the
// strand, otherwise it queues it there with its own reference to the link.
void TCPTlsConnector::FailOpen(const std::shared_ptr<Link>& link, const NetException& exception) {
  UnassignLink(link);
  asio::dispatch(strand_, [link] { link->Release(); });
  ReportConnectFailure(Handler(), exception);
}

asio::awaitable<std::int32_t> TCPTlsConnector::ReadBufferAsync(ByteBuffer* byte_buffer) {
  const auto link = LinkFor(byte_buffer);
  const auto array = byte_buffer->Buffer();
  boost::system::error_code error;
  const std::size_t n = co_await link->stream.async_read_some(
      asio::buffer(array.data(), array.size()), asio::redirect_error(asio::use_awaitable, error));
  // Leaves before the flip, so at the end of the stream the buffer keeps its former count and only
  // the returned 0 tells the caller.
  if (IsEndOfStream(error)) co_return 0;
  if (error) throw detail::SocketError(ExceptionTypeDefine::ExceptionOnReceive, error);
  byte_buffer->FlipRealLen(static_cast<std::int32_t>(n));
  co_return static_cast<std::int32_t>(n);
}

asio::awaitable<std::int32_t> TCPTlsConnector::WriteBufferAsync(ByteBuffer* byte_buffer) {
  const auto link = LinkFor(byte_buffer);
  // Taken before the wait, so the result is the number of bytes handed to the write. async_write
  // sends all of them or reports an error; Asio allows no other write on the stream until it ends.
  const std::int32_t count = byte_buffer->Count();
  const auto array = std::as_const(*byte_buffer).Buffer();
  boost::system::error_code error;
  co_await asio::async_write(link->stream,
                             asio::buffer(array.data(), static_cast<std::size_t>(count)),
                             asio::redirect_error(asio::use_awaitable, error));
  if (error) throw detail::SocketError(ExceptionTypeDefine::ExceptionOnSend, error);
  co_return count;
}

bool TCPTlsConnector::ReadBuffer(ByteBuffer* byte_buffer) {
  const auto link = LinkFor(byte_buffer);
  // The lambda captures locals by reference, so it relies on RunOnStrand not returning before the
  // lambda has ended.
  return detail::RunOnStrand(strand_, [&]() -> bool {
    const auto array = byte_buffer->Buffer();
    boost::system::error_code error;
    const std::size_t n = link->stream.read_some(asio::buffer(array.data(), array.size()), error);
    // The end of the stream is no error here: n is 0, the buffer is flipped to count 0, and the
    // method still returns true.
    if (error && !IsEndOfStream(error)) {
      throw detail::SocketError(ExceptionTypeDefine::ExceptionOnReceive, error);
    }
    byte_buffer->FlipRealLen(static_cast<std::int32_t>(n));
    return true;
  });
}

bool TCPTlsConnector::WriteBuffer(ByteBuffer* byte_buffer) {
  const auto link = LinkFor(byte_buffer);
  return detail::RunOnStrand(strand_, [&]() -> bool {
    const auto array = std::as_const(*byte_buffer).Buffer();
    boost::system::error_code error;
    // Blocks until Count() bytes are written or an error occurs, so a short write is not returned
    // as success.
    asio::write(link->stream,
                asio::buffer(array.data(), static_cast<std::size_t>(byte_buffer->Count())), error);
    if (error) throw detail::SocketError(ExceptionTypeDefine::ExceptionOnSend, error);
    return true;
  });
}

}  // namespace corvane::network
