/*
 * Runs queued jobs one at a time on a thread that sleeps until there is work or a stop. Producers
 * and the thread meet at mutex_ and wake_, and the handler runs without the lock, so jobs can be
 * queued while one is running. A stop is signalled through the token, whose registered waker sets
 * stopping_.
 */
#include "update/download/thread_bean.h"

#include <exception>
#include <string>

#include "host/log/log.h"

namespace corvane::update::download {

ThreadBean::ThreadBean(Handle handle, int index) : handle_(std::move(handle)), index_(index) {}

ThreadBean::~ThreadBean() { Dispose(); }

void ThreadBean::Start() {
  // A second Start is ignored, and so is one after Dispose.
  if (thread_.joinable() || stop_.IsCancellationRequested()) return;
  thread_ = std::thread([this] { Run(); });
}

void ThreadBean::addDownloadBean(std::shared_ptr<DownloadBean> bean, bool isPriority) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    (isPriority ? priority_beans_ : normal_beans_).push_back(std::move(bean));
  }
  wake_.notify_one();
}

void ThreadBean::Dispose() {
  stop_.Cancel();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  // Needed for a worker that was never started: its waker was not registered, so this is what
  // makes addDownloadBean refuse jobs.
  stopping_ = true;
  priority_beans_.clear();
  normal_beans_.clear();
}

void ThreadBean::Run() {
  // The waker runs under the source's lock and then takes ours; nothing here asks the source
  // while holding ours, so the two are always taken in that order.
  auto registration = stop_.Token().Register([this] {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  });
  for (;;) {
    std::shared_ptr<DownloadBean> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock,
                 [&] { return stopping_ || !priority_beans_.empty() || !normal_beans_.empty(); });
      // Checked before the queues, so jobs still queued at a stop do not run.
      if (stopping_) return;
      auto& queue = priority_beans_.empty() ? normal_beans_ : priority_beans_;
      job = std::move(queue.front());
      queue.pop_front();
    }
    try {
      handle_(job, index_);
    } catch (const std::exception& e) {
      host::log::Error("DownloadLib worker " + std::to_string(index_) + " job failed: " + e.what());
    } catch (...) {
      host::log::Error("DownloadLib worker " + std::to_string(index_) + " job failed");
    }
  }
}

}  // namespace corvane::update::download
