/*
 * Links the page's WebSocket functions, which know a socket by number, to shared C++ objects. Open
 * asks the page for a socket and enters the object in a table under the page's id; the static
 * callbacks look it up there and raise its events. The table's reference keeps an open socket
 * alive even when its creator drops it. An error or close callback removes the entry, raises the
 * last event and then frees the page's socket. Exceptions thrown in callbacks end in a shared
 * error log delegate, since none may cross into the page.
 */
#include "network/web_gl_web_socket.h"

#include <limits>
#include <unordered_map>

#include "host/log/log.h"

namespace corvane::network {
namespace {

namespace page = host::browser;

struct SocketTable {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, std::shared_ptr<WebGLWebSocket>> sockets;
};

SocketTable& Sockets() {
  // Reached from the page's callbacks until the process ends.
  static SocketTable& table = *new SocketTable;
  return table;
}

// Returns a reference of its own and drops the lock before subscribers run. They may therefore
// call Open or Count, which take the same mutex, without a deadlock.
std::shared_ptr<WebGLWebSocket> Find(std::uint32_t id) {
  std::lock_guard lock(Sockets().mutex);
  const auto found = Sockets().sockets.find(id);
  return found == Sockets().sockets.end() ? nullptr : found->second;
}

// Finding and erasing under one lock lets only one final callback win: if an error is followed by
// a close for the same id, the second finds nothing and returns.
std::shared_ptr<WebGLWebSocket> Take(std::uint32_t id) {
  std::lock_guard lock(Sockets().mutex);
  const auto found = Sockets().sockets.find(id);
  if (found == Sockets().sockets.end()) return nullptr;
  auto socket = std::move(found->second);
  Sockets().sockets.erase(found);
  return socket;
}

struct ErrLog {
  std::mutex mutex;
  std::shared_ptr<const OnErrLogDelegate> delegate;
};

// Kept until the process ends, like the socket table, because a late callback may still need to
// log.
ErrLog& Log() {
  static ErrLog& log = *new ErrLog;
  return log;
}

}  // namespace

WebGLWebSocket::WebGLWebSocket(std::string connect_url, std::string connection_string)
    : connect_url_(std::move(connect_url)), connection_string_(std::move(connection_string)) {}

std::shared_ptr<WebGLWebSocket> WebGLWebSocket::Create(
    std::string connect_url, std::string connection_string, OnWebSocketOpenDelegate on_open,
    OnWebSocketBinaryDelegate on_web_socket_binary, OnWebSocketErrorDelegate on_web_socket_error,
    OnWebSocketClosedDelegate on_web_socket_closed) {
  auto socket =
      std::make_shared<WebGLWebSocket>(std::move(connect_url), std::move(connection_string));
  // Subscribers are set before Open, so no event can arrive while the lists are empty.
  socket->onWebSocketOpen.Reset(std::move(on_open));
  socket->onWebSocketBinary.Reset(std::move(on_web_socket_binary));
  socket->onWebSocketError.Reset(std::move(on_web_socket_error));
  socket->onWebSocketClosed.Reset(std::move(on_web_socket_closed));
  socket->Open();
  return socket;
}

WebGLWebSocket& WebGLWebSocket::Open() {
  // Taken before the page is asked for a socket: an object not owned by a shared_ptr throws here,
  // leaving no page socket without an owner.
  auto self = shared_from_this();
  const std::uint32_t id =
      page::WS_Create(connect_url_.c_str(), connection_string_.c_str(), &OnOpenCallback,
                      &OnBinaryCall, &OnWebSocketErrCallBack, &OnCloseCallback);
  // Id 0 marks failure here and "no socket" in implementation_id_, so it must never enter the
  // table.
  if (id == 0) throw host::InvalidOperationException("The page made no WebSocket");
  implementation_id_ = id;
  std::lock_guard lock(Sockets().mutex);
  // An id the page uses again replaces an older entry instead of being ignored, as a plain insert
  // would do.
  Sockets().sockets.insert_or_assign(id, std::move(self));
  return *this;
}

WebSocketStates WebGLWebSocket::State() const {
  // Covers the time before Open and after Release, when there is no id to ask the page about.
  if (implementation_id_ == 0) return WebSocketStates::Closed;
  return page::WS_GetState(implementation_id_);
}

bool WebGLWebSocket::IsActive() const {
  const WebSocketStates state = State();
  return state == WebSocketStates::Connecting || state == WebSocketStates::Open;
}

bool WebGLWebSocket::Send(const std::string& message) {
  if (!IsOpen()) return false;
  return page::WS_Send_String(implementation_id_, message.c_str()) >= 0;
}

bool WebGLWebSocket::Send(std::span<const std::uint8_t> buffer, std::uint64_t offset,
                          std::uint64_t count) {
  try {
    if (!IsOpen()) return false;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    // The order matters: the first test keeps the subtraction from wrapping, and the second bounds
    // the sum by the buffer size before the third adds. With 10 bytes and offset 4, a count of 6
    // passes and 7 is refused; offset 10 with count 0 is accepted. The last test keeps both values
    // within the page's int32 arguments.
    if (offset > buffer.size() || count > buffer.size() - offset || offset + count > kMax) {
      throw host::ArgumentOutOfRangeException("count");
    }
    return page::WS_Send_Binary(implementation_id_, buffer.data(),
                                static_cast<std::int32_t>(offset),
                                static_cast<std::int32_t>(count)) >= 0;
  } catch (...) {
    // The range error thrown above also lands here, so callers see false and not an exception. A
    // socket that is not open returns false without a log line.
    WriteErrLog("SendErr::", std::current_exception());
    return false;
  }
}

void WebGLWebSocket::Close() { Close(kNormalClosure, std::string(kByeReason)); }

void WebGLWebSocket::Close(std::uint16_t code, const std::string& message) {
  // The table entry stays until the page's close callback arrives, so that callback can still find
  // the socket and tell its subscribers.
  if (IsActive()) page::WS_Close(implementation_id_, code, message.c_str());
}

std::int32_t WebGLWebSocket::BufferedAmount() const {
  return page::WS_GetBufferedAmount(implementation_id_);
}

void WebGLWebSocket::SetOnErrLogDelegate(OnErrLogDelegate delegate) {
  auto next = delegate ? std::make_shared<const OnErrLogDelegate>(std::move(delegate)) : nullptr;
  std::lock_guard lock(Log().mutex);
  // The old delegate moves into next, which is destroyed after the lock is released. Its
  // destructor can therefore run code that uses the log without a deadlock.
  std::swap(Log().delegate, next);
}

void WebGLWebSocket::WriteErrLog(std::string_view prefix,
                                 const std::exception_ptr& error) noexcept {
  try {
    std::shared_ptr<const OnErrLogDelegate> delegate;
    {
      std::lock_guard lock(Log().mutex);
      delegate = Log().delegate;
    }
    // Called outside the lock on a reference of its own, so the delegate may replace itself while
    // it runs.
    if (delegate) (*delegate)(std::string(prefix) + host::ErrorMessage(error));
  } catch (...) {
    // A delegate that throws is reported to the host log instead, which keeps this function from
    // failing inside the callers' catch blocks.
    host::log::Exception(std::current_exception());
  }
}

void WebGLWebSocket::OnOpenCallback(std::uint32_t id) noexcept {
  try {
    if (const auto socket = Find(id)) socket->onWebSocketOpen.Invoke(*socket);
  } catch (...) {
    WriteErrLog("OnOpenCallback err ::", std::current_exception());
  }
}

void WebGLWebSocket::OnBinaryCall(std::uint32_t id, const std::uint8_t* p_buffer,
                                  std::int32_t length) noexcept {
  try {
    if (const auto socket = Find(id)) socket->onWebSocketBinary.Invoke(*socket, p_buffer, length);
  } catch (...) {
    WriteErrLog("OnBinaryCall err ::", std::current_exception());
  }
}

void WebGLWebSocket::OnWebSocketErrCallBack(std::uint32_t id, const char* err_msg) noexcept {
  constexpr std::string_view kPrefix = "onWebSocketErrCallBack ::";
  // Declared outside the try so that the object survives a throwing subscriber and Release still
  // runs. Once Take has emptied the table entry, this may be the last reference.
  std::shared_ptr<WebGLWebSocket> socket;
  try {
    socket = Take(id);
    if (!socket) return;
    const host::Exception ex(err_msg == nullptr ? std::string() : std::string(err_msg));
    socket->onWebSocketError.Invoke(*socket, ex);
  } catch (...) {
    WriteErrLog(kPrefix, std::current_exception());
  }
  if (socket) socket->Release(kPrefix);
}

void WebGLWebSocket::OnCloseCallback(std::uint32_t id, std::int32_t code,
                                     const char* reason) noexcept {
  constexpr std::string_view kPrefix = "onCloseCallback::";
  std::shared_ptr<WebGLWebSocket> socket;
  try {
    socket = Take(id);
    if (!socket) return;
    const std::string message = reason == nullptr ? std::string() : std::string(reason);
    // Subscribers run before Release, so the socket still has its id while they look at it. One
    // that throws stops those after it, but not the release.
    socket->onWebSocketClosed.Invoke(*socket, static_cast<std::uint16_t>(code), message);
  } catch (...) {
    WriteErrLog(kPrefix, std::current_exception());
  }
  if (socket) socket->Release(kPrefix);
}

void WebGLWebSocket::Release(std::string_view failure_prefix) noexcept {
  // Cleared before the page is called, so even if freeing fails, State answers Closed and the old
  // id is not used again.
  const std::uint32_t id = std::exchange(implementation_id_, 0);
  try {
    page::WS_Release(id);
  } catch (...) {
    WriteErrLog(failure_prefix, std::current_exception());
  }
}

std::size_t WebGLWebSocket::Count() {
  std::lock_guard lock(Sockets().mutex);
  return Sockets().sockets.size();
}

}  // namespace corvane::network
