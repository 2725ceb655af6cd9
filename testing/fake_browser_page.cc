/*
 * Plays the browser side of the WebSocket functions over real loopback connections. One thread,
 * the script thread, runs the io_context; the functions check that they are called on it, and the
 * socket callbacks fire there. Create enters a Socket in the table and starts Connect, a coroutine
 * that connects, reports the opening and then reads until the end; Send, Close and Release work on
 * the same Socket between its steps. A mutex guards the table and the records, since tests read
 * them from other threads. The constructor installs the functions once the thread runs, and the
 * destructor removes them before it winds the thread down.
 */
#include "testing/fake_browser_page.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "host/browser/web_socket_functions.h"
#include "host/errors.h"

namespace corvane::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace page = host::browser;
using asio::ip::tcp;
using page::WebSocketStates;

// Reported when a connection ends without a completed closing handshake.
constexpr std::int32_t kAbnormalClosure = 1006;
// Bounds the wait in Run, which ends the process when it is exceeded.
constexpr auto kRunTimeout = std::chrono::seconds(30);

// Ids are unique in the process, so a bridge socket left over from an earlier page never meets
// a socket of a later one.
std::atomic<std::uint32_t> last_id{0};

struct Target {
  tcp::endpoint endpoint;
  std::string host;  // the Host header: address and port as written
  std::string path;
};

// "ws://127.0.0.1:<port>[/path]"; anything else is unreachable.
std::optional<Target> ParseTarget(std::string_view url) {
  constexpr std::string_view kScheme = "ws://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const std::size_t slash = url.find('/');
  // Without a slash, find gives npos and substr takes the whole rest as authority; the path then
  // becomes "/" below.
  const std::string_view authority = url.substr(0, slash);
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || authority.substr(0, colon) != "127.0.0.1") {
    return std::nullopt;
  }
  const std::string_view port_text = authority.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The number must fill the port text: "80x" stops at the x, and empty text gives an error. 70000
  // parses but is out of range, and the check comes before the narrowing cast.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 ||
      port > 65535) {
    return std::nullopt;
  }
  Target target;
  target.endpoint =
      tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  target.host = std::string(authority);
  target.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  return target;
}

// One host socket; touched on the script thread only.
struct Socket {
  Socket(asio::io_context& io, std::uint32_t id) : id(id), ws(io) {}

  const std::uint32_t id;
  page::OnWebSocketOpenCallback on_open = nullptr;
  page::OnWebSocketBinaryCallback on_binary = nullptr;
  page::OnWebSocketErrorCallback on_error = nullptr;
  page::OnWebSocketCloseCallback on_close = nullptr;
  websocket::stream<beast::tcp_stream> ws;
  WebSocketStates state = WebSocketStates::Connecting;
  // Set by Release and by the page's destructor; from then on no callback of this socket runs.
  bool released = false;
  bool ended = false;  // the close (and any error before it) has been reported
  struct Message {
    bool text;
    std::vector<std::uint8_t> bytes;
  };
  // The front message is the one being written and stays here until its write completes.
  std::deque<Message> outgoing;
  // Payload bytes accepted and not yet written: sends of 3 and 5 bytes give 8, then 5 once the
  // first is out.
  std::int64_t buffered = 0;
  bool writing = false;
  beast::flat_buffer in;
};

// The read loop and the close handler can both see the end of a connection. The first report sets
// ended, and the later one is dropped.
void ReportClose(Socket& socket, std::int32_t code, const std::string& reason) {
  if (socket.ended || socket.released) return;
  socket.ended = true;
  socket.state = WebSocketStates::Closed;
  socket.on_close(socket.id, code, reason.c_str());
}

void ReportFailure(Socket& socket, const std::string& message) {
  if (socket.ended || socket.released) return;
  // Set before the callbacks, so a report that they cause cannot come through a second time.
  socket.ended = true;
  socket.state = WebSocketStates::Closed;
  socket.on_error(socket.id, message.c_str());
  // on_error may have released the socket, and a released socket gets no close.
  if (!socket.released) socket.on_close(socket.id, kAbnormalClosure, "");
}

// Closes the TCP connection without a closing handshake. Pending operations end with an error, and
// their handlers run later from the io loop, not inside this call.
void Abort(Socket& socket) {
  boost::system::error_code ignored;
  beast::get_lowest_layer(socket.ws).socket().close(ignored);
}

}  // namespace

struct FakeBrowserPage::Impl : std::enable_shared_from_this<Impl> {
  Impl() : work(io.get_executor()) {}

