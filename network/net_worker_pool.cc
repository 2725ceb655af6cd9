#include "network/net_worker_pool.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <exception>
#include <thread>
#include <vector>

#include "host/log/log.h"

namespace corvane::network {
namespace {

struct Pool {
  Pool()
      : threads(
            static_cast<std::int32_t>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u))) {
    for (std::int32_t i = 0; i < threads; ++i) {
      std::thread([this] {
        for (;;) {
          try {
            context.run();
            return;
          } catch (...) {
            // A handler's error must not end the worker.
            host::log::Exception(std::current_exception());
          }
        }
      }).detach();
    }
  }

  boost::asio::io_context context{
      static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u))};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
      context.get_executor()};
  const std::int32_t threads;
};

Pool& ThePool() {
  // Workers reach it until the process ends.
  static Pool& pool = *new Pool;
  return pool;
}

}  // namespace

boost::asio::io_context& NetWorkerPool::Context() { return ThePool().context; }

NetStrand NetWorkerPool::MakeStrand() { return boost::asio::make_strand(Context()); }

std::int32_t NetWorkerPool::ThreadCount() { return ThePool().threads; }

}  // namespace corvane::network
