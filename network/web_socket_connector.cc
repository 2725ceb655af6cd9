/*
 * Opens a WebSocket connection, plain or over TLS, and moves whole messages between it and a
 * ByteBuffer. Open settles the URL, assigns a new client as the connector's link and starts
 * ConnectAsync on the strand, which parses the URL, connects, shakes hands and then creates the
 * session. The assigned link is the shared state: after a suspension, ConnectAsync compares it
 * with its own client to learn whether it was closed or replaced meanwhile. Reads and writes look
 * up the link for their buffer and turn stream errors into NetExceptions through ClientError.
 */
#include "network/web_socket_connector.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <charconv>
#include <chrono>
#include <optional>

#include "host/errors.h"
#include "host/log/log.h"
#include "network/connector_support.h"
#include "network/tcp_connector.h"
#include "network/tls_verification.h"

namespace corvane::network {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

// How long Close waits for the server to answer its close frame before it drops the connection.
constexpr auto kCloseGrace = std::chrono::seconds(1);

struct WebSocketUrl {
  // Picks the default port only; Open chooses the stream type from the same prefix.
  bool secure = false;
  std::string host;         // without brackets
  std::string host_header;  // as written: host and port
  unsigned short port = 0;
  std::string target;  // path and query, "/" at least
};

[[noreturn]] void InvalidUrl(const std::string& url) {
  throw host::FormatException("Invalid URI: The URI '" + url + "' could not be parsed.");
}

// Splits off the scheme, then the authority, then the port. The scheme must be lower case, and
// anything malformed throws, which ConnectAsync reports as a connect failure.
WebSocketUrl ParseUrl(const std::string& url) {
  WebSocketUrl parts;
  std::string_view rest = url;
  if (rest.starts_with("wss://")) {
    parts.secure = true;
    rest.remove_prefix(6);
  } else if (rest.starts_with("ws://")) {
    rest.remove_prefix(5);
  } else {
    InvalidUrl(url);
  }
  // The authority ends at the first of these characters. Without one, `end` is npos and the whole
  // rest is the authority.
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // A fragment is not part of an HTTP request target, so it is cut before the target is built.
  if (const auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  // User information is refused. The empty check must also come before front() below, which needs
  // at least one character.
  if (authority.find('@') != std::string_view::npos || authority.empty()) InvalidUrl(url);
  parts.host_header = std::string(authority);
  std::string_view port_text;
  if (authority.front() == '[') {
    // An IPv6 literal holds colons itself, so a port is looked for only behind the closing
    // bracket.
    const auto close = authority.find(']');
    if (close == std::string_view::npos) InvalidUrl(url);
    parts.host = std::string(authority.substr(1, close - 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') InvalidUrl(url);
      port_text = after.substr(1);
    }
  } else {
    // The first colon splits. An unbracketed "fe80::1" gives the port text ":1", which the number
    // check below refuses.
    const auto colon = authority.find(':');
    parts.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (parts.host.empty()) InvalidUrl(url);
  parts.port = parts.secure ? 443 : 80;
  if (!port_text.empty()) {
    unsigned value = 0;
    // The whole text has to be one number up to 65535: "80x" stops before the end, "-1" sets ec,
    // and "99999" parses but is too large. Port 0 passes.
    const auto [ptr, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || ptr != port_text.data() + port_text.size() || value > 65535) {
      InvalidUrl(url);
    }
    parts.port = static_cast<unsigned short>(value);
  } else if (authority.back() == ':') {
    // "a.test:" comes here: its empty port text looks like a missing port, but the trailing colon
    // tells them apart.
    InvalidUrl(url);
  }
  // A request target has to start with a slash, so "?q=1" becomes "/?q=1" and an empty tail
  // becomes "/".
  parts.target =
      tail.empty() ? "/" : (tail.front() == '?' ? "/" + std::string(tail) : std::string(tail));
  return parts;
}

// Ways a connection ends without a WebSocket close handshake. A timeout of the stream counts as
// one of them.
bool IsPrematureClose(const boost::system::error_code& error) {
  return error == asio::error::eof || error == asio::error::connection_reset ||
         error == asio::error::connection_aborted || error == asio::error::broken_pipe ||
         error == asio::ssl::error::stream_truncated || error == beast::error::timeout;
}

// Sorts a stream error into the type the handler sees. A completed close gets a fixed text; the
// other cases carry the error's own message.
NetException ClientError(const boost::system::error_code& error) {
  if (error == websocket::error::closed) {
    return NetException(ExceptionTypeDefine::ExceptionServerClose,
                        std::string(WebSocketConnector::kServerClosedMessage));
  }
  if (error == websocket::error::message_too_big) {
    return NetException(ExceptionTypeDefine::ExceptionOnReceive, error.message());
  }
  return NetException(IsPrematureClose(error) ? ExceptionTypeDefine::ExceptionServerClose
                                              : ExceptionTypeDefine::SystemErr,
                      error.message());
}

}  // namespace

// One WebSocket client; every operation runs on the connector's strand. Release drops the
// connection without a closing handshake; Close sends a close frame, then drops the connection
// once the server answered or the grace ended.
struct detail::WebSocketLink : ConnectorLink, std::enable_shared_from_this<WebSocketLink> {
  virtual asio::awaitable<void> Connect(tcp::endpoint target, WebSocketUrl url) = 0;
  // Reads at most the buffer's size from the current message and returns the byte count. Failures
  // land in `error` instead of being thrown, unlike those of Connect.
  virtual asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer,
                                                boost::system::error_code& error) = 0;
  // Tells whether the last ReadSome reached the end of its message, so it has meaning only after a
  // successful read.
  virtual bool IsMessageDone() const = 0;
  virtual asio::awaitable<void> Write(asio::const_buffer buffer,
                                      boost::system::error_code& error) = 0;
};

namespace {

// One implementation for both kinds: Stream is a tcp_stream or an ssl_stream around one, and
// get_lowest_layer reaches the TCP socket in either.
template <typename Stream>
class ClientOf final : public detail::WebSocketLink {
 public:
  template <typename... Args>
  explicit ClientOf(const NetStrand& strand, std::shared_ptr<asio::ssl::context> tls,
                    Args&&... args)
      : strand_(strand), tls_(std::move(tls)), ws_(std::forward<Args>(args)...) {}

  // The layers come up from the bottom: TCP, then TLS if present, then the WebSocket handshake.
  // The URL is taken by value so its strings live in the coroutine frame while the handshake is
  // suspended.
  asio::awaitable<void> Connect(tcp::endpoint target, WebSocketUrl url) override {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    // Opened by hand because the IPv6 option has to be set on an open socket before it connects.
    socket.open(target.protocol());
    if (target.address().is_v6()) socket.set_option(asio::ip::v6_only(false));
    co_await beast::get_lowest_layer(ws_).async_connect(target, asio::use_awaitable);
    // A plain tcp_stream has no TLS handle or handshake, so this branch must be left out at
    // compile time for it.
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
      detail::PrepareClientStream(ws_.next_layer().native_handle(), url.host);
      co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                asio::use_awaitable);
    }
    ws_.binary(true);
    // Set before the handshake so the limit already holds for the first message; a longer one
    // fails its read with message_too_big.
    ws_.read_message_max(static_cast<std::uint64_t>(WebSocketConnector::MaxMessageLength));
    co_await ws_.async_handshake(url.host_header, url.target, asio::use_awaitable);
  }

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer,
                                        boost::system::error_code& error) override {
    co_return co_await ws_.async_read_some(buffer,
                                           asio::redirect_error(asio::use_awaitable, error));
  }
  bool IsMessageDone() const override { return ws_.is_message_done(); }

