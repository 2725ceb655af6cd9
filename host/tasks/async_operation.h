// An operation that completes later (a scene load, an asset load): polled through IsDone() and
// progress(), yielded by routines and awaited by tasks.
// Threading: main thread.
#pragma once

#include <memory>

#include "host/tasks/task.h"

namespace corvane::host::tasks {

class AsyncOperation {
 public:
  AsyncOperation() = default;
  AsyncOperation(const AsyncOperation&) = delete;
  AsyncOperation& operator=(const AsyncOperation&) = delete;
  virtual ~AsyncOperation() = default;

  bool IsDone() const { return done_.task().IsCompleted(); }
  // 0 to 1; 1 once done.
  float progress() const noexcept { return progress_; }
  // Completes when the operation is done; faulted when it failed.
  Task<void> task() const { return done_.task(); }
  TaskAwaiter<void> operator co_await() const { return task().operator co_await(); }

  // For the operation's maker.
  void SetProgress(float progress) noexcept { progress_ = progress; }
  void Complete() {
    progress_ = 1;
    done_.TrySetResult();
  }
  void Fail(std::exception_ptr error) { done_.TrySetException(std::move(error)); }

 private:
  float progress_ = 0;
  TaskCompletionSource<void> done_;
};

using AsyncOperationPtr = std::shared_ptr<AsyncOperation>;

}  // namespace corvane::host::tasks
