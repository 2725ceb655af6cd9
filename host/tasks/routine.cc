/*
 * Runs coroutines step by step on the main thread. RoutineHost::Start takes a routine's frame,
 * runs its first step at once and lists its state both with the host and in a process-wide active
 * list. Each yield records a wait in the promise; Routines::Run, called once per phase, resumes
 * the states whose wait is over. Nested routines share their parent's state as a stack of frames,
 * of which the top one runs. However a routine finishes, fails or is stopped, End destroys its
 * frames and tells its observer.
 */
#include "host/tasks/routine.h"

#include <algorithm>
#include <utility>

#include "host/errors.h"
#include "host/log/log.h"
#include "host/tasks/clock.h"

namespace corvane::host::tasks {

namespace detail {

struct RoutineState {
  std::vector<RoutineFrame> stack;  // the started routine at the bottom, nested ones above
  std::string name;
  RoutineObserver on_end;
  // True while Advance is resuming a frame. A running coroutine must not be destroyed, so a stop
  // at that time only sets finished.
  bool running = false;
  bool finished = false;  // ended, or asked to stop while running

  ~RoutineState() { DestroyFrames(); }
  void DestroyFrames() noexcept {
    // The stack is emptied first, so destructors run by a dying frame find no frames left in the
    // state. Frames go from the top down, so a nested routine is gone before the parent that
    // yielded it.
    auto frames = std::move(stack);
    stack.clear();
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) it->destroy();
  }
};

}  // namespace detail

namespace {

using detail::RoutineState;
using detail::RoutineWait;
using Kind = RoutineWait::Kind;

std::vector<std::shared_ptr<RoutineState>>& Active() {
  static auto& active = *new std::vector<std::shared_ptr<RoutineState>>;
  return active;
}

// Tears the routine down and reports how it ended: to its observer, or a failure to the log.
void End(RoutineState& state, RoutineEnd end, std::exception_ptr error = nullptr) {
  state.finished = true;
  state.DestroyFrames();
  // Taking the observer out before the call means it is told at most once, and what it captured is
  // released when End returns.
  RoutineObserver observer = std::exchange(state.on_end, nullptr);
  if (!observer) {
    if (error) log::Exception(error);
    return;
  }
  try {
    observer(end, error);
  } catch (...) {
    log::Exception(std::current_exception());
  }
}

// Stops the routine; one stopped from inside ends when it next yields.
void Finish(RoutineState& state) {
  if (state.finished) return;
  state.finished = true;
  // When the routine is running, Advance sees the flag once resume returns and calls End itself.
  if (!state.running) End(state, RoutineEnd::Stopped);
}

// Runs the routine until it waits, ends, fails or is stopped.
void Advance(RoutineState& state) {
  state.running = true;
  std::exception_ptr error;
  while (!state.stack.empty() && !state.finished) {
    detail::RoutineFrame frame = state.stack.back();
    frame.resume();
    detail::RoutinePromise& promise = frame.promise();
    // An error in a nested routine ends the whole stack; the parent is not resumed and cannot
    // catch it.
    if ((error = promise.error)) break;
    // Tested before done(), so a routine that stops itself and then returns is reported as
    // Stopped, not Finished.
    if (state.finished) break;  // stopped from inside
    if (frame.done()) {
      // The frame leaves the stack before it is destroyed, so DestroyFrames cannot destroy it a
      // second time.
      state.stack.pop_back();
      frame.destroy();
      continue;  // the parent goes on in this step
    }
    if (promise.wait.kind == Kind::Nested) {
      promise.wait.kind = Kind::None;
      // The frame passes from the promise to the stack, and the cleared pointer leaves it a single
      // owner.
      state.stack.push_back(std::exchange(promise.wait.nested, nullptr));
      continue;  // the nested routine's first step runs now
    }
    break;
  }
  state.running = false;
  if (error) {
    End(state, RoutineEnd::Failed, error);
  } else if (state.finished) {
    End(state, RoutineEnd::Stopped);
  } else if (state.stack.empty()) {
    End(state, RoutineEnd::Finished);
  }
}

// Needs a non-empty stack, which Run checks. A wait recorded in frame 5 for the next frame is due
// at Update from frame 6 on, and a condition is not evaluated before then. End-of-frame waits have
// no frame test, so one made during Update is due in the same frame.
bool Due(RoutineState& state, Phase phase, std::int64_t frame) {
  const RoutineWait& wait = state.stack.back().promise().wait;
  switch (wait.kind) {
    case Kind::NextFrame:
      return phase == Phase::Update && frame > wait.frame;
    case Kind::EndOfFrame:
      return phase == Phase::EndOfFrame;
    case Kind::Until:
      return phase == Phase::Update && frame > wait.frame && wait.until();
    case Kind::None:
    case Kind::Nested:
      return false;
  }
  return false;
}

}  // namespace

Routine& Routine::operator=(Routine&& other) noexcept {
  if (this != &other) {
    if (frame_) frame_.destroy();
    frame_ = std::exchange(other.frame_, nullptr);
  }
  return *this;
}

Routine::~Routine() {
  if (frame_) frame_.destroy();
}

bool RoutineHandle::IsRunning() const {
  auto state = state_.lock();
  // An expired or empty handle counts as not running, and so does a routine that was asked to stop
  // but has not yet yielded.
  return state && !state->finished;
}