  asio::awaitable<void> Write(asio::const_buffer buffer,
                              boost::system::error_code& error) override {
    co_await ws_.async_write(buffer, asio::redirect_error(asio::use_awaitable, error));
  }

  // Errors are ignored because the socket may not be connected, or may be closed already. Calling
  // it twice is therefore harmless, which Close relies on.
  void Release() override {
    boost::system::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  void Close() override {
    // Until the WebSocket handshake is done there is no session to send a close frame on, so the
    // socket is just dropped.
    if (!ws_.is_open()) {
      Release();
      return;
    }
    auto self = std::static_pointer_cast<ClientOf>(shared_from_this());
    auto timer = std::make_shared<asio::steady_timer>(strand_, kCloseGrace);
    // Whichever handler comes first drops the connection. An answer in time cancels the wait; at
    // expiry, Release closes the socket, which ends the pending close with an error and releases
    // once more. The close handler also owns the timer, which would otherwise be destroyed on
    // return, cancelling the wait.
    ws_.async_close(websocket::close_code::normal,
                    asio::bind_executor(strand_, [self, timer](boost::system::error_code) {
                      timer->cancel();
                      self->Release();
                    }));
    // A cancelled wait arrives with an error, meaning the close handler has already taken over the
    // release.
    timer->async_wait(asio::bind_executor(strand_, [self](boost::system::error_code error) {
      if (!error) self->Release();
    }));
  }

 private:
  NetStrand strand_;
  std::shared_ptr<asio::ssl::context> tls_;  // outlives the stream that uses it
  websocket::stream<Stream> ws_;
};

}  // namespace

