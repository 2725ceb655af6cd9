/*
 * Runs an acceptor and its connections as coroutines on one io_context, driven by one background
 * thread. Accept records each new socket and spawns Serve for it, which does the TLS handshake if
 * there is a certificate, applies the current fault once and then alternates between Read and
 * Write. Test threads reach the sockets through ForEachConnection, which posts work to the
 * server's thread and waits for it. Settings and counters are shared under one mutex.
 */
#include "testing/tcp_echo_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <thread>

namespace corvane::testing {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

}  // namespace

struct TcpEchoServer::Impl {
  struct Connection {
    explicit Connection(tcp::socket socket) : socket(std::move(socket)) {}
    tcp::socket socket;
    // Set only for TLS. The stream refers to the socket above, so it is declared after it and
    // destroyed first.
    std::unique_ptr<ssl::stream<tcp::socket&>> tls;
  };

  Impl(std::optional<CertificateAndKey> certificate, const std::string& address)
      : acceptor(io, tcp::endpoint(asio::ip::make_address(address), 0)) {
    if (certificate) {
      tls.emplace(ssl::context::tls_server);
      tls->use_certificate_chain(asio::buffer(certificate->certificate_chain_pem.data(),
                                              certificate->certificate_chain_pem.size()));
      tls->use_private_key(asio::buffer(certificate->key_pem.data(), certificate->key_pem.size()),
                           ssl::context::pem);
    }
    // Port 0 lets the system choose; the real number is read once here, so port() needs neither
    // the lock nor the acceptor.
    port = acceptor.local_endpoint().port();
  }

  asio::awaitable<void> Accept() {
    for (;;) {
      boost::system::error_code error;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      socket.set_option(tcp::no_delay(true), error);  // answers leave at once
      auto connection = std::make_shared<Connection>(std::move(socket));
      {
        // Listed and counted in one step: a test that has waited for the count finds the
        // connection in the list, even before its TLS handshake.
        std::lock_guard lock(mutex);
        connections.push_back(connection);
        ++accepted;
      }
      changed.notify_all();
      asio::co_spawn(io, Serve(connection), asio::detached);
    }
  }

