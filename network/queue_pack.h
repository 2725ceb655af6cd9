// One queue contract, IQueue<T>, with two first-in first-out implementations that any number of
// threads may use at once. ConcurrentQueuePack keeps each operation to a critical section of a
// few instructions under a spin lock and walks a moment-in-time copy in ForEach, so the action
// runs with no lock held; the library builds only these. DefaultQueuePack, offered to the game,
// holds its (re-entrant) lock for each whole operation, ForEach included; its Count reads without
// the lock. Both keep their items in a ring that grows by doubling and never shrinks, so steady
// traffic allocates nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::network {

template <typename T>
class IQueue {
 public:
  virtual ~IQueue() = default;
  // Removes and gives the oldest item; false when empty.
  virtual bool TryDequeue(T& item) = 0;
  // Gives the oldest item without removing it; false when empty.
  virtual bool TryPeek(T& item) = 0;
  virtual void Enqueue(T item) = 0;
  virtual void Clear() = 0;
  virtual std::int32_t Count() const = 0;
  // Calls `action` for each item, oldest first.
  virtual void ForEach(const std::function<void(const T&)>& action) = 0;
};

namespace detail {

// A lock for critical sections of a few instructions: it spins briefly, then yields the thread,
// so a holder that lost its processor is not starved.
class SpinLock {
 public:
  void lock() noexcept {
    for (int spins = 0; locked_.exchange(true, std::memory_order_acquire);) {
      while (locked_.load(std::memory_order_relaxed)) {
        if (++spins < 64) {
          Pause();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

 private:
  static void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
  }
  std::atomic<bool> locked_{false};
};

// A growable ring of items; not locked.
template <typename T>
class RingQueue {
 public:
  void Push(T item) {
    if (size_ == slots_.size()) Grow();
    slots_[(head_ + size_) & (slots_.size() - 1)] = std::move(item);
    ++size_;
  }
  bool Pop(T& item) {
    if (size_ == 0) return false;
    item = std::move(slots_[head_]);
    slots_[head_] = T{};
    head_ = (head_ + 1) & (slots_.size() - 1);
    --size_;
    return true;
  }
  bool Peek(T& item) const {
    if (size_ == 0) return false;
    item = slots_[head_];
    return true;
  }
  void Clear() {
    for (std::size_t i = 0; i < size_; ++i) slots_[(head_ + i) & (slots_.size() - 1)] = T{};
    head_ = size_ = 0;
  }
  std::size_t Size() const noexcept { return size_; }
  template <typename F>
  void Walk(F&& f) const {
    for (std::size_t i = 0; i < size_; ++i) f(slots_[(head_ + i) & (slots_.size() - 1)]);
  }

 private:
  void Grow() {
    std::vector<T> grown(slots_.empty() ? 16 : slots_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) {
      grown[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
    }
    slots_ = std::move(grown);
    head_ = 0;
  }

  std::vector<T> slots_;  // capacity is zero or a power of two
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace detail

template <typename T>
class ConcurrentQueuePack final : public IQueue<T> {
 public:
  bool TryDequeue(T& item) override {
    std::lock_guard lock(mutex_);
    if (!concurrent_queue_.Pop(item)) return false;
    count_.store(static_cast<std::int32_t>(concurrent_queue_.Size()), std::memory_order_relaxed);
    return true;
  }
  bool TryPeek(T& item) override {
    std::lock_guard lock(mutex_);
    return concurrent_queue_.Peek(item);
  }
  void Enqueue(T item) override {
    std::lock_guard lock(mutex_);
    concurrent_queue_.Push(std::move(item));
    count_.store(static_cast<std::int32_t>(concurrent_queue_.Size()), std::memory_order_relaxed);
  }
  void Clear() override {
    std::lock_guard lock(mutex_);
    concurrent_queue_.Clear();
    count_.store(0, std::memory_order_relaxed);
  }
  std::int32_t Count() const override { return count_.load(std::memory_order_relaxed); }
  void ForEach(const std::function<void(const T&)>& action) override {
    std::vector<T> snapshot;
    snapshot.reserve(static_cast<std::size_t>(Count()));  // allocate outside the lock
    {
      std::lock_guard lock(mutex_);
      concurrent_queue_.Walk([&](const T& item) { snapshot.push_back(item); });
    }
    for (const T& item : snapshot) action(item);
  }

 private:
  detail::SpinLock mutex_;
  detail::RingQueue<T> concurrent_queue_;
  std::atomic<std::int32_t> count_{0};
};

template <typename T>
class DefaultQueuePack final : public IQueue<T> {
 public:
  bool TryDequeue(T& item) override {
    std::lock_guard lock(lock_obj_);
    if (!queue_.Pop(item)) return false;
    count_.store(static_cast<std::int32_t>(queue_.Size()), std::memory_order_relaxed);
    return true;
  }
  bool TryPeek(T& item) override {
    std::lock_guard lock(lock_obj_);
    return queue_.Peek(item);
  }
  void Enqueue(T item) override {
    std::lock_guard lock(lock_obj_);
    queue_.Push(std::move(item));
    count_.store(static_cast<std::int32_t>(queue_.Size()), std::memory_order_relaxed);
  }
  void Clear() override {
    std::lock_guard lock(lock_obj_);
    queue_.Clear();
    count_.store(0, std::memory_order_relaxed);
  }
  // May be stale: read without the lock.
  std::int32_t Count() const override { return count_.load(std::memory_order_relaxed); }
  // The action runs under the lock; it may use this queue again on the same thread, but
  // items it adds or removes meanwhile are not seen by the walk.
  void ForEach(const std::function<void(const T&)>& action) override {
    std::lock_guard lock(lock_obj_);
    detail::RingQueue<T> walk;
    queue_.Walk([&](const T& item) { walk.Push(item); });
    walk.Walk(action);
  }

 private:
  std::recursive_mutex lock_obj_;
  detail::RingQueue<T> queue_;
  std::atomic<std::int32_t> count_{0};
};

}  // namespace corvane::network