WebSocketConnector::WebSocketConnector(network::NetConfig net_config,
                                       std::shared_ptr<IHandler> handler)
    : BasicLinkConnector(std::move(net_config), std::move(handler),
                         DefaultConnectProcessor::DefaultReceiveLength) {}

bool WebSocketConnector::IsWebSocketUrl(const std::string& input_url,
                                        std::string& extracted_content) const {
  if (!detail::SplitSchemeUrl(input_url, extracted_content)) return false;
  if (NetConfig().ProtocolDefine == ProtocolDefine::WebSocketsConnector) {
    extracted_content = "wss://" + extracted_content;
  } else if (NetConfig().ProtocolDefine == ProtocolDefine::WebSocketConnector) {
    extracted_content = "ws://" + extracted_content;
  }
  return true;
}

// Returns before the connection is up. Failures found here are not thrown: they are posted to the
// strand, so the handler is not called from inside Open.
void WebSocketConnector::Open() {
  const auto handler = Handler();
  std::string url;
  std::shared_ptr<Link> client;
  try {
    if (!IsWebSocketUrl(NetConfig().Host, url)) throw host::Exception(std::string(kHostMessage));
    if (HasLink()) throw host::Exception(std::string(kCloseFirstMessage));
    if (url.starts_with("wss://")) {
      auto tls = detail::MakeClientTlsContext(NetConfig(), false);
      // The first two arguments are ClientOf's own; the second strand_ and *tls go on to the
      // WebSocket stream's constructor.
      client = std::make_shared<ClientOf<beast::ssl_stream<beast::tcp_stream>>>(strand_, tls,
                                                                                strand_, *tls);
    } else {
      client = std::make_shared<ClientOf<beast::tcp_stream>>(strand_, nullptr, strand_);
    }
    // Assigned before the coroutine starts, because ConnectAsync treats a client that is not the
    // current link as abandoned.
    AssignLink(client);
  } catch (...) {
    const auto error = std::current_exception();
    if (!handler) {
      LogUnobservedOpenFailure(error);
      return;
    }
    NetException exception(ExceptionTypeDefine::ExceptionOnConnect, host::ErrorMessage(error));
    asio::post(strand_, [handler, exception = std::move(exception)] {
      ReportConnectFailure(handler, exception);
    });
    return;
  }
  // A detached coroutine's exception would be lost, so ConnectAsync has to report its failures
  // itself.
  asio::co_spawn(
      strand_,
      ConnectAsync(std::static_pointer_cast<WebSocketConnector>(shared_from_this()), client, url),
      asio::detached);
}

