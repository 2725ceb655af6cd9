// The processors that move one connector's data. BasicConnectProcessor remembers the session and
// writes synchronously through its channel. DefaultConnectProcessor, used by the socket
// connectors, runs two loops on its connector's strand of the worker pool: a receive loop that
// reads from the channel into one reusable buffer and pushes each read into the session's filter
// chain, and a send loop that drains the session's send queue. An idle send loop polls every
// millisecond and is also woken the moment a buffer is queued.
//
// A loop enters a use of the session (IOSession's use guard) for each read and each send step and
// checks that the session is still the registered one and that its own token still runs, so a
// loop that outlived its connection never touches a session serving another.
//
// Threading: every operation is safe from any thread. The loops, the filter chain, the decoder
// and the handler's DealMessage run on the strand's worker threads.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>

#include "network/byte_buffer.h"
#include "network/io_session.h"
#include "network/net_contracts.h"
#include "network/net_worker_pool.h"

namespace corvane::network {

class BasicConnectProcessor : public IProcessor {
 public:
  // NotImplementedException: the concrete processors move the data.
  void Execute() override;
  void Cancel() override {}
  void RegisterSession(IOSession* session) override;
  // Forgets the session (unless another has been registered since) and fires its chain's closed
  // event, which ends in the handler's OnClosed and the return to the pool.
  void RemoveSession(IOSession* session) override;
  void WriteBuffer(IOSession* session, ByteBuffer* byte_buffer) override;

  // The registered session, or null.
  IOSession* Session() const noexcept { return session_.load(std::memory_order_acquire); }

 protected:
  std::atomic<IOSession*> session_{nullptr};
};

class DefaultConnectProcessor : public BasicConnectProcessor,
                                public std::enable_shared_from_this<DefaultConnectProcessor> {
 public:
  static constexpr std::int32_t DefaultReceiveLength = 1024;

  // A receive buffer asked of the byte-buffer pool for `len` bytes (the pool decides the size).
  explicit DefaultConnectProcessor(NetStrand strand = NetWorkerPool::MakeStrand(),
                                   std::int32_t len = DefaultReceiveLength);
  // Takes `buffer` (from `new` or the pool) as its receive buffer; it goes to the byte-buffer
  // pool when the processor ends.
  DefaultConnectProcessor(NetStrand strand, ByteBuffer* buffer);
  ~DefaultConnectProcessor() override;
  DefaultConnectProcessor(const DefaultConnectProcessor&) = delete;
  DefaultConnectProcessor& operator=(const DefaultConnectProcessor&) = delete;

  // Starts a new pair of loops with a new token; a pair still running is stopped first, so one
  // session never has two readers. The processor must be owned by a shared_ptr.
  void Execute() override;
  // Stops the loops on every call; the first call after each Execute (or before any) also
  // closes the registered session.
  void Cancel() override;
  void RegisterSession(IOSession* session) override;

  const NetStrand& Strand() const noexcept { return strand_; }
  // The receive buffer: the receive loop's alone while the loops run.
  ByteBuffer* ReadAbleBuffer() const noexcept { return read_able_buffer_; }

 private:
  struct Loops;
  static boost::asio::awaitable<void> ReceiveLoopAsync(
      std::shared_ptr<DefaultConnectProcessor> self, std::shared_ptr<Loops> loops);
  static boost::asio::awaitable<void> SendLoopAsync(std::shared_ptr<DefaultConnectProcessor> self,
                                                    std::shared_ptr<Loops> loops);

  const NetStrand strand_;
  ByteBuffer* const read_able_buffer_;
  std::mutex lock_obj_;  // guards loops_ and disposed_
  std::shared_ptr<Loops> loops_;
  bool disposed_ = false;
};

}  // namespace corvane::network
