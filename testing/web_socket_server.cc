/*
 * Accepts WebSocket clients, plain or TLS, on one io_context with one background thread. Accept
 * spawns a Serve coroutine per socket, which completes the handshakes, records the request's
 * target and host, lists the connection and then echoes messages through Write and Drain. Calls
 * from test threads are posted to the server's thread by ForEachConnection. Settings, counters and
 * the connection list are guarded by the mutex, whereas each connection's write queue has no lock
 * and must only be touched on the server's thread.
 */
#include "testing/web_socket_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

namespace corvane::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

using PlainSocket = websocket::stream<beast::tcp_stream>;
using SecureSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Hides the stream type, so one list can hold plain and TLS connections alike.
struct Connection {
  virtual ~Connection() = default;
  virtual void Close() = 0;
  virtual void Drop() = 0;
  virtual void Send(std::shared_ptr<std::vector<std::uint8_t>> message) = 0;
};

// Every write goes through one queue drained by one coroutine on the server's thread: the
// stream allows one write at a time, and an echo may meet a message the test pushes.
template <typename Socket>
struct ConnectionOf final : Connection, std::enable_shared_from_this<ConnectionOf<Socket>> {
  template <typename... Args>
  explicit ConnectionOf(Args&&... args) : ws(std::forward<Args>(args)...) {}
  void Close() override {
    // The handler holds a reference so that the stream outlives the close handshake; its result is
    // ignored.
    ws.async_close(websocket::close_code::normal, [self = this->shared_from_this()](auto) {});
  }
  void Drop() override {
    boost::system::error_code ignored;
    // Acts on the TCP socket beneath TLS and WebSocket, so the client sees the connection end
    // without a close frame.
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).socket().close(ignored);
  }
  void Send(std::shared_ptr<std::vector<std::uint8_t>> message) override { Write(message, 0); }
  // Queues a binary message, written whole or in frames of `fragment` bytes (0: whole).
  void Write(std::shared_ptr<std::vector<std::uint8_t>> message, std::size_t fragment) {
    outbox.push_back({std::move(message), fragment});
    // A running Drain will reach the new entry by itself; a second one would start an overlapping
    // write.
    if (writing) return;
    // Set here and not in Drain, so that another Write arriving before the coroutine first runs
    // does not spawn a second one.
    writing = true;
    asio::co_spawn(ws.get_executor(), Drain(this->shared_from_this()), asio::detached);
  }

  Socket ws;

 private:
  // Static, with the reference passed by value: the coroutine's frame then keeps the connection
  // alive while a write is pending.
  static asio::awaitable<void> Drain(std::shared_ptr<ConnectionOf> self) {
    boost::system::error_code error;
    while (!self->outbox.empty() && !error) {
      // Taken off the queue before the write suspends. Write may push more entries meanwhile, and
      // the frame keeps this message's bytes alive.
      const auto [message, fragment] = std::move(self->outbox.front());
      self->outbox.pop_front();
      auto& ws = self->ws;
      // Answers are binary even when the client's message was text.
      ws.binary(true);
      const std::size_t size = message->size();
      if (fragment == 0 || size <= fragment) {
        co_await ws.async_write(asio::buffer(*message),
                                asio::redirect_error(asio::use_awaitable, error));
        continue;
      }
      // With 10 bytes and a fragment of 4, the pieces are 4, 4 and 2 bytes at offsets 0, 4 and 8;
      // only the last, where 8 + 2 equals 10, is marked final.
      for (std::size_t offset = 0; offset < size && !error; offset += fragment) {
        const std::size_t n = std::min(fragment, size - offset);
        co_await ws.async_write_some(offset + n == size, asio::buffer(message->data() + offset, n),
                                     asio::redirect_error(asio::use_awaitable, error));
      }
    }
    // After an error the remaining messages are discarded. Nothing suspends between the loop's
    // last check and this reset, so no Write can slip in and leave its message stranded.
    self->outbox.clear();
    self->writing = false;
  }

  // Each entry pairs a message with its fragment size.
  std::deque<std::pair<std::shared_ptr<std::vector<std::uint8_t>>, std::size_t>> outbox;
  bool writing = false;
};

}  // namespace

