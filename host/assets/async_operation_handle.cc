/*
 * Carries an asset operation from creation through completion to destruction, on the main thread.
 * Create puts it in a static set that keeps it alive without any handle; Release takes it out when
 * the count reaches zero. Complete stores the outcome once, then runs the callbacks and wakes the
 * waiters, while Release tears the state down and also wakes waiters if the operation never
 * completed. WaitForCompletion pushes an operation on inside the current frame by stepping its
 * dependencies and running posted work.
 */
#include "host/assets/async_operation_handle.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include "host/assets/resource_manager.h"
#include "host/code/type_name.h"
#include "host/log/log.h"
#include "host/main_thread.h"
#include "host/tasks/scheduler.h"

namespace corvane::host::assets {

const char* AsyncOperationStatusName(AsyncOperationStatus status) noexcept {
  switch (status) {
    case AsyncOperationStatus::None:
      return "None";
    case AsyncOperationStatus::Succeeded:
      return "Succeeded";
    case AsyncOperationStatus::Failed:
      return "Failed";
  }
  // Reached only by a value outside the enumeration, such as one made by a cast.
  return "?";
}

namespace detail {

namespace {

// A callback's failure must not stop the others or the completion itself.
void InvokeGuarded(const HandleCallback& callback, const AsyncOperationHandle<>& handle) {
  try {
    callback(handle);
  } catch (...) {
    log::Exception(std::current_exception());
  }
}

// A synchronous wait blocks the frame; past this bound it gives up (the operation goes on
// asynchronously) rather than hang on a transfer or a wait callback that never ends.
constexpr std::chrono::milliseconds kDefaultWaitTimeout = std::chrono::seconds(30);
// How soon a wait callback that answered "not yet" is asked again while nothing is posted.
constexpr std::chrono::milliseconds kWaitPollInterval{2};

std::chrono::milliseconds& WaitTimeout() {
  static std::chrono::milliseconds timeout = kDefaultWaitTimeout;
  return timeout;
}

// Operations whose reference count is above zero.
std::unordered_set<std::shared_ptr<Operation>>& Held() {
  // Allocated once and never deleted, so the set is not torn down at process exit while other
  // static objects may still use it.
  static auto& held = *new std::unordered_set<std::shared_ptr<Operation>>;
  return held;
}

}  // namespace

void ThrowInvalidHandle() {
  throw InvalidOperationException("Attempting to use an invalid operation handle.");
}

void ThrowHandleCast(const std::type_index& held, const std::type_index& wanted) {
  throw InvalidCastException("Unable to convert an operation handle of " +
                             code::Demangle(held.name()) + " to one of " +
                             code::Demangle(wanted.name()) + ".");
}

std::shared_ptr<Operation> Operation::Create(std::string debug_name, std::type_index result_type) {
  CheckMainThread("creating an asset operation");
  auto op = std::make_shared<Operation>(Key(), std::move(debug_name), result_type);
  Held().insert(op);
  return op;
}

void Operation::ForgetHeldForTest() {
  // Moved out first: an operation going away may drop the last view of another.
  auto held = std::exchange(Held(), {});
}

Operation::Operation(Key, std::string debug_name, std::type_index result_type)
    : debug_name_(std::move(debug_name)), result_type_(result_type) {}

Operation::~Operation() = default;

// A finished operation counts as 1, even a failed one. Otherwise its own progress callback
// decides, and without one the mean of the dependencies. A dependency whose handle is no longer
// valid counts as 1: with one at 0.5 and one released, the result is (0.5 + 1) / 2 = 0.75.
float Operation::PercentComplete() const {
  if (IsDone()) return 1.0f;
  if (progress_) return std::clamp(progress_(), 0.0f, 1.0f);
  if (dependencies_.empty()) return 0.0f;
  float sum = 0;
  for (const auto& dependency : dependencies_)
    sum += dependency.IsValid() ? dependency.PercentComplete() : 1.0f;
  return sum / static_cast<float>(dependencies_.size());
}

// Returns false and changes nothing if the operation is already done or destroyed, so the first
// outcome stands and a late result from a provider is dropped.
bool Operation::Complete(std::any result, bool success, std::exception_ptr error, bool report) {
  CheckMainThread("completing an asset operation");
  if (IsDone() || destroyed_) return false;
  // A result of the wrong type turns a success into a failure, and it is reported even if the
  // caller asked for no report.
  if (success && !Accepts(result)) {
    error = std::make_exception_ptr(InvalidCastException(
        "The provider of " + debug_name_ + " returned " + code::Demangle(result.type().name()) +
        " where " + code::Demangle(result_type_.name()) + " was requested."));
    result.reset();
    success = false;
    report = true;
  }
  auto self = shared_from_this();  // a callback may release the last reference
  // The outcome is stored before anything is called, so the handler and the callbacks see a
  // finished operation.
  status_ = success ? AsyncOperationStatus::Succeeded : AsyncOperationStatus::Failed;
  result_ = std::move(result);
  error_ = std::move(error);
  const AsyncOperationHandle<> handle(self);
  if (!success && error_ && report) {
    if (const auto& handler = ResourceManager::ExceptionHandler()) {
      try {
        handler(handle, error_);
      } catch (...) {
        log::Exception(std::current_exception());
      }
    }
  }
  // Moved out before the loop: a callback added meanwhile finds the operation done and runs at
  // once, so the list being walked does not change.
  auto callbacks = std::exchange(completed_, {});
  for (const auto& callback : callbacks) InvokeGuarded(callback, handle);
  // A callback may already have released the last reference, and a further Release would throw.
  if (release_when_done_ && !destroyed_) Release();
  SignalDone();
  return true;
}

void Operation::ReleaseWhenDone() {
  if (IsDone()) {
    if (!destroyed_) Release();
    return;
  }
  release_when_done_ = true;
}

// Can run twice for one operation, for example when a callback in Complete releases it. The second
// call has no effect, as TrySetResult tolerates it and the engine operation is checked first.
void Operation::SignalDone() {
  done_.TrySetResult();
  if (engine_operation_ && !engine_operation_->IsDone()) engine_operation_->Complete();
}

void Operation::AddCompleted(HandleCallback callback) {
  if (!callback) return;
  // After completion the callback runs inside this call and is not stored, so a caller must be
  // ready for it before AddCompleted returns.
  if (IsDone()) {
    InvokeGuarded(callback, AsyncOperationHandle<>(shared_from_this()));
    return;
  }
  completed_.push_back(std::move(callback));
}

void Operation::AddDestroyed(HandleCallback callback) {
  if (callback) destroyed_callbacks_.push_back(std::move(callback));
}

void Operation::AddDependency(const AsyncOperationHandle<>& dependency) {
  dependencies_.push_back(dependency);
}

// Steps the dependencies first and then the operation's own wait callback, once each. True means
// that something is still pending and wants to be asked again.
bool Operation::StepWait() {
  if (IsDone() || destroyed_) return false;
  bool pending = false;
  // A copy: completions during the waits may change the list (a chain adds its inner operation).
  const std::vector<AsyncOperationHandle<>> dependencies = dependencies_;
  for (const auto& dependency : dependencies) {
    if (IsDone() || destroyed_) return false;
    if (dependency.IsValid() && !dependency.IsDone())
      pending |= dependency.InternalOp()->StepWait();
  }
  if (IsDone() || destroyed_) return false;
  // Called through a copy, because the callback may lead to Release, which clears wait_ while it
  // is running. A callback that throws is logged and does not count as pending.
  if (auto wait = wait_) {
    try {
      pending |= !wait();
    } catch (...) {
      log::Exception(std::current_exception());
    }
  }
  return pending && !IsDone() && !destroyed_;
}

bool Operation::WaitForCompletion() {
  CheckMainThread("waiting for an asset operation");
  auto self = shared_from_this();
  const auto deadline = std::chrono::steady_clock::now() + WaitTimeout();
  while (!IsDone() && !destroyed_) {
    const bool pending = StepWait();
    if (IsDone() || destroyed_) break;
    // Workers hand their results (a finished download) to the main thread as posted work.
    const bool ran = tasks::Scheduler::RunPosted() > 0;
    if (IsDone() || destroyed_) break;
    // Nothing asked to be asked again and nothing arrived: only frames can finish it.
    if (!pending && !ran) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Sleeps until work is posted, but for 2 ms at most and never past the deadline: with 1 ms
    // left it waits 1 ms.
    if (!ran) tasks::Scheduler::WaitForPosted(std::min(deadline, now + kWaitPollInterval));
  }
  // False is a normal answer, after a timeout or when only later frames can finish the operation.
  return IsDone();
}

void Operation::SetWaitTimeoutForTest(std::chrono::milliseconds timeout) {
  WaitTimeout() = timeout.count() > 0 ? timeout : kDefaultWaitTimeout;
}

void Operation::Acquire() {
  CheckMainThread("acquiring an asset operation");
  // Once destruction has begun the count cannot be raised again, so a destroyed callback cannot
  // revive the operation.
  if (destroying_) ThrowInvalidHandle();
  ++reference_count_;
}

void Operation::Release() {
  CheckMainThread("releasing an asset operation");
  if (destroying_) ThrowInvalidHandle();
  if (--reference_count_ > 0) return;
  auto self = shared_from_this();
  // Set before the callbacks, so an Acquire or Release made from one of them throws instead of
  // starting a second destruction.
  destroying_ = true;
  const AsyncOperationHandle<> handle(self);
  auto callbacks = std::exchange(destroyed_callbacks_, {});
  for (const auto& callback : callbacks) InvokeGuarded(callback, handle);
  // Marked only after the destroyed callbacks, which still find the result in place. The version
  // changes with it, so handles given out earlier stop being valid.
  destroyed_ = true;
  ++version_;
  completed_.clear();
  // Runs before the result and the dependencies are cleared, so the cleanup happens while they
  // still exist.
  auto on_destroy = std::exchange(on_destroy_, {});
  if (on_destroy) {
    try {
      on_destroy();
    } catch (...) {
      log::Exception(std::current_exception());
    }
  }
  result_.reset();
  progress_ = {};
  wait_ = {};
  dependencies_.clear();
  SignalDone();
  // Erased last. The local `self` keeps the operation alive until this method returns.
  Held().erase(self);
}

tasks::AsyncOperationPtr Operation::EngineOperation() {
  if (!engine_operation_) {
    engine_operation_ = std::make_shared<tasks::AsyncOperation>();
    // SignalDone has already run for a finished operation and will not come back for an object
    // created now, so it is completed here.
    if (IsDone()) engine_operation_->Complete();
  }
  return engine_operation_;
}

}  // namespace detail

}  // namespace corvane::host::assets
