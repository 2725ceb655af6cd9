/*
 * Implements how tasks complete, pass on errors and wait. A task's state moves from pending to one
 * final status; Finish then hands the queued continuations to the main thread. The awaiters
 * suspend by queuing a Resumption with the scheduler for a phase, a condition or the posted-work
 * step. TaskOwner keeps a list of the frames bound to it, so it can bar them from resuming or
 * destroy them.
 */
#include "host/tasks/task.h"

#include <cmath>

#include "host/log/log.h"
#include "host/main_thread.h"
#include "host/tasks/clock.h"

namespace corvane::host::tasks {

namespace detail {

void OwnerLink(TaskOwner& owner, FrameNode& node) noexcept {
  CheckMainThread("starting a task bound to its owner");
  owner.owned_.Link(node);
}

// False means the task had already completed and `r` was not queued, so the caller must carry on
// by itself.
bool StateBase::AddContinuation(ResumptionPtr r) {
  std::lock_guard lock(mutex_);
  if (status_.load(std::memory_order_relaxed) != Status::Pending) return false;
  continuations_.push_back(std::move(r));
  return true;
}

std::exception_ptr StateBase::Error() const {
  if (!IsCompleted()) return nullptr;
  return error_;  // written before the status was published
}

// A canceled task throws as well, since cancellation also stores an exception; a pending one does
// not.
void StateBase::RethrowIfFailed() const {
  if (auto error = Error()) std::rethrow_exception(error);
}

// Logs at once if the task has already faulted, and at most once however often it is called. A
// pending task only keeps the mark, and a canceled one is not logged here.
void StateBase::Forget() {
  {
    std::lock_guard lock(mutex_);
    if (forgotten_) return;
    forgotten_ = true;
    if (status_.load(std::memory_order_relaxed) != Status::Faulted) return;
  }
  LogUnobserved();
}

bool StateBase::TrySetException(std::exception_ptr error) {
  if (!error) throw ArgumentNullException("exception");
  return Complete(Status::Faulted, [&] { error_ = std::move(error); });
}

bool StateBase::TrySetCanceled() {
  return Complete(Status::Canceled, [&] {
    error_ = std::make_exception_ptr(OperationCanceledException("A task was canceled."));
  });
}

// Rethrows to learn the type: a cancellation ends the task as Canceled with its original exception
// kept, anything else as Faulted. `error` must not be null, as rethrowing a null pointer is
// undefined.
bool StateBase::TrySetFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const OperationCanceledException&) {
    return Complete(Status::Canceled, [&] { error_ = std::move(error); });
  } catch (...) {
  }
  return TrySetException(std::move(error));
}

void StateBase::Finish(bool log_failure, std::vector<ResumptionPtr> continuations) {
  if (log_failure) LogUnobserved();
  // On the main thread the continuations run inside this call; from another thread they are
  // posted.
  for (auto& r : continuations) ResumeOnMainThread(std::move(r));
}

void StateBase::LogUnobserved() const noexcept {
  try {
    std::string line(kUnobservedTaskPrefix);
    line += ErrorText(error_);
    log::Error(line);
  } catch (...) {
    // Building the text may itself throw, which must not leave a noexcept function, so the bare
    // prefix is logged instead.
    log::Error(kUnobservedTaskPrefix);
  }
}

void PhaseAwaiter::await_suspend(std::coroutine_handle<> h) {
  resumption_ = std::make_shared<Resumption>(Resumption{h});
  // Waiting for the next frame from frame 7 gives 8; zero means the next pass of the phase, even
  // in the current frame. `ready_` is moved out, so an awaiter serves one suspension.
  Wait(phase_, resumption_, next_frame_ ? Clock::FrameCount() + 1 : 0, std::move(ready_));
}

}  // namespace detail

void TaskOwner::CancelOwnedTasks() noexcept {
  // Returns before the thread check, so an owner without tasks passes on any thread.
  if (owned_.empty()) return;
  CheckMainThread("TaskOwner::CancelOwnedTasks");
  while (auto frame = owned_.PopFront()) frame.destroy();
}

// Only marks the frames; they stay in the list for CancelOwnedTasks to destroy.
void TaskOwner::DoomOwnedTasks() {
  CheckMainThread("TaskOwner::DoomOwnedTasks");
  owned_.ForEach([](std::coroutine_handle<> frame) { detail::DoomFrame(frame); });
}

Task<void> CompletedTask() {
  TaskCompletionSource<void> source;
  source.TrySetResult();
  return source.task();
}

detail::PhaseAwaiter NextFrame(Phase phase) { return {phase, true}; }
detail::PhaseAwaiter Yield(Phase phase) { return {phase, false}; }
detail::PhaseAwaiter EndOfFrame() { return {Phase::EndOfFrame, false}; }

// NaN and infinity are refused along with negative values, at the call and not at the await. A
// delay of zero still resumes in the next frame at the earliest.
detail::PhaseAwaiter Delay(double seconds, bool realtime) {
  if (!std::isfinite(seconds) || seconds < 0)
    throw ArgumentOutOfRangeException("seconds", "The delay must be zero or more seconds.");
  return {Phase::Update, true, realtime ? RealTimeReached(seconds) : ScaledTimeReached(seconds)};
}

bool WaitUntil::await_ready() { return predicate_(); }

void WaitUntil::await_suspend(std::coroutine_handle<> h) {
  resumption_ = std::make_shared<detail::Resumption>(detail::Resumption{h});
  // Capturing `this` relies on the awaiter living in the suspended frame and on RunPhase skipping
  // entries whose handle was cleared. An error counts as ready, so the coroutine resumes and
  // await_resume throws it there instead of inside RunPhase.
  detail::Wait(Phase::Update, resumption_, 0, [this] {
    try {
      return predicate_();
    } catch (...) {
      error_ = std::current_exception();
      return true;
    }
  });
}

void WaitUntil::await_resume() const {
  if (error_) std::rethrow_exception(error_);
}

void SwitchToMainThread::await_suspend(std::coroutine_handle<> h) {
  resumption_ = std::make_shared<detail::Resumption>(detail::Resumption{h});
  Scheduler::Post([r = resumption_] { detail::Resume(r); });
}

// Awaits the tasks in list order and goes on past failures, so none is left unawaited. The error
// kept is the first by position: if the second task fails in frame 2 and the first in frame 5, the
// first task's error is thrown.
Task<void> WhenAll(std::vector<Task<void>> tasks) {
  std::exception_ptr first;
  for (auto& task : tasks) {
    try {
      co_await task;
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace corvane::host::tasks
