/*
 * Keeps one process-wide queue of actions behind a mutex: producers append at the back, and the
 * main thread takes one from the front per call.
 */
#include "update/mobile_upgrade/cross_thread_kit.h"

#include <deque>
#include <exception>
#include <mutex>

#include "host/log/log.h"

namespace corvane::update::mobile_upgrade {
namespace {

struct Queue {
  std::mutex mLock;
  std::deque<std::function<void()>> threadPool;
};
// Reached from other threads: never destroyed.
Queue& Q() {
  static Queue& q = *new Queue;
  return q;
}

}  // namespace

void CrossThreadKit::EnqueueThreadHandle(std::function<void()> handle) {
  // An empty function is dropped here; calling it later would raise std::bad_function_call.
  if (!handle) return;
  std::lock_guard lock(Q().mLock);
  Q().threadPool.push_back(std::move(handle));
}

void CrossThreadKit::Update() {
  std::function<void()> action;
  {
    std::lock_guard lock(Q().mLock);
    if (Q().threadPool.empty()) return;
    action = std::move(Q().threadPool.front());
    Q().threadPool.pop_front();
  }
  try {
    action();
  } catch (...) {
    host::log::Exception(std::current_exception());
  }
}

void CrossThreadKit::ResetForTest() {
  // Swapped out under the lock but destroyed after it is released, so destructors of captured
  // objects may queue actions without deadlocking.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(Q().mLock);
    dropped.swap(Q().threadPool);
  }
}

}  // namespace corvane::update::mobile_upgrade