struct WebSocketServer::Impl {
  explicit Impl(std::optional<CertificateAndKey> certificate)
      : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    if (certificate) {
      tls.emplace(ssl::context::tls_server);
      tls->use_certificate_chain(asio::buffer(certificate->certificate_chain_pem.data(),
                                              certificate->certificate_chain_pem.size()));
      tls->use_private_key(asio::buffer(certificate->key_pem.data(), certificate->key_pem.size()),
                           ssl::context::pem);
    }
  }

  asio::awaitable<void> Accept() {
    for (;;) {
      boost::system::error_code error;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      {
        std::lock_guard lock(mutex);
        // Counted at the TCP accept, before any handshake, so the count can run ahead of the
        // connection list and of the recorded targets.
        ++accepted;
      }
      changed.notify_all();
      // The stream type is fixed here, and Serve is instantiated for each of the two.
      if (tls) {
        auto connection = std::make_shared<ConnectionOf<SecureSocket>>(std::move(socket), *tls);
        asio::co_spawn(io, Serve(connection), asio::detached);
      } else {
        auto connection = std::make_shared<ConnectionOf<PlainSocket>>(std::move(socket));
        asio::co_spawn(io, Serve(connection), asio::detached);
      }
    }
  }

  template <typename Socket>
  asio::awaitable<void> Serve(std::shared_ptr<ConnectionOf<Socket>> connection) {
    auto& ws = connection->ws;
    boost::system::error_code error;
    // Must be decided at compile time, because the plain stream's next layer has no handshake to
    // call.
    if constexpr (std::is_same_v<Socket, SecureSocket>) {
      co_await ws.next_layer().async_handshake(ssl::stream_base::server,
                                               asio::redirect_error(asio::use_awaitable, error));
      // Leaving drops the last reference, which closes the socket; such a client is never listed.
      if (error) co_return;
    }
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // The upgrade request is read separately so that its target and host can be recorded;
    // async_accept then answers the request already parsed.
    co_await http::async_read(ws.next_layer(), buffer, request,
                              asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    {
      std::lock_guard lock(mutex);
      // Both lists grow together, so the same index in Targets() and Hosts() means the same
      // request. A request without a Host header adds an empty string.
      targets.emplace_back(request.target());
      hosts.emplace_back(request[http::field::host]);
    }
    co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    // 64 MiB; a longer message makes the read fail and ends the connection's loop.
    ws.read_message_max(64 * 1024 * 1024);
    {
      std::lock_guard lock(mutex);
      // Listed only after the upgrade, since CloseAll and SendToAll need a stream that already
      // speaks WebSocket.
      connections.push_back(connection);
    }
    for (;;) {
      WebSocketFault current;
      std::size_t fragment;
      {
        std::lock_guard lock(mutex);
        // Sampled before waiting for a message. If SetFragmentSize or a Stall arrives during that
        // wait, the pending message is still echoed the old way and the change counts from the
        // next round.
        current = fault;
        fragment = fragment_size;
      }
      if (current == WebSocketFault::Stall) co_return;  // stays open in the list
      beast::flat_buffer message;
      co_await ws.async_read(message, asio::redirect_error(asio::use_awaitable, error));
      // Beast reports a completed close handshake as this error. A dropped connection gives
      // another one and is not counted.
      if (error == websocket::error::closed) {
        {
          std::lock_guard lock(mutex);
          ++closes_received;
        }
        changed.notify_all();
      }
      if (error) co_return;
      {
        std::lock_guard lock(mutex);
        ++messages;
        // Read again after the wait, so CloseOnMessage and DropOnMessage apply to the very message
        // that has just arrived.
        current = fault;
      }
      changed.notify_all();
      if (current == WebSocketFault::CloseOnMessage) {
        co_await ws.async_close(websocket::close_code::normal,
                                asio::redirect_error(asio::use_awaitable, error));
        co_return;
      }
      if (current == WebSocketFault::DropOnMessage) {
        connection->Drop();
        co_return;
      }
      const auto data = message.data();
      const auto* bytes = static_cast<const std::uint8_t*>(data.data());
      // The bytes are copied because `message` ends with this round, while the queued echo may be
      // written later.
      connection->Write(std::make_shared<std::vector<std::uint8_t>>(bytes, bytes + data.size()),
                        fragment);
    }
  }

  template <typename F>
  void ForEachConnection(F f) {
    // Waits until `f` has run on every listed connection, not until the writes or closes it
    // started are finished. Must not be called on the server's thread, which would then wait for
    // itself.
    std::promise<void> done;
    asio::post(io, [&] {
      std::list<std::shared_ptr<Connection>> all;
      {
        std::lock_guard lock(mutex);
        // Copied, not emptied, so later calls reach the same connections again. Entries stay until
        // the destructor, including those whose Serve has ended.
        all = connections;
      }
      for (auto& connection : all) f(*connection);
      done.set_value();
    });
    done.get_future().wait();
  }

  // Declared first so that it outlives the acceptor and the streams that use it.
  asio::io_context io;
  tcp::acceptor acceptor;
  std::optional<ssl::context> tls;
  std::thread thread;
  // Guards the members from `connections` to `hosts`.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::list<std::shared_ptr<Connection>> connections;
  WebSocketFault fault = WebSocketFault::None;
  std::size_t fragment_size = 0;
  std::size_t accepted = 0;
  std::size_t messages = 0;
  std::size_t closes_received = 0;
  std::vector<std::string> targets;
  std::vector<std::string> hosts;
};

