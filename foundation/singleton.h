// Singleton<T>: one process-wide object of T, a class that derives from Singleton<T> and has a
// public parameterless constructor. Created on first use under SynClock, with a second test
// inside the lock; Init runs once the object is fully built (a virtual call from the base's
// constructor would not reach T). Destroy forgets the instance, so the next Instance makes a new
// one; the old one lives on while anyone still holds it.
// Threading: any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "host/errors.h"

namespace corvane::foundation {

template <class T>
class Singleton {
 public:
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

  // The instance, made (and initialised) when there is none. Raises InvalidOperationException
  // when asked for by T's own Init, before the instance exists.
  static std::shared_ptr<T> Instance();
  static std::shared_ptr<T> Ins() { return Instance(); }

  // Forgets the instance.
  virtual void Destroy() { instance_.store(nullptr); }

 protected:
  Singleton() = default;
  virtual ~Singleton() = default;
  virtual void Init() {}

  // Guards the creation.
  static inline std::recursive_mutex SynClock;

 private:
  static inline std::atomic<std::shared_ptr<T>> instance_;
  static inline bool creating_ = false;  // guarded by SynClock
};

template <class T>
std::shared_ptr<T> Singleton<T>::Instance() {
  if (auto instance = instance_.load()) return instance;
  std::lock_guard lock(SynClock);
  if (auto instance = instance_.load()) return instance;
  if (creating_) {
    throw host::InvalidOperationException(
        "The instance is not ready before its Init has returned.");
  }
  creating_ = true;
  try {
    auto instance = std::make_shared<T>();
    static_cast<Singleton&>(*instance).Init();
    instance_.store(instance);
    creating_ = false;
    return instance;
  } catch (...) {
    creating_ = false;
    throw;
  }
}

}  // namespace corvane::foundation
