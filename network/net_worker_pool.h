// The networking library's worker pool: one process-wide multi-threaded io_context on which every
// connection's loops, connects and transport operations run. Each connector works through a
// strand of it, so the operations of one connection never run at once, while connections run in
// parallel. The pool starts on first use and lives until the process ends.
// Threading: every function is safe from any thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>

namespace corvane::network {

using NetStrand = boost::asio::strand<boost::asio::io_context::executor_type>;

class NetWorkerPool {
 public:
  NetWorkerPool() = delete;

  static boost::asio::io_context& Context();
  // A new strand of the pool: the serial executor of one connector.
  static NetStrand MakeStrand();
  static std::int32_t ThreadCount();
};

}  // namespace corvane::network
