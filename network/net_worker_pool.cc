#include "network/net_worker_pool.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "host/log/log.h"

namespace corvane::network {
namespace {

// How long the exit waits for handlers still running on the workers.
constexpr auto kExitGrace = std::chrono::seconds(2);

std::int32_t WorkerCount() {
  return static_cast<std::int32_t>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
}

struct Pool {
  Pool() {
    for (std::int32_t i = 0; i < threads; ++i) {
      std::thread([this] {
        for (;;) {
          try {
            context.run();
            break;
          } catch (...) {
            // A handler's error must not end the worker.
            host::log::Exception(std::current_exception());
          }
        }
        std::lock_guard lock(mutex);
        --running;
        stopped.notify_all();
      }).detach();
    }
  }

  // At exit the workers stop before the libraries they use (OpenSSL above all) tear down their
  // state: handlers in progress finish, nothing new starts.
  void StopAtExit() {
    context.stop();
    std::unique_lock lock(mutex);
    stopped.wait_for(lock, kExitGrace, [&] { return running <= (OnWorker() ? 1 : 0); });
  }
  bool OnWorker() { return context.get_executor().running_in_this_thread(); }

  const std::int32_t threads = WorkerCount();
  boost::asio::io_context context{static_cast<int>(threads)};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
      context.get_executor()};
  std::mutex mutex;
  std::condition_variable stopped;
  std::int32_t running = threads;
};

Pool& ThePool() {
  // Workers reach it until the process ends.
  static Pool& pool = []() -> Pool& {
    // OpenSSL registers its exit cleanup when it starts; starting it first puts the workers'
    // stop, registered next, ahead of that cleanup (exit handlers run last registered first).
    OPENSSL_init_ssl(0, nullptr);
    auto* created = new Pool;
    std::atexit([] { ThePool().StopAtExit(); });
    return *created;
  }();
  return pool;
}

}  // namespace

boost::asio::io_context& NetWorkerPool::Context() { return ThePool().context; }

NetStrand NetWorkerPool::MakeStrand() { return boost::asio::make_strand(Context()); }

std::int32_t NetWorkerPool::ThreadCount() { return ThePool().threads; }

}  // namespace corvane::network