WebSocketServer::WebSocketServer(std::optional<CertificateAndKey> tls)
    : impl_(std::make_unique<Impl>(std::move(tls))) {
  // Gives run() its first work before the thread starts; without it run() would return at once.
  asio::co_spawn(impl_->io, impl_->Accept(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

WebSocketServer::~WebSocketServer() {
  impl_->io.stop();
  impl_->thread.join();
  // No lock is needed, as the only other thread has been joined.
  impl_->connections.clear();
}

int WebSocketServer::port() const noexcept { return impl_->acceptor.local_endpoint().port(); }

std::string WebSocketServer::Url(const std::string& path) const {
  return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + path;
}

void WebSocketServer::SetFault(WebSocketFault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->fault = fault;
}

// 0 sends each echo whole. Messages from SendToAll are not affected, because Send passes 0 itself.
void WebSocketServer::SetFragmentSize(std::size_t bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->fragment_size = bytes;
}

void WebSocketServer::CloseAll() {
  impl_->ForEachConnection([](Connection& connection) { connection.Close(); });
}

void WebSocketServer::DropAll() {
  impl_->ForEachConnection([](Connection& connection) { connection.Drop(); });
}

void WebSocketServer::SendToAll(const std::vector<std::uint8_t>& message) {
  // One copy is shared by all the queues, which may still hold it after this call returns and the
  // caller's vector is gone.
  auto shared = std::make_shared<std::vector<std::uint8_t>>(message);
  impl_->ForEachConnection([&](Connection& connection) { connection.Send(shared); });
}

std::size_t WebSocketServer::Accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

// Raised before the echo is queued, so a message counted here may not have been answered yet.
std::size_t WebSocketServer::Messages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->messages;
}

bool WebSocketServer::WaitForClosesReceived(std::size_t count,
                                            std::chrono::milliseconds timeout) const {
  // Returns at once if the total since construction is already high enough, and false if the
  // timeout passes first. The other two waits work the same way.
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->closes_received >= count; });
}

std::vector<std::string> WebSocketServer::Targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

std::vector<std::string> WebSocketServer::Hosts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->hosts;
}

bool WebSocketServer::WaitForAccepted(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->accepted >= count; });
}

bool WebSocketServer::WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->messages >= count; });
}

}  // namespace corvane::testing
