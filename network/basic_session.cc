/*
 * Ties a channel, its connector, a filter chain and a handler together for one connection and
 * carries outgoing data. Messages enter through the filter chain; buffers given to WriteBuffer go
 * to the processor or, as copies, into the session's own queue, which ProcessSendQueueStepAsync
 * drains into the channel. Init must come first, Close takes effect once per connection, and
 * Release empties the session for its next Init. The links are guarded by links_lock_ and the
 * attributes by mutex_.
 */
#include "network/basic_session.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <utility>

#include "host/errors.h"
#include "host/log/log.h"
#include "network/filter_chain.h"

namespace corvane::network {
namespace {

namespace asio = boost::asio;

[[noreturn]] void ThrowCanceled() {
  throw host::OperationCanceledException("The operation was canceled.");
}

// The idle wait of the send step.
asio::awaitable<void> WaitOneMillisecond(std::stop_token token) {
  if (token.stop_requested()) ThrowCanceled();
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
  boost::system::error_code error;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
  // The stop token does not wake the timer, so a stop is noticed when the millisecond ends.
  if (error == asio::error::operation_aborted || token.stop_requested()) ThrowCanceled();
}

// Empties the queue and returns each buffer to the pool; a session built without a queue passes
// null.
void GiveBackAll(IQueue<ByteBuffer*>* queue) {
  if (queue == nullptr) return;
  ByteBuffer* buffer = nullptr;
  while (queue->TryDequeue(buffer)) ByteBuffer::ReBackBuffer(buffer);
}

}  // namespace

BasicSession::BasicSession(std::unique_ptr<IQueue<ByteBuffer*>> queue) : queue_(std::move(queue)) {}

BasicSession::~BasicSession() { GiveBackAll(queue_.get()); }

std::shared_ptr<IFilterChain> BasicSession::FilterChain() const {
  // The caller gets its own reference, so the chain outlives a Release that runs meanwhile.
  std::lock_guard lock(links_lock_);
  return filter_chain_;
}

void BasicSession::SetFilterChain(std::shared_ptr<IFilterChain> filter_chain) {
  std::lock_guard lock(links_lock_);
  // The swap leaves the old chain in the parameter, which is destroyed after the lock is dropped.
  // The other setters do the same.
  std::swap(filter_chain_, filter_chain);
}

std::shared_ptr<IHandler> BasicSession::Handler() const {
  std::lock_guard lock(links_lock_);
  return handler_;
}

void BasicSession::SetHandler(std::shared_ptr<IHandler> handler) {
  std::lock_guard lock(links_lock_);
  std::swap(handler_, handler);
}

std::shared_ptr<IChannel> BasicSession::Channel() const {
  std::lock_guard lock(links_lock_);
  return channel_;
}

void BasicSession::SetChannel(std::shared_ptr<IChannel> channel) {
  std::lock_guard lock(links_lock_);
  std::swap(channel_, channel);
}

std::shared_ptr<IConnector> BasicSession::Connector() const {
  std::lock_guard lock(links_lock_);
  return connector_;
}

void BasicSession::SetConnector(std::shared_ptr<IConnector> connector) {
  std::lock_guard lock(links_lock_);
  std::swap(connector_, connector);
}

void BasicSession::SendMessage(NetObject* message) {
  // Without a chain, before Init or after Release, the message is dropped silently.
  if (auto chain = FilterChain()) chain->FireMessageWrite(message);
}

void BasicSession::Close() {
  SessionUse use(*this);
  if (!use) return;
  // Only the first caller gets past the exchange. The flag is set before the channel closes, so a
  // nested Close that the channel's own shutdown causes returns here.
  if (closed_.exchange(1, std::memory_order_acq_rel) == 1) return;
  std::exception_ptr error;
  if (auto channel = Channel()) {
    try {
      channel->Close();
    } catch (...) {
      // The error is kept until the chain has fired its close event, then raised to the caller.
      error = std::current_exception();
    }
  }
  if (auto chain = FilterChain()) chain->FireClose();
  if (error) std::rethrow_exception(error);
}

void BasicSession::Opened() {
  if (auto chain = FilterChain()) chain->FireOpened();
}

void BasicSession::WriteBuffer(ByteBuffer* buffer) {
  if (buffer == nullptr) throw host::ArgumentNullException("buffer");
  SessionUse use(*this);
  if (!use) return;
  // A session without a queue leaves the sending to its connector's processor.
  if (!queue_) {
    const auto connector = Connector();
    const auto processor = connector ? connector->Processor() : nullptr;
    if (!processor) throw host::InvalidOperationException("The session has no processor");
    processor->WriteBuffer(this, buffer);
    return;
  }
  // The queue gets a copy, so the caller keeps its own buffer. Once enqueued, the copy belongs to
  // the queue, and whoever dequeues it must give it back.
  ByteBuffer* copy = ByteBuffer::AllocByteBuffer(ByteBuffer::DefaultCapacity);
  try {
    copy->WriteData(*buffer);
    copy->Flip();
  } catch (...) {
    ByteBuffer::ReBackBuffer(copy);
    throw;
  }
  queue_->Enqueue(copy);
  std::shared_ptr<ISendQueueListener> listener;
  {
    std::lock_guard lock(links_lock_);
    listener = send_queue_listener_;
  }
  // Told only after the enqueue, so a sender that wakes finds the buffer, and outside the lock, so
  // the listener may use the session's accessors.
  if (listener) listener->OnSendQueued();
}

void BasicSession::SetSendQueueListener(std::shared_ptr<ISendQueueListener> listener) {
  std::lock_guard lock(links_lock_);
  std::swap(send_queue_listener_, listener);
}

void BasicSession::Init(std::shared_ptr<IChannel> i_channel,
                        std::shared_ptr<IConnector> connector) {
  // Both checks come before BeginUse, so a refused Init changes nothing.
  if (!i_channel) throw host::ArgumentNullException("iChannel");
  if (!connector) throw host::ArgumentNullException("connector");
  BeginUse();
  auto chain = std::make_shared<DefaultFilterChain>(*this);
  // Read before i_channel is moved from below, and outside links_lock_, since this calls into the
  // channel.
  auto handler = i_channel->Handler();
  {
    std::lock_guard lock(links_lock_);
    channel_ = std::move(i_channel);
    connector_ = std::move(connector);
    filter_chain_ = std::move(chain);
    handler_ = std::move(handler);
  }
  closed_.store(0, std::memory_order_release);
}

std::shared_ptr<NetObject> BasicSession::GetAttribute(std::string_view name) {
  SessionUse use(*this);
  if (!use) return nullptr;
  std::lock_guard lock(mutex_);
  const auto found = attribute_dictionary_.find(name);
  return found == attribute_dictionary_.end() ? nullptr : found->second;
}

bool BasicSession::HasAttribute(std::string_view name, std::shared_ptr<NetObject>& obj) {
  // On false, `obj` keeps whatever the caller had in it.
  SessionUse use(*this);
  if (!use) return false;
  std::lock_guard lock(mutex_);
  const auto found = attribute_dictionary_.find(name);
  if (found == attribute_dictionary_.end()) return false;
  obj = found->second;
  return true;
}

std::shared_ptr<NetObject> BasicSession::AddAttribute(std::string_view name,
                                                      std::shared_ptr<NetObject> obj) {
  SessionUse use(*this);
  if (!use) return obj;
  std::lock_guard lock(mutex_);
  // The first value stays. If "k" holds A, adding B leaves A in place, yet the call returns B, the
  // object passed in.
  if (attribute_dictionary_.find(name) == attribute_dictionary_.end()) {
    attribute_dictionary_.emplace(std::string(name), obj);
  }
  return obj;
}

// One round of the send loop: with nothing to send it waits a millisecond, otherwise it writes
// until the queue is empty or a write fails. The token is looked at only in the wait, so a stop
// does not interrupt a drain.
boost::asio::awaitable<void> BasicSession::ProcessSendQueueStepAsync(std::stop_token token) {
  std::optional<SessionUse> use(std::in_place, *this);
  ByteBuffer* buffer = nullptr;
  if (!*use || !queue_ || !queue_->TryDequeue(buffer)) {
    use.reset();  // the wait must not hold a closed session out of its pool
    co_await WaitOneMillisecond(token);
    co_return;
  }
  // Taken once for the whole drain, so all its buffers go to the same channel.
  const auto channel = Channel();
  const auto chain = FilterChain();
  do {
    host::log::Info(kSendLogLine);
    std::exception_ptr failure;
    try {
      if (!channel) throw host::InvalidOperationException("The session has no channel");
      co_await channel->WriteBufferAsync(buffer);
    } catch (...) {
      failure = std::current_exception();
    }
    // Given back before the failure is looked at, so the buffer returns to the pool on either
    // outcome.
    ByteBuffer::ReBackBuffer(buffer);
    if (failure) {
      // A write that fails because the session is closing is the close's own doing.
      if (IsClosing() || !chain) co_return;
      try {
        // A NetException reaches the chain unchanged; any other error is wrapped as
        // ExceptionOnSend.
        std::rethrow_exception(failure);
      } catch (const NetException& error) {
        chain->FireExceptionCaught(error);
      } catch (...) {
        chain->FireExceptionCaught(NetException(ExceptionTypeDefine::ExceptionOnSend,
                                                host::ErrorMessage(std::current_exception())));
      }
      // The rest stays queued. With three buffers and a failure on the second, the first is sent,
      // the second is dropped and the third waits for a later step.
      co_return;
    }
  } while (queue_->TryDequeue(buffer));
}

void BasicSession::Release() {
  AttributeMap attributes;
  std::shared_ptr<IFilterChain> chain;
  std::shared_ptr<IHandler> handler;
  std::shared_ptr<IChannel> channel;
  std::shared_ptr<IConnector> connector;
  std::shared_ptr<ISendQueueListener> listener;
  {
    std::lock_guard lock(mutex_);
    attributes.swap(attribute_dictionary_);
  }
  {
    std::lock_guard lock(links_lock_);
    listener.swap(send_queue_listener_);
    chain.swap(filter_chain_);
    handler.swap(handler_);
    channel.swap(channel_);
    connector.swap(connector_);
  }
  // Unsent buffers must not remain, or the session's next connection would send them.
  GiveBackAll(queue_.get());
  closed_.store(0, std::memory_order_release);
  // The old values go here, outside the lock: their destructors may give buffers back.
}

}  // namespace corvane::network