asio::awaitable<void> WebSocketConnector::ConnectAsync(std::shared_ptr<WebSocketConnector> self,
                                                       std::shared_ptr<Link> client,
                                                       std::string url) {
  // Null until OnCreated returns; the failure path reads it to choose between the handler and the
  // session's filter chain.
  SocketSession* session = nullptr;
  // Declared outside the try so that it lasts until the coroutine ends, through the failure report
  // as well.
  std::optional<SessionUse> use;
  std::optional<NetException> failure;
  try {
    WebSocketUrl parts = ParseUrl(url);
    // A name is looked up on this worker.
    const auto text = IpCheck::IpFilter(parts.host);
    if (!text) throw host::ArgumentNullException("address");
    // Built before the next line moves `parts` away, since it still needs the port.
    const tcp::endpoint target(asio::ip::make_address(*text), parts.port);
    co_await client->Connect(target, std::move(parts));
    // A Close or a new Open may have come in during the connect. This client is then dropped and
    // no session is created for it.
    if (self->CurrentLink() != client) {
      client->Release();
      ReportConnectAbandoned(self->Handler());
      co_return;
    }
    session = self->OnCreated(self);
    use.emplace(*session);
    self->OnConnected(session);
  } catch (const NetException& error) {
    // A NetException keeps its own type; anything else, such as a refused connect or a bad URL,
    // becomes ExceptionOnConnect below.
    failure.emplace(error);
  } catch (...) {
    failure.emplace(ExceptionTypeDefine::ExceptionOnConnect,
                    host::ErrorMessage(std::current_exception()));
  }
  if (!failure) co_return;
  // Closing the connector makes a pending connect fail too. That is reported as abandoned, not as
  // a connect failure, unless a session already exists.
  if (self->CurrentLink() != client && session == nullptr) {
    client->Release();
    ReportConnectAbandoned(self->Handler());
    co_return;
  }
  self->NotifyConnectFailure(client, session, *failure);
}

void WebSocketConnector::NotifyConnectFailure(const std::shared_ptr<Link>& client,
                                              IOSession* session, const NetException& exception) {
  // Unassigned before anyone is told, so a callback that calls Open again does not meet the link
  // of the failed attempt.
  UnassignLink(client);
  client->Release();
  if (session != nullptr) {
    if (const auto chain = session->FilterChain()) chain->FireExceptionCaught(exception);
    return;
  }
  ReportConnectFailure(Handler(), exception);
}

// Appends reads until the message is done, keeping the running length in `total`.
asio::awaitable<std::int32_t> WebSocketConnector::ReadBufferAsync(ByteBuffer* byte_buffer) {
  const auto client = LinkFor(byte_buffer);
  std::int64_t total = 0;
  for (;;) {
    auto array = byte_buffer->Buffer();
    // Keeps at least 1024 bytes free for each read. With an array of 2048 and 1025 bytes received,
    // 1023 are left, so more room is requested first. The array is fetched again afterwards
    // because growing may move the storage.
    if (static_cast<std::int64_t>(array.size()) - total < 1024) {
      byte_buffer->Position(static_cast<std::int32_t>(total));
      byte_buffer->CheckAndAdd(4096);
      array = byte_buffer->Buffer();
    }
    boost::system::error_code error;
    const std::size_t n = co_await client->ReadSome(
        asio::buffer(array.data() + total, array.size() - static_cast<std::size_t>(total)), error);
    if (error) throw ClientError(error);
    total += static_cast<std::int64_t>(n);
    // Checks the sum over all reads, and raises the same type and text as ClientError does for the
    // stream's own limit. Exactly MaxMessageLength still passes.
    if (total > MaxMessageLength) {
      throw NetException(ExceptionTypeDefine::ExceptionOnReceive,
                         websocket::make_error_code(websocket::error::message_too_big).message());
    }
    // An empty message returns 0; an unfinished one goes round again and continues at `total`.
    if (client->IsMessageDone()) co_return static_cast<std::int32_t>(total);
  }
}

asio::awaitable<std::int32_t> WebSocketConnector::WriteBufferAsync(ByteBuffer* byte_buffer) {
  const auto client = LinkFor(byte_buffer);
  const std::int32_t count = byte_buffer->Count();
  const auto array = std::as_const(*byte_buffer).Buffer();
  boost::system::error_code error;
  co_await client->Write(asio::buffer(array.data(), static_cast<std::size_t>(count)), error);
  if (error) throw ClientError(error);
  co_return count;
}

bool WebSocketConnector::ReadBuffer(ByteBuffer*) { throw host::NotImplementedException(); }

bool WebSocketConnector::WriteBuffer(ByteBuffer*) { throw host::NotImplementedException(); }

}  // namespace corvane::network
