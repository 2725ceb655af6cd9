// NetWorkPool<T>: recycles pool objects first in first out over a thread-safe queue. It has no
// size limit and never trims. The pool owns the objects it holds (and deletes them if it is ever
// destroyed); an object taken out belongs to its taker until it is given back, exactly once: a
// second return of an object still pooled raises InvalidOperationException. Objects given to a
// pool must have come from `new`. Thread-safe: any thread may acquire and give back.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "host/errors.h"
#include "network/pool_object.h"
#include "network/queue_pack.h"

namespace corvane::network {

template <typename T>
class NetWorkPool {
  static_assert(std::is_base_of_v<IPoolObject, T>, "pooled types implement IPoolObject");

 public:
  using ObjectFunc = std::function<T*()>;

  // `object_func` makes a new object when the pool is empty; without it T's parameterless
  // constructor does (it need not be public if T befriends NetWorkPool<T>).
  explicit NetWorkPool(ObjectFunc object_func = {})
      : concurrent_queue_(BuildQueue()), object_func_(std::move(object_func)) {}
  ~NetWorkPool() {
    T* item = nullptr;
    while (concurrent_queue_->TryDequeue(item)) delete item;
  }
  NetWorkPool(const NetWorkPool&) = delete;
  NetWorkPool& operator=(const NetWorkPool&) = delete;

  static std::unique_ptr<NetWorkPool> BuildNetWorkPool(ObjectFunc object_func = {}) {
    return std::make_unique<NetWorkPool>(std::move(object_func));
  }
  // The library's queue: also the send queue of a socket session and the codec outputs'.
  static std::unique_ptr<IQueue<T*>> BuildQueue() {
    return std::make_unique<ConcurrentQueuePack<T*>>();
  }

  // The oldest pooled object, else a new one.
  T* Acquire() {
    T* item = nullptr;
    if (concurrent_queue_->TryDequeue(item)) {
      item->pooled_.store(false, std::memory_order_release);
      return item;
    }
    if (object_func_) return object_func_();
    if constexpr (requires { new T(); }) {
      return new T();
    } else {
      throw host::InvalidOperationException("NetWorkPool has no way to make a new object");
    }
  }

  // Resets `item` (its Release) and queues it for reuse.
  void Release(T* item) {
    if (item == nullptr) throw host::ArgumentNullException("item");
    if (item->pooled_.exchange(true, std::memory_order_acq_rel)) {
      throw host::InvalidOperationException("The object was already given back to its pool");
    }
    try {
      item->Release();
    } catch (...) {
      item->pooled_.store(false, std::memory_order_release);
      throw;
    }
    concurrent_queue_->Enqueue(item);
  }

  // Objects waiting in the pool.
  std::int32_t Count() const { return concurrent_queue_->Count(); }

 private:
  std::unique_ptr<IQueue<T*>> concurrent_queue_;
  ObjectFunc object_func_;
};

}  // namespace corvane::network
