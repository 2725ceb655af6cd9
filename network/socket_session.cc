#include "network/socket_session.h"

#include <atomic>

namespace corvane::network {
namespace {

std::atomic<NetWorkPool<IOSession>*> the_pool{nullptr};

NetWorkPool<IOSession>& Pool(std::function<IOSession*()> object_func) {
  // Reached from any thread until the process ends.
  static NetWorkPool<IOSession>& pool = [&]() -> NetWorkPool<IOSession>& {
    auto* created = new NetWorkPool<IOSession>(std::move(object_func));
    the_pool.store(created, std::memory_order_release);
    return *created;
  }();
  return pool;
}

}  // namespace

IOSession* SocketSessionPool::AcquireSession(std::function<IOSession*()> object_func) {
  return Pool(std::move(object_func)).Acquire();
}

void SocketSessionPool::ReBackSession(IOSession* session) {
  if (session == nullptr) throw host::ArgumentNullException("session");
  session->GiveBackWhenIdle();
}

void SocketSessionPool::PoolSession(IOSession* session) {
  // A session made outside CreateSession may come back before the pool exists.
  Pool([] { return static_cast<IOSession*>(new SocketSession()); }).Release(session);
}

std::int32_t SocketSessionPool::IdleCount() {
  NetWorkPool<IOSession>* pool = the_pool.load(std::memory_order_acquire);
  return pool == nullptr ? 0 : pool->Count();
}

}  // namespace corvane::network
