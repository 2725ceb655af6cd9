// One download worker: a thread of its own with a priority queue and a normal queue of jobs. It
// runs one job at a time, priority jobs first, each queue in the order queued, and sleeps while
// both are empty. An error that escapes a job is logged and the worker goes on with the next.
// Threading: addDownloadBean from any thread; Start and Dispose from the owner's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "host/tasks/cancellation.h"
#include "update/download/download_bean.h"

namespace corvane::update::download {

class ThreadBean {
 public:
  using Handle = std::function<void(const std::shared_ptr<DownloadBean>& job, int index)>;

  // The thread is not started yet.
  ThreadBean(Handle handle, int index);
  ~ThreadBean();
  ThreadBean(const ThreadBean&) = delete;
  ThreadBean& operator=(const ThreadBean&) = delete;

  void Start();
  void addDownloadBean(std::shared_ptr<DownloadBean> bean, bool isPriority);
  // Stops the thread through its cancellation token and waits for it: the job in progress runs
  // to its end (its owner stops it first), queued jobs are dropped.
  void Dispose();
  int Index() const noexcept { return index_; }

 private:
  void Run();

  std::mutex mutex_;  // guards the queues and stopping_
  std::condition_variable wake_;
  std::deque<std::shared_ptr<DownloadBean>> priority_beans_;
  std::deque<std::shared_ptr<DownloadBean>> normal_beans_;
  bool stopping_ = false;
  Handle handle_;
  int index_;
  host::tasks::CancellationSource stop_;
  std::thread thread_;
};

}  // namespace corvane::update::download
