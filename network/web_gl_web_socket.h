// WebGLWebSocket: the bridge to the host page's WebSocket functions (host/browser). A bridge
// socket makes one host socket and is found again by the host's numeric id when the page calls
// back: the static callbacks look the id up among the bridge sockets made so far and raise the
// socket's events. An error or close callback is the socket's last: it leaves the table, its
// subscribers run, and the host socket is freed.
//
// Failures inside the callbacks and sends never reach the page: they are written through the
// error log delegate the game sets (nothing is written while it is unset).
//
// Threading: the page's script thread, where its callbacks also run. The id table, the events'
// subscriber lists and the log delegate may be touched from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/browser/web_socket_functions.h"
#include "host/errors.h"

namespace corvane::network {

using WebSocketStates = host::browser::WebSocketStates;

class WebGLWebSocket;

using OnWebSocketOpenDelegate = std::function<void(WebGLWebSocket& web_socket)>;
// `p_buffer` holds `length` bytes, valid during the call only.
using OnWebSocketBinaryDelegate = std::function<void(
    WebGLWebSocket& web_socket, const std::uint8_t* p_buffer, std::int32_t length)>;
using OnWebSocketErrorDelegate =
    std::function<void(WebGLWebSocket& web_socket, const host::Exception& ex)>;
using OnWebSocketClosedDelegate =
    std::function<void(WebGLWebSocket& web_socket, std::uint16_t code, const std::string& message)>;
using OnErrLogDelegate = std::function<void(const std::string& ex)>;

// The callbacks handed to the page.
using OnWebGLWebSocketOpenDelegate = host::browser::OnWebSocketOpenCallback;
using OnWebGLWebSocketBinaryDelegate = host::browser::OnWebSocketBinaryCallback;
using OnWebGLWebSocketErrorDelegate = host::browser::OnWebSocketErrorCallback;
using OnWebGLWebSocketCloseDelegate = host::browser::OnWebSocketCloseCallback;

// A list of subscribers that may change while it is raised: a raise calls those subscribed when
// it began. Subscribers are called outside the list's lock.
template <typename... Args>
class WebSocketEvent {
 public:
  using Handler = std::function<void(Args...)>;
  using Token = std::uint64_t;

  Token Add(Handler handler) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Entries>(*entries_);
    next->emplace_back(++last_token_, std::move(handler));
    entries_ = std::move(next);
    return last_token_;
  }
  // False when the token was not subscribed.
  bool Remove(Token token) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Entries>(*entries_);
    std::erase_if(*next, [token](const auto& entry) { return entry.first == token; });
    if (next->size() == entries_->size()) return false;
    entries_ = std::move(next);
    return true;
  }
  // Replaces every subscriber with `handler` (none when it is empty).
  void Reset(Handler handler) {
    auto next = std::make_shared<Entries>();
    std::lock_guard lock(mutex_);
    if (handler) next->emplace_back(++last_token_, std::move(handler));
    entries_ = std::move(next);
  }
  void Invoke(Args... args) const {
    std::shared_ptr<const Entries> snapshot;
    {
      std::lock_guard lock(mutex_);
      snapshot = entries_;
    }
    for (const auto& entry : *snapshot) entry.second(args...);
  }

 private:
  using Entries = std::vector<std::pair<Token, Handler>>;
  mutable std::mutex mutex_;
  std::shared_ptr<const Entries> entries_ = std::make_shared<Entries>();
  Token last_token_ = 0;
};

class WebGLWebSocket : public std::enable_shared_from_this<WebGLWebSocket> {
 public:
  // The status code Close() sends: a normal closure.
  static constexpr std::uint16_t kNormalClosure = 1000;
  static constexpr std::string_view kByeReason = "Bye!";

  WebGLWebSocket(std::string connect_url, std::string connection_string);
  // A socket whose events have only these handlers, opened at once. NotImplementedException
  // without a page.
  static std::shared_ptr<WebGLWebSocket> Create(std::string connect_url,
                                                std::string connection_string,
                                                OnWebSocketOpenDelegate on_open,
                                                OnWebSocketBinaryDelegate on_web_socket_binary,
                                                OnWebSocketErrorDelegate on_web_socket_error,
                                                OnWebSocketClosedDelegate on_web_socket_closed);
  WebGLWebSocket(const WebGLWebSocket&) = delete;
  WebGLWebSocket& operator=(const WebGLWebSocket&) = delete;

  // Makes the host socket and enters it in the id table. The socket must be owned by a
  // shared_ptr. NotImplementedException without a page; InvalidOperationException when the page
  // made no socket.
  WebGLWebSocket& Open();

  // The host's id of this socket; 0 before Open and once the host socket has been freed.
  std::uint32_t ImplementationId() const noexcept { return implementation_id_; }
  const std::string& ConnectUrl() const noexcept { return connect_url_; }
  const std::string& ConnectionString() const noexcept { return connection_string_; }

  // The host socket's state; Closed while there is none.
  WebSocketStates State() const;
  // The host socket is open: messages can be sent.
  bool IsOpen() const { return State() == WebSocketStates::Open; }
  // The host socket is connecting or open: it has yet to be closed.
  bool IsActive() const;

  // While open: one text message. True when the host took it; a failure is logged as
  // "SendErr::<message>".
  bool Send(const std::string& message);
  // While open: bytes [offset, offset + count) of `buffer` as one binary message. True when the
  // host took it; a failure (a range outside the buffer included) is logged as
  // "SendErr::<message>".
  bool Send(std::span<const std::uint8_t> buffer, std::uint64_t offset, std::uint64_t count);
  // Starts the closing handshake with a normal closure and "Bye!", or gives up connecting; the
  // page's close callback follows. Nothing happens once the socket is closing or closed.
  void Close();
  void Close(std::uint16_t code, const std::string& message);
  std::int32_t BufferedAmount() const;

  WebSocketEvent<WebGLWebSocket&> onWebSocketOpen;
  WebSocketEvent<WebGLWebSocket&, const std::uint8_t*, std::int32_t> onWebSocketBinary;
  WebSocketEvent<WebGLWebSocket&, const host::Exception&> onWebSocketError;
  WebSocketEvent<WebGLWebSocket&, std::uint16_t, const std::string&> onWebSocketClosed;

  // Where the bridge writes its error lines; empty writes none.
  static void SetOnErrLogDelegate(OnErrLogDelegate delegate);

  // The page's callbacks. An id that is not in the table is ignored.
  static void OnOpenCallback(std::uint32_t id) noexcept;
  static void OnBinaryCall(std::uint32_t id, const std::uint8_t* p_buffer,
                           std::int32_t length) noexcept;
  static void OnWebSocketErrCallBack(std::uint32_t id, const char* err_msg) noexcept;
  static void OnCloseCallback(std::uint32_t id, std::int32_t code, const char* reason) noexcept;

  // Bridge sockets in the id table (made and not yet ended by an error or close callback).
  static std::size_t Count();

 private:
  static void WriteErrLog(std::string_view prefix, const std::exception_ptr& error) noexcept;
  // Frees the host socket after its last callback.
  void Release(std::string_view failure_prefix) noexcept;

  const std::string connect_url_;
  const std::string connection_string_;
  std::uint32_t implementation_id_ = 0;
};

}  // namespace corvane::network
