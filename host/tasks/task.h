// Awaitable tasks: `Task<T>` is a C++20 coroutine that starts when called and runs synchronously
// to its first suspension. Awaiting a task that completes on the main thread resumes the awaiter
// inline; a completion on another thread is posted to the main thread. A task runs to its end
// whether or not anybody holds it; `Forget()` says nobody will await it, so its failure is logged
// as one error line: kUnobservedTaskPrefix followed by the error's text form.
//
// Waits resumed by the player loop: NextFrame(), Yield(phase), EndOfFrame(), Delay(),
// WaitUntil(), WaitWhile(). SwitchToMainThread() moves a task onto the main thread.
//
// A member-function task of a class deriving TaskOwner (every engine component does) is bound to
// its object, as is a free function's task whose first parameter is a TaskOwner reference: when
// the object is destroyed, its suspended tasks end as canceled, so they never resume into a dead
// object. Lambdas capturing `this` are not bound.
//
// Threading: tasks run on the main thread (a task started elsewhere runs there until it awaits
// SwitchToMainThread()). TaskCompletionSource may be completed from any thread.
#pragma once

#include <atomic>
#include <concepts>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/errors.h"
#include "host/tasks/scheduler.h"

namespace corvane::host::tasks {

inline constexpr std::string_view kUnobservedTaskPrefix = "[Tasks] Unobserved task exception: ";

template <typename T = void>
class Task;
template <typename T = void>
class TaskCompletionSource;
class TaskOwner;

namespace detail {
void OwnerLink(TaskOwner& owner, FrameNode& node) noexcept;
}

// Base of objects whose member-function tasks end when the object is destroyed. A task frame
// torn down runs its scope guards, which may read the object's fields: a deriving class calls
// CancelOwnedTasks() first in its own destructor (the engine does it for components before it
// frees them); ~TaskOwner only catches what is left, when the derived fields are already gone.
class TaskOwner {
 public:
  TaskOwner() = default;
  TaskOwner(const TaskOwner&) noexcept {}
  TaskOwner& operator=(const TaskOwner&) noexcept { return *this; }
  // Ends the suspended member tasks as canceled (main thread).
  void CancelOwnedTasks() noexcept;
  // The owner is destroyed but its memory lives on for a while: its member tasks never resume
  // again, and end as canceled when CancelOwnedTasks or the destructor destroys them. Safe from
  // inside one of those tasks, which runs on until it next suspends (main thread).
  void DoomOwnedTasks();

 protected:
  ~TaskOwner() { CancelOwnedTasks(); }

 private:
  friend void detail::OwnerLink(TaskOwner& owner, detail::FrameNode& node) noexcept;
  detail::FrameList owned_;
};

namespace detail {

enum class Status : std::uint8_t { Pending, Succeeded, Faulted, Canceled };

// Completion state shared by task handles, completion sources and the running coroutine.
class StateBase {
 public:
  StateBase() = default;
  StateBase(const StateBase&) = delete;
  StateBase& operator=(const StateBase&) = delete;
  virtual ~StateBase() = default;

  Status status() const noexcept { return status_.load(std::memory_order_acquire); }
  bool IsCompleted() const noexcept { return status() != Status::Pending; }
  // Queues `r` for completion; false when already complete (the caller goes on by itself).
  bool AddContinuation(ResumptionPtr r);
  std::exception_ptr Error() const;
  void RethrowIfFailed() const;
  void Forget();

  bool TrySetException(std::exception_ptr error);
  bool TrySetCanceled();
  // An OperationCanceledException cancels; anything else faults.
  bool TrySetFailure(std::exception_ptr error);

 protected:
  // First completion wins: `fill` stores the payload under the lock.
  template <typename F>
  bool Complete(Status status, F&& fill) {
    std::vector<ResumptionPtr> continuations;
    bool log_failure;
    {
      std::lock_guard lock(mutex_);
      if (status_.load(std::memory_order_relaxed) != Status::Pending) return false;
      fill();
      status_.store(status, std::memory_order_release);
      continuations.swap(continuations_);
      // Decided under the lock that Forget takes, so exactly one of the two logs.
      log_failure = forgotten_ && status == Status::Faulted;
    }
    Finish(log_failure, std::move(continuations));
    return true;
  }

 private:
  void Finish(bool log_failure, std::vector<ResumptionPtr> continuations);
  // Runs inside noexcept completion paths: never throws.
  void LogUnobserved() const noexcept;

