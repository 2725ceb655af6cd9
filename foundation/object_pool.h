// ObjectPool: recycles objects per exact runtime type, first in first out, at most 1001 idle per
// type. It does not reset objects: whoever gives one back clears it first. DisposeList<T>: a
// vector that comes from a pool and goes back to it, emptied, when its handle lets go of it.
// Ownership moves with the unique_ptr, so an object cannot be idle twice.
// Not thread-safe: one pool belongs to one thread (the main thread).
#pragma once

#include <deque>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "host/errors.h"

namespace corvane::foundation {

class ObjectPool {
 public:
  // A queue stops taking objects once it holds more than this many.
  static constexpr std::size_t MaxIdlePerType = 1000;

  ObjectPool() = default;
  ~ObjectPool() { Dispose(); }
  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;

  // The oldest idle object of exactly type T, or a new one made by its default constructor.
  template <typename T>
  std::unique_ptr<T> Fetch();

  // Queues the object under its runtime type (the most derived one for a polymorphic T), or
  // destroys it when that queue is full. Raises ArgumentNullException for null.
  template <typename T>
  void Recycle(std::unique_ptr<T> obj);

  // Destroys every idle object.
  void Dispose() noexcept {
    // Moved out first, so a destructor that recycles into this pool meets an empty one.
    auto idle = std::move(pool_);
    pool_.clear();
  }

 private:
  // An idle object, reachable as its exact type and destroyed as the type it was recycled as.
  struct Idle {
    void* object;
    void* recycled_as;
    void (*destroy)(void*);
    Idle(void* o, void* r, void (*d)(void*)) noexcept : object(o), recycled_as(r), destroy(d) {}
    Idle(Idle&& other) noexcept
        : object(other.object), recycled_as(other.recycled_as), destroy(other.destroy) {
      other.object = nullptr;
    }
    Idle& operator=(Idle&&) = delete;
    ~Idle() {
      if (object) destroy(recycled_as);
    }
  };

  std::unordered_map<std::type_index, std::deque<Idle>> pool_;
};

template <typename T>
std::unique_ptr<T> ObjectPool::Fetch() {
  static_assert(std::is_default_constructible_v<T>, "pooled types need a default constructor");
  const auto found = pool_.find(std::type_index(typeid(T)));
  if (found == pool_.end() || found->second.empty()) return std::make_unique<T>();
  Idle& idle = found->second.front();
  auto* object = static_cast<T*>(idle.object);
  idle.object = nullptr;
  found->second.pop_front();
  return std::unique_ptr<T>(object);
}

template <typename T>
void ObjectPool::Recycle(std::unique_ptr<T> obj) {
  if (!obj) throw host::ArgumentNullException("obj");
  void* object = obj.get();
  if constexpr (std::is_polymorphic_v<T>) object = dynamic_cast<void*>(obj.get());
  std::deque<Idle>& queue = pool_[std::type_index(typeid(*obj))];
  if (queue.size() > MaxIdlePerType) return;
  T* const recycled_as = obj.get();
  queue.emplace_back(object, recycled_as, [](void* p) { delete static_cast<T*>(p); });
  obj.release();
}

// A list taken from a pool. The handle's deleter empties it and recycles it, so disposing is
// letting go of the handle (`reset()` or scope end). The pool must outlive its lists.
template <typename T>
class DisposeList : public std::vector<T> {
 public:
  struct Disposer {
    void operator()(DisposeList* list) const {
      list->clear();
      list->pool_->Recycle(std::unique_ptr<DisposeList>(list));
    }
  };
  using Handle = std::unique_ptr<DisposeList, Disposer>;

  static Handle Create(ObjectPool& pool) {
    Handle list(pool.Fetch<DisposeList>().release());
    list->pool_ = &pool;
    return list;
  }

 private:
  ObjectPool* pool_ = nullptr;
};

}  // namespace corvane::foundation
