// Step-wise routines: a `Routine` is a coroutine that yields wait instructions; the player loop
// resumes it when the wait is over. A `RoutineHost` (every engine component has one) starts and
// stops routines; they stop when the host goes away.
//
//   Routine Blink(Ref<GameObject> target) {
//     co_yield WaitForSecondsRealtime(5);
//     co_yield nullptr;                  // the next frame
//     co_yield FadeOut();                // a nested routine, run to its end
//   }
//
// Yield instructions: nullptr (next frame), WaitForSeconds (scaled game time),
// WaitForSecondsRealtime, WaitUntil / WaitWhile, WaitForEndOfFrame, a nested Routine, the
// RoutineHandle of another routine (until it ends), an AsyncOperationPtr or a Task (until done).
// Every wait but a nested routine and the end of frame ends a frame or more later. Starting a
// routine runs it at once to its first yield. A routine that raises an error (in a step, a nested
// routine or a wait condition) is stopped and logged, unless its starter observes how it ended:
// then the observer is the one report. Threading: main thread.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/tasks/async_operation.h"
#include "host/tasks/scheduler.h"
#include "host/tasks/task.h"

namespace corvane::host::tasks {

struct WaitForSeconds {
  explicit WaitForSeconds(double s) : seconds(s) {}
  double seconds;
};
struct WaitForSecondsRealtime {
  explicit WaitForSecondsRealtime(double s) : seconds(s) {}
  double seconds;
};
struct WaitForEndOfFrame {};

class Routine;
class RoutineHandle;

// How a started routine ended: ran to its end, was stopped (by its host, or its host going away),
// or raised `error`.
enum class RoutineEnd { Finished, Stopped, Failed };
using RoutineObserver = std::function<void(RoutineEnd end, std::exception_ptr error)>;

namespace detail {
struct RoutinePromise;
using RoutineFrame = std::coroutine_handle<RoutinePromise>;

struct RoutineWait {
  enum class Kind { None, NextFrame, EndOfFrame, Until, Nested };
  Kind kind = Kind::None;
  std::int64_t frame = 0;  // the frame in which the wait began
  std::function<bool()> until;
  RoutineFrame nested;  // owned until the runner takes it
};

struct RoutineState;
}  // namespace detail

class [[nodiscard]] Routine {
 public:
  using promise_type = detail::RoutinePromise;

  Routine() = default;
  Routine(Routine&& other) noexcept : frame_(std::exchange(other.frame_, nullptr)) {}
  Routine& operator=(Routine&& other) noexcept;
  ~Routine();
  bool IsValid() const noexcept { return static_cast<bool>(frame_); }

 private:
  friend struct detail::RoutinePromise;
  friend class RoutineHost;
  explicit Routine(detail::RoutineFrame frame) : frame_(frame) {}
  detail::RoutineFrame Release() noexcept { return std::exchange(frame_, nullptr); }
  detail::RoutineFrame frame_;
};

// Names a started routine. Empty when the start failed.
class RoutineHandle {
 public:
  RoutineHandle() = default;
  // Started and neither ended nor stopped.
  bool IsRunning() const;
  bool IsValid() const noexcept { return valid_; }
  friend bool operator==(const RoutineHandle& a, const RoutineHandle& b) noexcept {
    return !a.state_.owner_before(b.state_) && !b.state_.owner_before(a.state_);
  }

 private:
  friend class RoutineHost;
  friend struct detail::RoutinePromise;
  explicit RoutineHandle(std::weak_ptr<detail::RoutineState> state)
      : state_(std::move(state)), valid_(true) {}
  std::weak_ptr<detail::RoutineState> state_;
  bool valid_ = false;
};

namespace detail {

struct RoutinePromise {
  RoutineWait wait;
  std::exception_ptr error;

  RoutinePromise() = default;
  RoutinePromise(const RoutinePromise&) = delete;
  ~RoutinePromise() {
    if (wait.nested) wait.nested.destroy();
  }
  Routine get_return_object() noexcept { return Routine(RoutineFrame::from_promise(*this)); }
  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void return_void() noexcept {}
  void unhandled_exception() noexcept { error = std::current_exception(); }

  std::suspend_always yield_value(std::nullptr_t);
  std::suspend_always yield_value(WaitForSeconds wait);
  std::suspend_always yield_value(WaitForSecondsRealtime wait);
  std::suspend_always yield_value(WaitForEndOfFrame);
  std::suspend_always yield_value(WaitUntil wait);
  std::suspend_always yield_value(Routine nested);
  std::suspend_always yield_value(RoutineHandle other);
  std::suspend_always yield_value(AsyncOperationPtr operation);
  template <typename T>
  std::suspend_always yield_value(Task<T> task) {
    return Until([task] { return !task.IsValid() || task.IsCompleted(); });
  }

 private:
  std::suspend_always Until(std::function<bool()> ready);
};

}  // namespace detail

class RoutineHost {
 public:
  RoutineHost() = default;
  RoutineHost(const RoutineHost&) = delete;
  RoutineHost& operator=(const RoutineHost&) = delete;
  ~RoutineHost() {
    while (!routines_.empty()) StopAll();  // also those an observer started while stopping
  }

  // Runs the routine to its first yield and keeps it going; `name` lets Stop(name) find it.
  // `on_end` is called once when the routine ends (already within Start when it ends in its first
  // step); an error it raises is logged. ArgumentNullException for an empty routine.
  RoutineHandle Start(Routine routine, std::string name = {}, RoutineObserver on_end = {});
  void Stop(const RoutineHandle& handle);
  // Stops every routine started under `name`.
  void Stop(std::string_view name);
  void StopAll();
  std::size_t RunningCount() const;

 private:
  void Prune();
  std::vector<std::shared_ptr<detail::RoutineState>> routines_;
};

// The player loop's routine steps.
class Routines {
 public:
  // Phase::Update resumes the routines whose wait is over; Phase::EndOfFrame those waiting for
  // the end of the frame.
  static void Run(Phase phase);
  static std::size_t RunningCount();
  // Stops every routine. Main thread, never from inside a routine.
  static void Reset();
};

}  // namespace corvane::host::tasks