  asio::awaitable<void> Serve(std::shared_ptr<Connection> connection) {
    boost::system::error_code error;
    if (tls) {
      connection->tls = std::make_unique<ssl::stream<tcp::socket&>>(connection->socket, *tls);
      co_await connection->tls->async_handshake(ssl::stream_base::server,
                                                asio::redirect_error(asio::use_awaitable, error));
      if (error) {
        connection->socket.close(error);
        co_return;
      }
      const char* name =
          SSL_get_servername(connection->tls->native_handle(), TLSEXT_NAMETYPE_host_name);
      // A client that sent no name gives null, which clears the value left by an earlier client.
      std::lock_guard lock(mutex);
      last_server_name = name ? name : "";
    }
    // Read once per connection, after any handshake; a later SetFault does not change a connection
    // already past this point.
    TcpFault current;
    {
      std::lock_guard lock(mutex);
      current = fault;
    }
    switch (current) {
      case TcpFault::CloseOnAccept:
        connection->socket.shutdown(tcp::socket::shutdown_both, error);
        connection->socket.close(error);
        co_return;
      case TcpFault::ResetOnAccept:
        Reset(*connection);
        co_return;
      case TcpFault::Stall:
        co_return;  // the socket stays open in the list
      case TcpFault::Garbage: {
        const auto garbage = TcpEchoServer::Garbage();
        co_await Write(*connection, asio::buffer(garbage), error);
        break;
      }
      case TcpFault::None:
        break;
    }
    // Each read takes what has arrived, up to 65536 bytes, and echoes it before the next read, so
    // 100000 bytes need at least two rounds.
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
      const std::size_t n = co_await Read(*connection, asio::buffer(buffer), error);
      if (error) break;
      {
        std::lock_guard lock(mutex);
        // Counted before the echo is written, so WaitForBytes may return while the answer is still
        // on its way. With TLS this is the decrypted size.
        bytes_received += n;
      }
      changed.notify_all();
      co_await Write(*connection, asio::buffer(buffer.data(), n), error);
      if (error) break;
    }
    connection->socket.close(error);
  }

  asio::awaitable<std::size_t> Read(Connection& connection, asio::mutable_buffer buffer,
                                    boost::system::error_code& error) {
    if (connection.tls) {
      co_return co_await connection.tls->async_read_some(
          buffer, asio::redirect_error(asio::use_awaitable, error));
    }
    co_return co_await connection.socket.async_read_some(
        buffer, asio::redirect_error(asio::use_awaitable, error));
  }

  asio::awaitable<void> Write(Connection& connection, asio::const_buffer buffer,
                              boost::system::error_code& error) {
    if (connection.tls) {
      co_await asio::async_write(*connection.tls, buffer,
                                 asio::redirect_error(asio::use_awaitable, error));
    } else {
      co_await asio::async_write(connection.socket, buffer,
                                 asio::redirect_error(asio::use_awaitable, error));
    }
  }

  static void Reset(Connection& connection) {
    boost::system::error_code error;
    // Linger with a zero timeout makes close discard unsent data and send RST instead of the usual
    // FIN.
    connection.socket.set_option(asio::socket_base::linger(true, 0), error);
    connection.socket.close(error);
  }

  // Runs `f` on every open connection, on the server's thread.
  template <typename F>
  void ForEachConnection(F f) {
    // The caller blocks until the posted work has run, which is why the lambda may capture locals
    // by reference. On the server's own thread this would wait forever.
    std::promise<void> done;
    asio::post(io, [&] {
      std::list<std::shared_ptr<Connection>> all;
      {
        std::lock_guard lock(mutex);
        // Emptying the list means a connection is visited by one call at most. `f` then runs
        // without the lock, and running Serve coroutines keep their own references.
        all.swap(connections);
      }
      for (auto& connection : all) {
        if (connection->socket.is_open()) f(*connection);
      }
      done.set_value();
    });
    done.get_future().wait();
  }

  // Declared first so that it outlives the acceptor and the sockets that use it.
  asio::io_context io;
  tcp::acceptor acceptor;
  std::optional<ssl::context> tls;
  int port = 0;
  std::thread thread;
  // Guards the members from `connections` to `last_server_name`.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::list<std::shared_ptr<Connection>> connections;
  TcpFault fault = TcpFault::None;
  std::size_t accepted = 0;
  std::size_t bytes_received = 0;
  std::string last_server_name;
};

TcpEchoServer::TcpEchoServer(std::optional<CertificateAndKey> tls, std::string address)
    : impl_(std::make_unique<Impl>(std::move(tls), address)) {
  // Spawned before the thread starts: run() returns at once when it has no work.
  asio::co_spawn(impl_->io, impl_->Accept(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

TcpEchoServer::~TcpEchoServer() {
  // Makes run() return without waiting for pending reads and accepts, so the join cannot hang on
  // an idle client.
  impl_->io.stop();
  impl_->thread.join();
  // The coroutines still suspended go with the io_context, after the connections they share.
  impl_->connections.clear();
}

int TcpEchoServer::port() const noexcept { return impl_->port; }

void TcpEchoServer::SetFault(TcpFault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->fault = fault;
}

void TcpEchoServer::CloseAll() {
  impl_->ForEachConnection([](Impl::Connection& connection) {
    boost::system::error_code error;
    connection.socket.shutdown(tcp::socket::shutdown_both, error);
    connection.socket.close(error);
  });
}

void TcpEchoServer::ResetAll() { impl_->ForEachConnection(Impl::Reset); }

std::size_t TcpEchoServer::Accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

std::size_t TcpEchoServer::BytesReceived() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bytes_received;
}

std::string TcpEchoServer::LastServerName() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->last_server_name;
}

// True at once if the total is already reached, false if the timeout passes first. The total
// counts from construction, not from this call.
bool TcpEchoServer::WaitForAccepted(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->accepted >= count; });
}

bool TcpEchoServer::WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->bytes_received >= count; });
}

}  // namespace corvane::testing