  mutable std::mutex mutex_;
  std::atomic<Status> status_{Status::Pending};
  std::exception_ptr error_;
  std::vector<ResumptionPtr> continuations_;
  bool forgotten_ = false;
};

template <typename T>
class State final : public StateBase {
 public:
  template <typename U>
  bool TrySetResult(U&& value) {
    return Complete(Status::Succeeded, [&] { value_.emplace(std::forward<U>(value)); });
  }
  // The stored result; raises the failure, or InvalidOperationException while pending.
  const T& Get() const {
    RethrowIfFailed();
    if (!IsCompleted()) throw InvalidOperationException("The task has not completed.");
    return *value_;
  }
  // The result, moved out of the state: later reads see the moved-from value.
  T Take() {
    Get();
    return std::move(*value_);
  }
  // What an awaiter receives: moved when `move` (it holds the last handle) or T is move-only.
  T Deliver(bool move) {
    if constexpr (std::is_copy_constructible_v<T>) {
      if (!move) return Get();
    }
    return Take();
  }

 private:
  std::optional<T> value_;
};

template <>
class State<void> final : public StateBase {
 public:
  bool TrySetResult() {
    return Complete(Status::Succeeded, [] {});
  }
  void Get() const {
    RethrowIfFailed();
    if (!IsCompleted()) throw InvalidOperationException("The task has not completed.");
  }
  void Take() { Get(); }
  void Deliver(bool) { Get(); }
};

// A function template, so the test runs where the class is complete (GCC 12 sees the class of a
// member coroutine as incomplete inside the promise's constructor).
template <typename Self>
TaskOwner* OwnerOf(Self& self) noexcept {
  if constexpr (std::is_base_of_v<TaskOwner, std::remove_cv_t<Self>>) {
    return const_cast<TaskOwner*>(static_cast<const TaskOwner*>(&self));
  } else {
    return nullptr;
  }
}

template <typename T>
struct ReturnSlot {
  std::optional<T> value;
  template <typename U = T>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  void Deliver(State<T>& state) { state.TrySetResult(std::move(*value)); }
};
template <>
struct ReturnSlot<void> {
  void return_void() noexcept {}
  void Deliver(State<void>& state) { state.TrySetResult(); }
};

template <typename T>
class TaskPromise : public ReturnSlot<T> {
 public:
  TaskPromise() { Register(nullptr); }
  // A coroutine whose object (or first parameter) is a TaskOwner is bound to it.
  template <typename Self, typename... Args>
  explicit TaskPromise(Self& self, Args&...) {
    Register(OwnerOf(self));
  }
  ~TaskPromise();

  Task<T> get_return_object() noexcept;
  std::suspend_never initial_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error_ = std::current_exception(); }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    void await_suspend(std::coroutine_handle<TaskPromise> h) noexcept {
      TaskPromise& p = h.promise();
      p.Unregister();
      auto state = std::move(p.state_);
      auto error = std::move(p.error_);
      std::optional<ReturnSlot<T>> slot;
      if (!error) slot.emplace(std::move(static_cast<ReturnSlot<T>&>(p)));
      h.destroy();  // locals are gone before anyone resumes
      if (error) {
        state->TrySetFailure(std::move(error));
      } else {
        slot->Deliver(*state);
      }
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }

 private:
  void Register(TaskOwner* owner);
  void Unregister() noexcept;

  std::shared_ptr<State<T>> state_ = std::make_shared<State<T>>();
  std::exception_ptr error_;
  FrameNode global_node_;
  FrameNode owner_node_;
};

class PhaseAwaiter {
 public:
  PhaseAwaiter(Phase phase, bool next_frame, std::function<bool()> ready = {})
      : phase_(phase), next_frame_(next_frame), ready_(std::move(ready)) {}
  PhaseAwaiter(const PhaseAwaiter&) = delete;
  PhaseAwaiter& operator=(const PhaseAwaiter&) = delete;
  PhaseAwaiter(PhaseAwaiter&& other) noexcept
      : phase_(other.phase_), next_frame_(other.next_frame_), ready_(std::move(other.ready_)) {}
  ~PhaseAwaiter() {
    if (resumption_) resumption_->handle = nullptr;
  }
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() const noexcept {}

