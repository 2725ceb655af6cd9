#include "network/connect_processor.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <stop_token>
#include <utility>

#include "host/errors.h"
#include "host/log/log.h"
#include "network/filter_chain.h"

namespace corvane::network {
namespace {

namespace asio = boost::asio;
constexpr auto kIdleWait = std::chrono::milliseconds(1);

asio::awaitable<void> Wait(asio::steady_timer& timer) {
  timer.expires_after(kIdleWait);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

void BasicConnectProcessor::Execute() { throw host::NotImplementedException(); }

void BasicConnectProcessor::RegisterSession(IOSession* session) {
  session_.store(session, std::memory_order_release);
}

void BasicConnectProcessor::RemoveSession(IOSession* session) {
  if (session == nullptr) throw host::ArgumentNullException("session");
  IOSession* expected = session;
  session_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  if (const auto chain = session->FilterChain()) chain->FireClosed();
}

void BasicConnectProcessor::WriteBuffer(IOSession* session, ByteBuffer* byte_buffer) {
  if (session == nullptr) throw host::ArgumentNullException("session");
  const auto channel = session->Channel();
  if (!channel) throw host::InvalidOperationException("The session has no channel");
  channel->WriteBuffer(byte_buffer);
}

// One pair of loops: their token, and the wake-up of the send loop's idle wait. The timer is
// touched on the strand only.
struct DefaultConnectProcessor::Loops final : ISendQueueListener,
                                              std::enable_shared_from_this<Loops> {
  explicit Loops(const NetStrand& strand) : strand(strand), send_timer(strand) {}

  void OnSendQueued() noexcept override {
    // Pairs with the send loop's fence: either the loop sees the queued buffer or this sees the
    // loop idle. Without both fences a weakly ordered processor may let both miss.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!send_idle.exchange(false, std::memory_order_acq_rel)) return;
    Wake();
  }
  void Wake() noexcept {
    try {
      // On the strand already (a handler sending from DealMessage): no hop needed.
      if (strand.running_in_this_thread()) {
        send_timer.cancel();
        return;
      }
      asio::post(strand, [self = shared_from_this()] { self->send_timer.cancel(); });
    } catch (...) {
      // Without the wake-up the loop still sees the news at its next poll.
    }
  }

  NetStrand strand;
  std::stop_source stop;
  asio::steady_timer send_timer;
  std::atomic<bool> send_idle{false};
};

DefaultConnectProcessor::DefaultConnectProcessor(NetStrand strand, std::int32_t len)
    : strand_(std::move(strand)), read_able_buffer_(ByteBuffer::AllocByteBuffer(len)) {}

DefaultConnectProcessor::DefaultConnectProcessor(NetStrand strand, ByteBuffer* buffer)
    : strand_(std::move(strand)), read_able_buffer_(buffer) {
  if (buffer == nullptr) throw host::ArgumentNullException("buffer");
}

DefaultConnectProcessor::~DefaultConnectProcessor() {
  try {
    ByteBuffer::ReBackBuffer(read_able_buffer_);
  } catch (...) {
    host::log::Exception(std::current_exception());
  }
}

void DefaultConnectProcessor::RegisterSession(IOSession* session) {
  BasicConnectProcessor::RegisterSession(session);
  std::shared_ptr<Loops> loops;
  {
    std::lock_guard lock(lock_obj_);
    loops = loops_;
  }
  if (session != nullptr && loops) session->SetSendQueueListener(loops);
}

void DefaultConnectProcessor::Execute() {
  auto loops = std::make_shared<Loops>(strand_);
  std::shared_ptr<Loops> previous;
  {
    std::lock_guard lock(lock_obj_);
    previous = std::exchange(loops_, loops);
    // A new connection: its session is closed by the next Cancel as the first one was.
    disposed_ = false;
  }
  if (previous) {
    previous->stop.request_stop();
    previous->Wake();
  }
  if (IOSession* session = Session()) {
    SessionUse use(*session);
    if (use) session->SetSendQueueListener(loops);
  }
  auto self = shared_from_this();
  asio::co_spawn(strand_, ReceiveLoopAsync(self, loops), asio::detached);
  asio::co_spawn(strand_, SendLoopAsync(self, loops), asio::detached);
}

void DefaultConnectProcessor::Cancel() {
  std::shared_ptr<Loops> loops;
  {
    std::lock_guard lock(lock_obj_);
    loops = loops_;
  }
  if (loops) {
    loops->stop.request_stop();
    loops->Wake();
  }
  {
    std::lock_guard lock(lock_obj_);
    if (disposed_) return;
    disposed_ = true;
  }
  // Outside the lock: the session's close comes back here.
  IOSession* session = Session();
  if (session == nullptr) return;
  SessionUse use(*session);
  if (!use || Session() != session) return;
  session->Close();
}

asio::awaitable<void> DefaultConnectProcessor::ReceiveLoopAsync(
    std::shared_ptr<DefaultConnectProcessor> self, std::shared_ptr<Loops> loops) {
  const std::stop_token token = loops->stop.get_token();
  ByteBuffer* const buffer = self->read_able_buffer_;
  asio::steady_timer idle(co_await asio::this_coro::executor);
  buffer->ClearBuff();
  while (!token.stop_requested()) {
    IOSession* const session = self->Session();
    std::optional<SessionUse> use;
    if (session != nullptr) use.emplace(*session);
    if (session == nullptr || !*use || self->Session() != session) {
      use.reset();
      co_await Wait(idle);
      continue;
    }
    const auto channel = session->Channel();
    const auto chain = session->FilterChain();
    if (!channel || !chain) break;
    std::exception_ptr failure;
    std::int32_t n = 0;
    try {
      buffer->ClearBuff();
      n = co_await channel->ReadBufferAsync(buffer);
    } catch (...) {
      failure = std::current_exception();
    }
    // A read that ends because the connection is closing is the close's own doing.
    if (token.stop_requested() || session->IsClosing()) break;
    try {
      if (failure) {
        try {
          std::rethrow_exception(failure);
        } catch (const NetException& error) {
          chain->FireExceptionCaught(error);
          break;
        } catch (const host::OperationCanceledException& error) {
          chain->FireExceptionCaught(NetException(ExceptionTypeDefine::SystemErr, error.Message()));
          continue;
        } catch (...) {
          // Any other failure of a read still ends the connection, and says so.
          chain->FireExceptionCaught(NetException(ExceptionTypeDefine::ExceptionOnReceive,
                                                  host::ErrorMessage(std::current_exception())));
          break;
        }
      }
      if (n <= 0) {
        session->Close();
        break;
      }
      buffer->FlipRealLen(n);
      chain->FireMessageReceived(buffer);
    } catch (...) {
      host::log::Exception(std::current_exception());
      break;
    }
  }
}

asio::awaitable<void> DefaultConnectProcessor::SendLoopAsync(
    std::shared_ptr<DefaultConnectProcessor> self, std::shared_ptr<Loops> loops) {
  const std::stop_token token = loops->stop.get_token();
  while (!token.stop_requested()) {
    // Idle from here until a queued buffer is seen: a buffer queued meanwhile wakes the wait.
    loops->send_idle.store(true, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    IOSession* const session = self->Session();
    if (session != nullptr) {
      SessionUse use(*session);
      IQueue<ByteBuffer*>* queue = use ? session->Queue() : nullptr;
      if (queue != nullptr && self->Session() == session && queue->Count() > 0) {
        loops->send_idle.store(false, std::memory_order_relaxed);
        try {
          co_await session->ProcessSendQueueStepAsync(token);
        } catch (...) {
          // Send failures are reported by the step itself; anything else ends the loop.
          co_return;
        }
        continue;
      }
    }
    if (token.stop_requested()) break;
    co_await Wait(loops->send_timer);
    loops->send_idle.store(false, std::memory_order_relaxed);
  }
}

}  // namespace corvane::network
