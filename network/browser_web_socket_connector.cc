/*
 * Links a game session to a WebSocket of the browser page. Open builds the URL, makes the bridge
 * socket and the session, subscribes to the socket's events and then starts the connect; the
 * host's open event later reports the session as connected. Messages, errors and closes go on to
 * the processor if they come from the current socket, so late callbacks of a replaced one have no
 * effect. The mutex guards the socket, session, handler and builder pointers, while calls into
 * sockets and sessions are made outside it.
 */
#include "network/browser_web_socket_connector.h"

#include <algorithm>
#include <utility>

#include "host/browser/web_socket_functions.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "network/connector_support.h"

namespace corvane::network {
namespace {

// A buffer claimed from the configuration passes to the processor, which gives it to the pool at
// its end. Without one, the processor asks the pool for its default length.
std::shared_ptr<BrowserConnectProcessor> MakeProcessor(const network::NetConfig& net_config) {
  if (ByteBuffer* buffer = net_config.ClaimInitSizeByteBuffer()) {
    return std::make_shared<BrowserConnectProcessor>(buffer);
  }
  return std::make_shared<BrowserConnectProcessor>(BrowserConnectProcessor::DefaultReceiveLength);
}

}  // namespace

// The base is built first and holds the processor. The typed pointer is read back from it, so both
// refer to one object; the static cast holds because MakeProcessor creates no other type.
BrowserWebSocketConnector::BrowserWebSocketConnector(network::NetConfig net_config,
                                                     std::shared_ptr<IHandler> handler)
    : BasicConnector(net_config, MakeProcessor(net_config)),
      browser_connect_processor_(
          std::static_pointer_cast<BrowserConnectProcessor>(BasicConnector::Processor())),
      filter_chain_builder_(std::make_shared<DefaultFilterChainBuilder>()),
      handler_(std::move(handler)) {}

BrowserWebSocketConnector::~BrowserWebSocketConnector() {
  // A host socket nobody closed would stay connected for the page's life.
  if (!web_gl_web_socket_) return;
  try {
    web_gl_web_socket_->Close();
  } catch (...) {
    host::log::Exception(std::current_exception());
  }
}

bool BrowserWebSocketConnector::IsWebSocketUrl(const std::string& input_url,
                                               std::string& extracted_content) const {
  if (!detail::SplitSchemeUrl(input_url, extracted_content)) return false;
  extracted_content.insert(
      0, NetConfig().ProtocolDefine == ProtocolDefine::BrowserWebSocketsConnector ? "wss://"
                                                                                  : "ws://");
  return true;
}

std::shared_ptr<IFilterChainBuilder> BrowserWebSocketConnector::FilterChainBuilder() const {
  std::lock_guard lock(mutex_);
  return filter_chain_builder_;
}

void BrowserWebSocketConnector::SetFilterChainBuilder(
    std::shared_ptr<IFilterChainBuilder> builder) {
  std::lock_guard lock(mutex_);
  // After the swap the parameter holds the old builder, which is released after the lock, so its
  // destructor cannot run under the mutex.
  std::swap(filter_chain_builder_, builder);
}

std::shared_ptr<IHandler> BrowserWebSocketConnector::Handler() const {
  std::lock_guard lock(mutex_);
  return handler_;
}

void BrowserWebSocketConnector::SetHandler(std::shared_ptr<IHandler> handler) {
  std::lock_guard lock(mutex_);
  std::swap(handler_, handler);
}

std::shared_ptr<WebGLWebSocket> BrowserWebSocketConnector::WebSocket() const {
  std::lock_guard lock(mutex_);
  return web_gl_web_socket_;
}

bool BrowserWebSocketConnector::IsCurrent(const WebGLWebSocket& websocket) const {
  std::lock_guard lock(mutex_);
  return web_gl_web_socket_.get() == &websocket;
}

void BrowserWebSocketConnector::Open() {
  // A connection still connecting or open, or a session not yet closed, must be closed first.
  if (const auto current = WebSocket();
      (current && current->IsActive()) || browser_connect_processor_->Session() != nullptr) {
    throw host::Exception(std::string(kCloseFirstMessage));
  }
  std::string url;
  if (!IsWebSocketUrl(NetConfig().Host, url)) throw host::Exception(std::string(kHostMessage));
  // Checked before anything is made, so this failure leaves nothing to undo.
  if (!host::browser::HasWebSocketFunctions()) {
    throw host::NotImplementedException("This build has no page WebSocket functions");
  }
  auto socket = std::make_shared<WebGLWebSocket>(url, std::string());
  {
    std::lock_guard lock(mutex_);
    // Stored before the connect starts, since callbacks from a socket that is not the current one
    // are dropped.
    web_gl_web_socket_ = socket;
  }
  BrowserWebSocketSession* session = nullptr;
  try {
    session = OnCreated(std::static_pointer_cast<BrowserWebSocketConnector>(shared_from_this()));
    {
      std::lock_guard lock(mutex_);
      session_ = session;
    }
    // Subscribing comes before Open, so no event of the new socket can be missed.
    Subscribe(*socket);
    socket->Open();
  } catch (...) {
    // Nothing of this attempt stays: the session goes back unopened, without events.
    {
      std::lock_guard lock(mutex_);
      // The mutex was free during the attempt, so another call may have changed these fields; they
      // are cleared only if they still belong to this attempt.
      if (web_gl_web_socket_ == socket) web_gl_web_socket_.reset();
      if (session_ == session) session_ = nullptr;
    }
    if (session != nullptr) {
      // The registration is removed before the session goes back, or the processor would point at
      // a session that another connection may take from the pool.
      if (browser_connect_processor_->Session() == session) {
        browser_connect_processor_->RegisterSession(nullptr);
      }
      SocketSessionPool::ReBackSession(session);
    }
    throw;
  }
}

void BrowserWebSocketConnector::Subscribe(WebGLWebSocket& websocket) {
  // Weak: a bridge socket outlives the connector in the page's id table until its last callback.
  const std::weak_ptr<BrowserWebSocketConnector> weak =
      std::static_pointer_cast<BrowserWebSocketConnector>(shared_from_this());
  websocket.onWebSocketOpen.Add([weak](WebGLWebSocket& socket) {
    if (const auto self = weak.lock()) self->OnWebSocketOpen(socket);
  });
  websocket.onWebSocketBinary.Add(
      [weak](WebGLWebSocket& socket, const std::uint8_t* p_buffer, std::int32_t length) {
        if (const auto self = weak.lock()) self->OnWebSocketBinary(socket, p_buffer, length);
      });
  websocket.onWebSocketClosed.Add(
      [weak](WebGLWebSocket& socket, std::uint16_t code, const std::string& message) {
        if (const auto self = weak.lock()) self->OnWebSocketClose(socket, code, message);
      });
  websocket.onWebSocketError.Add([weak](WebGLWebSocket& socket, const host::Exception& ex) {
    if (const auto self = weak.lock()) self->OnWebSocketErr(socket, ex);
  });
}

void BrowserWebSocketConnector::OnConnected(BrowserWebSocketSession* session) {
  BasicConnector::OnConnected(session);
}

void BrowserWebSocketConnector::OnWebSocketOpen(WebGLWebSocket& websocket) {
  BrowserWebSocketSession* session = nullptr;
  {
    // Socket and session are read under one lock, so the session belongs to the socket that was
    // compared.
    std::lock_guard lock(mutex_);
    if (web_gl_web_socket_.get() != &websocket) return;
    session = session_;
  }
  // Only the session this socket was opened with, while it is still registered.
  if (session == nullptr || browser_connect_processor_->Session() != session) return;
  SessionUse use(*session);
  // The session may have closed before the use was taken, so its registration is checked once more
  // while the use is held.
  if (!use || browser_connect_processor_->Session() != session) return;
  OnConnected(session);
}

void BrowserWebSocketConnector::OnWebSocketBinary(WebGLWebSocket& websocket,
                                                  const std::uint8_t* p_buffer,
                                                  std::int32_t length) {
  if (IsCurrent(websocket)) browser_connect_processor_->OnWebSocketBinary(p_buffer, length);
}

void BrowserWebSocketConnector::OnWebSocketClose(WebGLWebSocket& websocket, std::uint16_t code,
                                                 const std::string& message) {
  if (IsCurrent(websocket)) browser_connect_processor_->OnWebSocketClose(code, message);
}

void BrowserWebSocketConnector::OnWebSocketErr(WebGLWebSocket& websocket,
                                               const host::Exception& ex) {
  if (IsCurrent(websocket)) browser_connect_processor_->OnWebSocketErr(ex);
}

// Sends the bytes [0, Count()), with a negative count taken as 0. Without a socket the answer is
// false; otherwise it is what the socket's Send returns.
bool BrowserWebSocketConnector::WriteBuffer(ByteBuffer* byte_buffer) {
  if (byte_buffer == nullptr) throw host::ArgumentNullException("byteBuffer");
  const auto socket = WebSocket();
  if (!socket) return false;
  const ByteBuffer& bytes = *byte_buffer;
  return socket->Send(bytes.Buffer(), 0, static_cast<std::uint64_t>(std::max(bytes.Count(), 0)));
}

void BrowserWebSocketConnector::Close() {
  if (const auto socket = WebSocket()) {
    try {
      socket->Close();
      std::lock_guard lock(mutex_);
      // Cleared only if it is still the socket closed here. From then on its late host callbacks
      // no longer match and cannot touch a session opened afterwards.
      if (web_gl_web_socket_ == socket) {
        web_gl_web_socket_.reset();
        session_ = nullptr;
      }
    } catch (...) {
      // The socket stays; the session still closes below.
      host::log::Exception(std::current_exception());
    }
  }
  CloseConnect();
}

// With no co_await or co_return in its body this is an ordinary function, so it throws at the call
// and not when the result is awaited.
boost::asio::awaitable<std::int32_t> BrowserWebSocketConnector::ReadBufferAsync(ByteBuffer*) {
  throw host::NotImplementedException();
}

bool BrowserWebSocketConnector::ReadBuffer(ByteBuffer*) { throw host::NotImplementedException(); }

boost::asio::awaitable<std::int32_t> BrowserWebSocketConnector::WriteBufferAsync(ByteBuffer*) {
  throw host::NotImplementedException();
}

}  // namespace corvane::network