  // The page's own rule: its functions run on the script thread.
  void CheckThread(const char* function) {
    if (std::this_thread::get_id() == script_thread) return;
    {
      std::lock_guard lock(mutex);
      // The count stays for OffThreadCalls even when the caller swallows the exception below.
      ++off_thread_calls;
    }
    throw host::InvalidOperationException(std::string(function) +
                                          " called off the page's script thread");
  }

  std::shared_ptr<Socket> Find(std::uint32_t id) {
    std::lock_guard lock(mutex);
    const auto found = sockets.find(id);
    return found == sockets.end() ? nullptr : found->second;
  }

  std::uint32_t Create(const char* url, const char* protocol, page::OnWebSocketOpenCallback on_open,
                       page::OnWebSocketBinaryCallback on_binary,
                       page::OnWebSocketErrorCallback on_error,
                       page::OnWebSocketCloseCallback on_close) {
    CheckThread("WS_Create");
    if (url == nullptr || protocol == nullptr || on_open == nullptr || on_binary == nullptr ||
        on_error == nullptr || on_close == nullptr) {
      throw host::ArgumentNullException("WS_Create");
    }
    auto socket = std::make_shared<Socket>(io, ++last_id);
    socket->on_open = on_open;
    socket->on_binary = on_binary;
    socket->on_error = on_error;
    socket->on_close = on_close;
    {
      std::lock_guard lock(mutex);
      // Entered before the connect starts, so the id can be looked up from the first callback on.
      // An unreachable url is recorded too.
      sockets.emplace(socket->id, socket);
      urls.emplace_back(url);
      protocols.emplace_back(protocol);
    }
    if (auto target = ParseTarget(url)) {
      asio::co_spawn(io, Connect(socket, std::move(*target)), asio::detached);
    } else {
      // Posted and not called directly, so the caller has the id before on_error names it.
      asio::post(io, [socket] { ReportFailure(*socket, "WebSocket connection failed"); });
    }
    return socket->id;
  }

  // Takes its arguments by value: they live in the coroutine frame, and the shared_ptr keeps the
  // Socket alive after Release has taken it out of the table.
  static asio::awaitable<void> Connect(std::shared_ptr<Socket> socket, Target target) {
    boost::system::error_code error;
    co_await beast::get_lowest_layer(socket->ws)
        .async_connect(target.endpoint, asio::redirect_error(asio::use_awaitable, error));
    // Close or Release may have run while the connect was pending; then no handshake starts.
    if (!error && socket->state == WebSocketStates::Connecting && !socket->released) {
      co_await socket->ws.async_handshake(target.host, target.path,
                                          asio::redirect_error(asio::use_awaitable, error));
    }
    if (socket->released) co_return;
    // Tested before the error, so a Close during connecting is reported in the same way whether
    // the connect failed or had just succeeded.
    if (socket->state != WebSocketStates::Connecting) {
      Abort(*socket);
      ReportFailure(*socket, "WebSocket is closed before the connection is established.");
      co_return;
    }
    if (error) {
      ReportFailure(*socket, "WebSocket connection failed: " + error.message());
      co_return;
    }
    socket->state = WebSocketStates::Open;
    socket->on_open(socket->id);
    for (;;) {
      socket->in.clear();
      co_await socket->ws.async_read(socket->in, asio::redirect_error(asio::use_awaitable, error));
      // A callback may have released the socket, even on_open before the first read. The aborted
      // read then ends here without a report.
      if (socket->released) co_return;
      if (error == websocket::error::closed) {
        const auto& reason = socket->ws.reason();
        ReportClose(*socket, reason.code, std::string(reason.reason.c_str()));
        co_return;
      }
      if (error) {
        // A closing handshake cut short is an unclean close, not an error.
        if (socket->state == WebSocketStates::Closing) {
          ReportClose(*socket, kAbnormalClosure, "");
        } else {
          ReportFailure(*socket, "WebSocket connection lost: " + error.message());
        }
        co_return;
      }
      // Text and binary messages both arrive through on_binary. The bytes stay valid until the
      // next round clears the buffer, so the callback must copy what it keeps.
      const auto data = socket->in.cdata();
      socket->on_binary(socket->id, static_cast<const std::uint8_t*>(data.data()),
                        static_cast<std::int32_t>(data.size()));
    }
  }