namespace detail {

std::suspend_always RoutinePromise::yield_value(std::nullptr_t) {
  wait = {};
  wait.kind = Kind::NextFrame;
  wait.frame = Clock::FrameCount();
  return {};
}

std::suspend_always RoutinePromise::Until(std::function<bool()> ready) {
  wait = {};
  wait.kind = Kind::Until;
  wait.frame = Clock::FrameCount();
  wait.until = std::move(ready);
  return {};
}

std::suspend_always RoutinePromise::yield_value(WaitForSeconds w) {
  // The time counts from the yield. Even a wait of 0 seconds lasts until the next frame's Update.
  return Until(ScaledTimeReached(w.seconds));
}

std::suspend_always RoutinePromise::yield_value(WaitForSecondsRealtime w) {
  return Until(RealTimeReached(w.seconds));
}

std::suspend_always RoutinePromise::yield_value(WaitForEndOfFrame) {
  wait = {};
  wait.kind = Kind::EndOfFrame;
  wait.frame = Clock::FrameCount();
  return {};
}

std::suspend_always RoutinePromise::yield_value(WaitUntil w) { return Until(w.predicate()); }

std::suspend_always RoutinePromise::yield_value(Routine nested) {
  wait = {};
  // An invalid nested routine acts like a plain yield and waits one frame.
  if (!nested.IsValid()) return yield_value(nullptr);
  wait.kind = Kind::Nested;
  wait.nested = nested.Release();
  return {};
}

std::suspend_always RoutinePromise::yield_value(RoutineHandle other) {
  // The handle does not keep the other routine alive; once its state is gone, the wait is over.
  return Until([other] { return !other.IsRunning(); });
}

std::suspend_always RoutinePromise::yield_value(AsyncOperationPtr operation) {
  // A null operation counts as done. The captured pointer keeps a real one alive while the routine
  // waits.
  return Until([operation] { return !operation || operation->IsDone(); });
}

}  // namespace detail

RoutineHandle RoutineHost::Start(Routine routine, std::string name, RoutineObserver on_end) {
  if (!routine.IsValid()) throw ArgumentNullException("routine");
  Prune();
  auto state = std::make_shared<RoutineState>();
  state->stack.push_back(routine.Release());
  state->name = std::move(name);
  state->on_end = std::move(on_end);
  // Both lists hold the state before its first step, because that step may already stop routines
  // or start others. The routine may have ended by the time the handle is returned.
  routines_.push_back(state);
  Active().push_back(state);
  RoutineHandle handle{std::weak_ptr<RoutineState>(state)};
  Advance(*state);
  return handle;
}

void RoutineHost::Stop(const RoutineHandle& handle) {
  auto state = handle.state_.lock();
  if (!state) return;
  auto it = std::find(routines_.begin(), routines_.end(), state);
  if (it == routines_.end()) return;  // another host's routine
  Finish(*state);
  Prune();
}

void RoutineHost::Stop(std::string_view name) {
  // Works on a copy, since an observer called by Finish may start or stop routines on this host
  // and change routines_ during the loop.
  auto matching = routines_;
  for (auto& state : matching)
    if (state->name == name) Finish(*state);
  Prune();
}

void RoutineHost::StopAll() {
  // Moving the list out first means routines that observers start meanwhile join a fresh list and
  // are not stopped.
  auto all = std::move(routines_);
  routines_.clear();
  for (auto& state : all) Finish(*state);
}

std::size_t RoutineHost::RunningCount() const {
  return std::count_if(routines_.begin(), routines_.end(),
                       [](const auto& state) { return !state->finished; });
}

void RoutineHost::Prune() {
  std::erase_if(routines_, [](const auto& state) { return state->finished; });
}

void Routines::Run(Phase phase) {
  auto& active = Active();
  if (active.empty()) return;
  const std::int64_t frame = Clock::FrameCount();
  // Advance may add to the active list, which would invalidate iterators. The copy also keeps each
  // state alive during its step, and routines started now wait for a later Run.
  const auto snapshot = active;
  for (const auto& state : snapshot) {
    // An earlier routine in this pass may have stopped this one, and running is set when Run is
    // called from inside a routine's own step.
    if (state->finished || state->running || state->stack.empty()) continue;
    bool due;
    try {
      // Evaluating the wait can run a caller's condition; if that throws, this routine fails and
      // the rest still get their turn.
      due = Due(*state, phase, frame);
    } catch (...) {
      End(*state, RoutineEnd::Failed, std::current_exception());
      continue;
    }
    if (due) Advance(*state);
  }
  // Stopped routines stay listed here, finished and skipped, until this sweep.
  std::erase_if(active, [](const auto& state) { return state->finished; });
}

std::size_t Routines::RunningCount() {
  const auto& active = Active();
  return std::count_if(active.begin(), active.end(),
                       [](const auto& state) { return !state->finished; });
}

void Routines::Reset() {
  // Taken out first, as in StopAll: what observers start during the loop lands in the emptied list
  // and survives the reset.
  auto all = std::move(Active());
  Active().clear();
  for (auto& state : all) Finish(*state);
}

}  // namespace corvane::host::tasks