 private:
  Phase phase_;
  bool next_frame_;
  std::function<bool()> ready_;
  ResumptionPtr resumption_;
};

}  // namespace detail

// What `co_await task` suspends on: resumes the awaiter once the task completes and gives its
// result (or raises its failure).
template <typename T>
class TaskAwaiter {
 public:
  TaskAwaiter(std::shared_ptr<detail::State<T>> state, bool may_move)
      : state_(std::move(state)), may_move_(may_move) {}
  TaskAwaiter(const TaskAwaiter&) = delete;
  TaskAwaiter& operator=(const TaskAwaiter&) = delete;
  ~TaskAwaiter() {
    if (resumption_) resumption_->handle = nullptr;
  }

  bool await_ready() const {
    if (!state_) throw InvalidOperationException("The task is not valid.");
    return state_->IsCompleted();
  }
  bool await_suspend(std::coroutine_handle<> h) {
    resumption_ = std::make_shared<detail::Resumption>(detail::Resumption{h});
    if (state_->AddContinuation(resumption_)) return true;
    resumption_->handle = nullptr;
    return false;
  }
  T await_resume() { return state_->Deliver(may_move_ && state_.use_count() == 1); }

 private:
  std::shared_ptr<detail::State<T>> state_;
  detail::ResumptionPtr resumption_;
  bool may_move_;
};

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using value_type = T;

  // An invalid task (no state); awaiting it raises InvalidOperationException.
  Task() = default;
  explicit Task(std::shared_ptr<detail::State<T>> state) noexcept : state_(std::move(state)) {}

  bool IsValid() const noexcept { return state_ != nullptr; }
  bool IsCompleted() const { return state().IsCompleted(); }
  bool IsCompletedSuccessfully() const { return state().status() == detail::Status::Succeeded; }
  bool IsFaulted() const { return state().status() == detail::Status::Faulted; }
  bool IsCanceled() const { return state().status() == detail::Status::Canceled; }
  // The failure of a faulted or canceled task, else null.
  std::exception_ptr Exception() const { return state().Error(); }
  // The result of a completed task; raises its failure, or InvalidOperationException when pending.
  // The reference lives as long as any handle to the task.
  decltype(auto) Result() const { return std::as_const(state()).Get(); }
  // Moves the result out (for move-only results): later reads see the moved-from value.
  T TakeResult() const { return state().Take(); }
  // Nobody will await this task: a failure is logged as unobserved.
  void Forget() const { state().Forget(); }

  TaskAwaiter<T> operator co_await() const& { return {state_, false}; }
  TaskAwaiter<T> operator co_await() && { return {std::move(state_), true}; }

  friend bool operator==(const Task& a, const Task& b) noexcept { return a.state_ == b.state_; }

 private:
  detail::State<T>& state() const {
    if (!state_) throw InvalidOperationException("The task is not valid.");
    return *state_;
  }
  std::shared_ptr<detail::State<T>> state_;
};

// A task completed by hand. The first completion wins; later ones return false (the Try forms)
// or raise InvalidOperationException. Copies share one task. Thread-safe.
template <typename T>
class TaskCompletionSource {
 public:
  TaskCompletionSource() : state_(std::make_shared<detail::State<T>>()) {}

  Task<T> task() const noexcept { return Task<T>(state_); }

  template <typename... U>
  requires(sizeof...(U) == (std::is_void_v<T> ? 0 : 1)) bool TrySetResult(U&&... value) {
    return state_->TrySetResult(std::forward<U>(value)...);
  }
  bool TrySetException(std::exception_ptr error) {
    return state_->TrySetException(std::move(error));
  }
  template <typename E>
  requires std::derived_from<E, std::exception>
  bool TrySetException(E error) {
    return TrySetException(std::make_exception_ptr(std::move(error)));
  }
  bool TrySetCanceled() { return state_->TrySetCanceled(); }

  template <typename... U>
  void SetResult(U&&... value) {
    Require(TrySetResult(std::forward<U>(value)...));
  }
  void SetException(std::exception_ptr error) { Require(TrySetException(std::move(error))); }
  void SetCanceled() { Require(TrySetCanceled()); }

 private:
  static void Require(bool done) {
    if (!done)
      throw InvalidOperationException(
          "An attempt was made to transition a task to a final state when it had already "
          "completed.");
  }
  std::shared_ptr<detail::State<T>> state_;
};