  // Returns 0 once the message is queued, -1 for an unknown id and -2 for a socket that is not
  // open. It does not check the thread itself; the two send functions do so before they call it.
  std::int32_t Send(std::uint32_t id, bool text, const std::uint8_t* data, std::size_t size) {
    const auto socket = Find(id);
    if (!socket) return -1;
    if (socket->state != WebSocketStates::Open) return -2;
    // Copies the bytes, because the write finishes after the caller's buffer may be gone.
    socket->outgoing.push_back({text, std::vector<std::uint8_t>(data, data + size)});
    socket->buffered += static_cast<std::int64_t>(size);
    // The stream allows one write at a time. While one runs, the message waits and the completion
    // handler picks it up.
    if (!socket->writing) StartWrite(socket);
    return 0;
  }

  static void StartWrite(const std::shared_ptr<Socket>& socket) {
    socket->writing = true;
    // The reference stays valid during the write: push_back on a deque does not move its elements,
    // and nothing pops the front before the handler.
    const auto& message = socket->outgoing.front();
    socket->ws.text(message.text);
    socket->ws.async_write(
        asio::buffer(message.bytes), [socket](boost::system::error_code error, std::size_t) {
          socket->writing = false;
          socket->buffered -= static_cast<std::int64_t>(socket->outgoing.front().bytes.size());
          socket->outgoing.pop_front();
          // After a failure or a release the waiting messages are dropped, so the buffered amount
          // falls to 0 at once.
          if (error || socket->released) {
            socket->outgoing.clear();
            socket->buffered = 0;
            return;
          }
          if (!socket->outgoing.empty()) StartWrite(socket);
        });
  }

  void Close(std::uint32_t id, std::uint16_t code, const char* reason) {
    CheckThread("WS_Close");
    const auto socket = Find(id);
    if (!socket) return;
    // Nothing is open to shake hands with, so the code and reason go unused: the caller gets an
    // error and then a close with 1006.
    if (socket->state == WebSocketStates::Connecting) {
      socket->state = WebSocketStates::Closing;
      Abort(*socket);  // the connect in progress ends, and reports
      return;
    }
    // A second Close, or one after the end, does nothing, so one closing handshake runs at most.
    if (socket->state != WebSocketStates::Open) return;
    socket->state = WebSocketStates::Closing;
    socket->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code),
                                                   reason == nullptr ? "" : reason),
                           [socket, code](boost::system::error_code error) {
                             if (error) {
                               ReportClose(*socket, kAbnormalClosure, "");
                               return;
                             }
                             const auto& answer = socket->ws.reason();
                             // A peer may answer without a code, which reads as 0. After Close
                             // with 1000 such an answer is reported as 1000.
                             ReportClose(*socket, answer.code != 0 ? answer.code : code,
                                         std::string(answer.reason.c_str()));
                           });
  }

  void Release(std::uint32_t id) {
    CheckThread("WS_Release");
    std::shared_ptr<Socket> socket;
    {
      std::lock_guard lock(mutex);
      const auto found = sockets.find(id);
      if (found == sockets.end()) return;
      // Moved out before the erase, so the Socket outlives its table entry for the steps below. An
      // unknown or already released id has returned by now.
      socket = std::move(found->second);
      sockets.erase(found);
    }
    changed.notify_all();
    // Set before the abort, so the operations it ends find the flag and stay silent.
    socket->released = true;
    Abort(*socket);
  }

  std::shared_ptr<const page::WebSocketFunctions> Functions() {
    auto functions = std::make_shared<page::WebSocketFunctions>();
    // Weak, because holders of the function table may outlive the page. shared_from_this needs an
    // Impl that a shared_ptr already owns, so this cannot run in Impl's constructor.
    const std::weak_ptr<Impl> weak = shared_from_this();
    // Every entry refuses once the page is gone.
    const auto self = [weak] {
      auto impl = weak.lock();
      if (!impl) throw host::InvalidOperationException("The page has closed");
      return impl;
    };
    functions->WS_Create = [self](const char* url, const char* protocol, auto on_open,
                                  auto on_binary, auto on_error, auto on_close) {
      return self()->Create(url, protocol, on_open, on_binary, on_error, on_close);
    };
    functions->WS_GetState = [self](std::uint32_t id) {
      const auto impl = self();
      impl->CheckThread("WS_GetState");
      const auto socket = impl->Find(id);
      // A released or unknown id looks the same as a closed socket.
      return socket ? socket->state : WebSocketStates::Closed;
    };
    functions->WS_GetBufferedAmount = [self](std::uint32_t id) {
      const auto impl = self();
      impl->CheckThread("WS_GetBufferedAmount");
      const auto socket = impl->Find(id);
      return socket ? static_cast<std::int32_t>(socket->buffered) : 0;
    };
    functions->WS_Send_String = [self](std::uint32_t id, const char* text) {
      const auto impl = self();
      impl->CheckThread("WS_Send_String");
      if (text == nullptr) throw host::ArgumentNullException("strData");
      // The length comes from strlen, so the text ends at its first zero byte.
      return impl->Send(id, true, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
    };
    functions->WS_Send_Binary = [self](std::uint32_t id, const std::uint8_t* buffer,
                                       std::int32_t pos, std::int32_t length) {
      const auto impl = self();
      impl->CheckThread("WS_Send_Binary");
      if (buffer == nullptr) throw host::ArgumentNullException("buffer");
      if (pos < 0 || length < 0) throw host::ArgumentOutOfRangeException("length");
      return impl->Send(id, false, buffer + pos, static_cast<std::size_t>(length));
    };
    functions->WS_Close = [self](std::uint32_t id, std::uint16_t code, const char* reason) {
      self()->Close(id, code, reason);
    };
    functions->WS_Release = [self](std::uint32_t id) { self()->Release(id); };
    return functions;
  }

  // Declared before work and sockets: the guard is built from its executor, and the streams in the
  // table must be destroyed before it.
  asio::io_context io;
  // Keeps run() from returning while no operation is pending; the destructor lets go of it.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
  std::thread::id script_thread;
  mutable std::mutex mutex;  // guards the table and the records below
  mutable std::condition_variable changed;
  // A closed socket stays here until it is released, and LiveSockets counts it until then.
  std::unordered_map<std::uint32_t, std::shared_ptr<Socket>> sockets;
  std::vector<std::string> urls;
  std::vector<std::string> protocols;
  std::size_t off_thread_calls = 0;
};

