/*
 * Runs posted work first in, first out on detached threads that are started on demand and then
 * loop forever. One mutex guards the queue and both counters, and work runs with it released, so
 * an item may itself post.
 */
#include "host/tasks/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "host/log/log.h"

namespace corvane::host::tasks {
namespace {

struct Pool {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  std::size_t workers = 0;
  std::size_t idle = 0;
};

Pool& P() {
  // Never destroyed: workers outlive main.
  static Pool& pool = *new Pool;
  return pool;
}

void WorkerLoop() {
  Pool& p = P();
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(p.mutex);
      ++p.idle;
      p.ready.wait(lock, [&] { return !p.queue.empty(); });
      --p.idle;
      work = std::move(p.queue.front());
      p.queue.pop_front();
    }
    try {
      work();
    } catch (...) {
      log::Exception(std::current_exception());
    }
  }
}

}  // namespace

void WorkerPool::Post(std::function<void()> work) {
  Pool& p = P();
  bool start = false;
  {
    std::lock_guard lock(p.mutex);
    p.queue.push_back(std::move(work));
    // One more worker unless an idle one will take this work.
    if (p.idle < p.queue.size() && p.workers < kMaxWorkers) {
      // With one idle worker and an item still queued, a second post sees 1 < 2 and starts another
      // thread.
      ++p.workers;
      start = true;
    }
  }
  if (start) {
    try {
      std::thread(WorkerLoop).detach();
    } catch (...) {
      std::lock_guard lock(p.mutex);
      // The item stays queued for the remaining workers, and a later Post may try again.
      --p.workers;
      if (p.workers == 0) throw;  // nobody would ever run the work
    }
  }
  p.ready.notify_one();
}

std::size_t WorkerPool::WorkerCount() {
  Pool& p = P();
  std::lock_guard lock(p.mutex);
  return p.workers;
}

}  // namespace corvane::host::tasks