template <typename T>
Task<std::decay_t<T>> FromResult(T&& value) {
  TaskCompletionSource<std::decay_t<T>> source;
  source.TrySetResult(std::forward<T>(value));
  return source.task();
}
Task<void> CompletedTask();
template <typename T = void>
Task<T> FromException(std::exception_ptr error) {
  TaskCompletionSource<T> source;
  source.TrySetException(std::move(error));
  return source.task();
}
template <typename T = void>
Task<T> FromCanceled() {
  TaskCompletionSource<T> source;
  source.TrySetCanceled();
  return source.task();
}

// Resumes at the named phase of the next frame.
detail::PhaseAwaiter NextFrame(Phase phase = Phase::Update);
// Resumes at the next run of the named phase (this frame's, when it has not run yet).
detail::PhaseAwaiter Yield(Phase phase = Phase::Update);
detail::PhaseAwaiter EndOfFrame();
// Resumes at the first update, at least one frame later, when `seconds` of scaled game time
// (or, with `realtime`, of real time) have passed. ArgumentOutOfRangeException when negative.
detail::PhaseAwaiter Delay(double seconds, bool realtime = false);

// Resumes once `predicate` returns true: at once when it already does, otherwise it is tested
// each frame at the update phase. An error raised by the predicate is raised in the awaiter.
// Also a yield instruction of routines.
class WaitUntil {
 public:
  explicit WaitUntil(std::function<bool()> predicate) : predicate_(std::move(predicate)) {}
  WaitUntil(WaitUntil&&) = default;
  ~WaitUntil() {
    if (resumption_) resumption_->handle = nullptr;
  }
  bool await_ready();
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() const;
  const std::function<bool()>& predicate() const noexcept { return predicate_; }

 protected:
  std::function<bool()> predicate_;

 private:
  std::exception_ptr error_;
  detail::ResumptionPtr resumption_;
};
// Resumes once `predicate` returns false.
class WaitWhile : public WaitUntil {
 public:
  explicit WaitWhile(std::function<bool()> predicate)
      : WaitUntil([p = std::move(predicate)] { return !p(); }) {}
};

// Continues on the main thread: at once when already there, otherwise at the next frame's
// posted-work step.
class SwitchToMainThread {
 public:
  SwitchToMainThread() = default;
  SwitchToMainThread(const SwitchToMainThread&) = delete;
  SwitchToMainThread& operator=(const SwitchToMainThread&) = delete;
  ~SwitchToMainThread() {
    if (resumption_) resumption_->handle = nullptr;
  }
  bool await_ready() const { return Scheduler::IsMainThread(); }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() const noexcept {}

 private:
  detail::ResumptionPtr resumption_;
};

// Completes when every task has completed; then raises the first failure in argument order.
template <typename T>
requires(!std::is_void_v<T>) Task<std::vector<T>> WhenAll(std::vector<Task<T>> tasks) {
  std::exception_ptr first;
  for (auto& task : tasks) {
    try {
      (void)co_await task;
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
  std::vector<T> results;
  results.reserve(tasks.size());
  for (auto& task : tasks) results.push_back(task.TakeResult());
  co_return results;
}
Task<void> WhenAll(std::vector<Task<void>> tasks);
template <typename... Ts>
requires(sizeof...(Ts) > 1) Task<void> WhenAll(Task<Ts>... tasks) {
  std::exception_ptr first;
  auto one = [&first](auto& task) -> Task<void> {
    try {
      (void)co_await task;
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  (co_await one(tasks), ...);
  if (first) std::rethrow_exception(first);
}

// ---- implementation ----

namespace detail {

template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(state_);
}

template <typename T>
void TaskPromise<T>::Register(TaskOwner* owner) {
  global_node_.handle = owner_node_.handle =
      std::coroutine_handle<TaskPromise>::from_promise(*this);
  LinkFrame(global_node_);
  if (owner) OwnerLink(*owner, owner_node_);
}

template <typename T>
void TaskPromise<T>::Unregister() noexcept {
  UnlinkFrame(global_node_);
  FrameList::Unlink(owner_node_);
}

template <typename T>
TaskPromise<T>::~TaskPromise() {
  Unregister();
  // Destroyed while suspended (its owner went away): awaiters learn it was canceled.
  if (state_ && !Resetting()) state_->TrySetCanceled();
}

}  // namespace detail

}  // namespace corvane::host::tasks