FakeBrowserPage::FakeBrowserPage() : impl_(std::make_shared<Impl>()) {
  std::promise<void> started;
  impl_->thread = std::thread([impl = impl_.get(), &started] {
    // Written before the promise is set. The constructor waits for that, so later readers need no
    // lock for the id.
    impl->script_thread = std::this_thread::get_id();
    started.set_value();
    impl->io.run();
  });
  started.get_future().wait();
  page::InstallWebSocketFunctions(impl_->Functions());
}

FakeBrowserPage::~FakeBrowserPage() {
  // Goes first, so nobody picks up the functions while the page shuts down.
  page::InstallWebSocketFunctions(nullptr);
  // Sockets belong to the script thread, so they are ended there. The raw pointer holds because
  // impl_ lives until after the join. The page must not be destroyed on the script thread, which
  // cannot join itself.
  asio::post(impl_->io, [impl = impl_.get()] {
    std::unordered_map<std::uint32_t, std::shared_ptr<Socket>> sockets;
    {
      std::lock_guard lock(impl->mutex);
      // Swapped out, so the lock is not held while the sockets are aborted.
      sockets.swap(impl->sockets);
    }
    for (auto& [id, socket] : sockets) {
      socket->released = true;
      Abort(*socket);
    }
    // The aborted operations finish, then the script thread runs out of work.
    impl->work.reset();
  });
  impl_->thread.join();
}

void FakeBrowserPage::Run(std::function<void()> f) {
  // Waiting here for a posted task would block the very thread that has to run it.
  if (std::this_thread::get_id() == impl_->script_thread) {
    f();
    return;
  }
  // Catches what f throws, which would otherwise escape from io.run() on the script thread.
  auto task = std::make_shared<std::packaged_task<void()>>(std::move(f));
  auto done = task->get_future();
  asio::post(impl_->io, [task] { (*task)(); });
  if (done.wait_for(kRunTimeout) != std::future_status::ready) {
    // The task still refers to the caller's state: nothing safe is left to do.
    std::fputs("FakeBrowserPage::Run: the script thread did not finish in time\n", stderr);
    std::abort();
  }
  // Rethrows an exception of f in the caller.
  done.get();
}

std::thread::id FakeBrowserPage::ScriptThread() const { return impl_->script_thread; }

std::vector<std::string> FakeBrowserPage::CreatedUrls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->urls;
}

std::vector<std::string> FakeBrowserPage::Protocols() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->protocols;
}

std::size_t FakeBrowserPage::LiveSockets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sockets.size();
}

bool FakeBrowserPage::WaitForLiveSockets(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The count is checked before the first wait and once more at the timeout; false means that it
  // did not match even then.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->sockets.size() == count; });
}

std::size_t FakeBrowserPage::OffThreadCalls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->off_thread_calls;
}

}  // namespace corvane::testing
