// The worker pool: the process's few threads for blocking work (HTTP transfers today; downloads,
// file commits and networking later). `Run` hands work to a worker and returns a task that
// completes on the main thread, at the posted-work step of a frame, with the work's result or
// error; nothing on the main thread ever waits for a worker. Workers start as work arrives, up to
// kMaxWorkers, and live until the process ends (never joined, so work still running at exit
// touches only what is never destroyed); work beyond that waits its turn in order.
// Threading: Post and Run from any thread. The work runs on a worker: it must not touch
// main-thread state, and its cancellation is the CancellationToken it was given.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "host/errors.h"
#include "host/tasks/scheduler.h"
#include "host/tasks/task.h"

namespace corvane::host::tasks {

class WorkerPool {
 public:
  static constexpr std::size_t kMaxWorkers = 16;

  // Runs `work` on a worker. An error it raises is logged.
  static void Post(std::function<void()> work);
  // Runs `work` on a worker; the task completes on the main thread with its result, faults with
  // its error, or is canceled by an OperationCanceledException.
  template <typename F>
  static Task<std::invoke_result_t<F&>> Run(F work);

  // Workers started so far.
  static std::size_t WorkerCount();
};

template <typename F>
Task<std::invoke_result_t<F&>> WorkerPool::Run(F work) {
  using R = std::invoke_result_t<F&>;
  TaskCompletionSource<R> source;
  // Shared, so move-only work fits in a std::function.
  auto job = std::make_shared<F>(std::move(work));
  Post([source, job]() mutable {
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<R>) {
        (*job)();
        Scheduler::Post([source]() mutable { source.TrySetResult(); });
      } else {
        auto result = std::make_shared<std::optional<R>>((*job)());
        Scheduler::Post([source, result]() mutable { source.TrySetResult(std::move(**result)); });
      }
      return;
    } catch (...) {
      error = std::current_exception();
    }
    Scheduler::Post([source, error]() mutable {
      try {
        std::rethrow_exception(error);
      } catch (const OperationCanceledException&) {
        source.TrySetCanceled();
      } catch (...) {
        source.TrySetException(error);
      }
    });
  });
  return source.task();
}

}  // namespace corvane::host::tasks
