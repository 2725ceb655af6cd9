/*
 * Answers datagrams from one coroutine, Serve, on one background thread. Serve notes the last
 * sender and the current fault under the mutex, then echoes, stays silent or sends an oversize
 * answer. SendToClient and SendFromStranger use that noted sender and run their sends on the same
 * thread through OnServerThread.
 */
#include "testing/udp_echo_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace corvane::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

}  // namespace

struct UdpEchoServer::Impl {
  // Port 0 twice: the system gives the two sockets different free ports, which is what makes the
  // second one a stranger.
  Impl()
      : socket(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        stranger(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  asio::awaitable<void> Serve() {
    // Larger than any UDP payload, so no datagram is cut short.
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      udp::endpoint from;
      boost::system::error_code error;
      const std::size_t n = co_await socket.async_receive_from(
          asio::buffer(buffer), from, asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      UdpFault current;
      std::size_t length;
      {
        std::lock_guard lock(mutex);
        // Noted before the fault is looked at, so a stalled client can still be sent to.
        client = from;
        ++received;
        // Taken under the same lock in which SetFault writes both, so a fault is never paired with
        // another call's length.
        current = fault;
        length = oversize_length;
      }
      changed.notify_all();
      if (current == UdpFault::Stall) continue;
      if (current == UdpFault::Oversize) {
        const std::vector<std::uint8_t> big(length, 'x');
        // A length too big for a datagram fails here and the client gets nothing; the loop carries
        // on with the next datagram.
        socket.send_to(asio::buffer(big), from, 0, error);
      } else {
        socket.send_to(asio::buffer(buffer.data(), n), from, 0, error);
      }
    }
  }

  template <typename F>
  void OnServerThread(F f) {
    std::promise<void> done;
    asio::post(io, [&] {
      boost::system::error_code ignored;
      // An exception from `f` must not skip set_value, or the caller would wait forever, nor leave
      // run() and end the process.
      try {
        f();
      } catch (...) {
      }
      done.set_value();
    });
    done.get_future().wait();
  }

  asio::io_context io;
  udp::socket socket;
  udp::socket stranger;
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::optional<udp::endpoint> client;
  UdpFault fault = UdpFault::None;
  std::size_t oversize_length = 0;
  std::size_t received = 0;
};

UdpEchoServer::UdpEchoServer() : impl_(std::make_unique<Impl>()) {
  asio::co_spawn(impl_->io, impl_->Serve(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

UdpEchoServer::~UdpEchoServer() {
  impl_->io.stop();
  impl_->thread.join();
}

int UdpEchoServer::port() const noexcept { return impl_->socket.local_endpoint().port(); }

void UdpEchoServer::SetFault(UdpFault fault, std::size_t oversize_length) {
  std::lock_guard lock(impl_->mutex);
  impl_->fault = fault;
  impl_->oversize_length = oversize_length;
}

void UdpEchoServer::SendToClient(const std::vector<std::uint8_t>& bytes) {
  std::optional<udp::endpoint> client;
  {
    std::lock_guard lock(impl_->mutex);
    // Copied so the lock is released before waiting: Serve needs the same mutex, and holding it
    // here could block both threads. Before the first datagram there is no client, and nothing is
    // sent.
    client = impl_->client;
  }
  if (client) impl_->OnServerThread([&] { impl_->socket.send_to(asio::buffer(bytes), *client); });
}

void UdpEchoServer::SendFromStranger(const std::vector<std::uint8_t>& bytes) {
  std::optional<udp::endpoint> client;
  {
    std::lock_guard lock(impl_->mutex);
    client = impl_->client;
  }
  if (client) impl_->OnServerThread([&] { impl_->stranger.send_to(asio::buffer(bytes), *client); });
}

std::size_t UdpEchoServer::Received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

// Counts from construction and includes datagrams left unanswered; false when the timeout passes
// first.
bool UdpEchoServer::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->received >= count; });
}

}  // namespace corvane::testing
