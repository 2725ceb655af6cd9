// Operation handles of the asset system. An operation loads something (an asset, a bundle, the
// initialisation's locator) and completes once, as succeeded or failed, with a result and an
// error. Operations count references: whoever receives a handle owns one reference and gives it
// back with Release (through the resource manager or the facade). The system holds an operation
// while its count is above zero, so it completes and calls back even when nobody keeps a handle;
// handles are views and dropping one releases nothing (a reference never given back is the
// caller's leak). The last Release destroys the operation, which releases what it loaded, and
// every handle to it becomes invalid.
//
//   auto handle = Assets::LoadAssetAsync<TextAsset>("Config/Main");
//   handle.Completed([](const AsyncOperationHandle<>& h) { ... });  // at once when done
//   auto text = co_await handle;          // in a task: the result, or null when it failed
//   co_yield handle;                      // in a routine: until done
//   Assets::Release(handle);
//
// `AsyncOperationHandle<>` is the untyped handle; `AsyncOperationHandle<T>` reads the result as
// T (a shared pointer or a Ref). Using an invalid handle (other than IsValid, comparison and
// Release) raises InvalidOperationException.
// Threading: main thread.
#pragma once

#include <any>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "host/errors.h"
#include "host/tasks/async_operation.h"
#include "host/tasks/task.h"

namespace corvane::host::assets {

enum class AsyncOperationStatus { None, Succeeded, Failed };
// "None", "Succeeded", "Failed".
const char* AsyncOperationStatusName(AsyncOperationStatus status) noexcept;

template <class T = void>
class AsyncOperationHandle;
using HandleCallback = std::function<void(const AsyncOperationHandle<>&)>;

namespace detail {

// The state behind the handles. Made by the resource manager; providers reach it through their
// ProvideHandle.
class Operation : public std::enable_shared_from_this<Operation> {
  struct Key {
    explicit Key() = default;
  };

 public:
  // A new operation with one reference, held until that count drops to zero. `result_type` is
  // the type the result must hold; void for any.
  static std::shared_ptr<Operation> Create(std::string debug_name, std::type_index result_type);
  // Lets go of every operation still held, without running its destruction, for test resets.
  static void ForgetHeldForTest();

  Operation(Key, std::string debug_name, std::type_index result_type);
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  ~Operation();

  std::uint32_t version() const noexcept { return version_; }
  bool destroyed() const noexcept { return destroyed_; }
  bool IsDone() const noexcept { return status_ != AsyncOperationStatus::None; }
  AsyncOperationStatus status() const noexcept { return status_; }
  const std::any& result() const noexcept { return result_; }
  const std::exception_ptr& error() const noexcept { return error_; }
  std::type_index result_type() const noexcept { return result_type_; }
  const std::string& debug_name() const noexcept { return debug_name_; }
  int reference_count() const noexcept { return reference_count_; }
  float PercentComplete() const;
  // Whether `result` may complete the operation successfully (empty, or of the result type).
  bool Accepts(const std::any& result) const noexcept {
    return !result.has_value() || result_type_ == typeid(void) || result.type() == result_type_;
  }

  // Completes once: false when already completed or destroyed. A successful result must hold
  // the result type (otherwise the operation fails with InvalidCastException). A failure with an
  // error goes to the resource manager's exception handler unless `report` is false (operations
  // that pass on a failure already reported).
  bool Complete(std::any result, bool success, std::exception_ptr error, bool report = true);

  void AddCompleted(HandleCallback callback);
  void AddDestroyed(HandleCallback callback);
  void SetProgress(std::function<float()> progress) { progress_ = std::move(progress); }
  // The synchronous wait of whoever completes the operation: true once it completed it.
  void SetWaitForCompletion(std::function<bool()> wait) { wait_ = std::move(wait); }
  // Operations this one waits for (their waits run first, their progress counts).
  void AddDependency(const AsyncOperationHandle<>& dependency);
  const std::vector<AsyncOperationHandle<>>& dependencies() const noexcept { return dependencies_; }
  // Runs once when the operation is destroyed: releases what it holds.
  void SetOnDestroy(std::function<void()> on_destroy) { on_destroy_ = std::move(on_destroy); }

  // The synchronous wait: asks the waits of the operation and of what it waits for, and runs
  // the work workers posted to the main thread, until it is done, nothing can finish it without
  // frames, or the bound passes. True once done.
  bool WaitForCompletion();
  // Bounds every synchronous wait; zero or less restores the default (30 seconds).
  static void SetWaitTimeoutForTest(std::chrono::milliseconds timeout);
  void Acquire();
  void Release();
  // Gives one reference back once done: after the completion callbacks, before awaiters resume.
  void ReleaseWhenDone();

  tasks::Task<void> DoneTask() const noexcept { return done_.task(); }
  tasks::AsyncOperationPtr EngineOperation();

 private:
  void SignalDone();
  // One round of the wait over this operation and what it waits for: whether any wait answered
  // "not yet" (and so wants to be asked again).
  bool StepWait();

  std::string debug_name_;
  std::type_index result_type_;
  std::uint32_t version_ = 0;
  int reference_count_ = 1;
  bool destroying_ = false;
  bool destroyed_ = false;
  bool release_when_done_ = false;
  AsyncOperationStatus status_ = AsyncOperationStatus::None;
  std::any result_;
  std::exception_ptr error_;
  std::vector<HandleCallback> completed_;
  std::vector<HandleCallback> destroyed_callbacks_;
  std::function<float()> progress_;
  std::function<bool()> wait_;
  std::function<void()> on_destroy_;
  std::vector<AsyncOperationHandle<>> dependencies_;
  tasks::TaskCompletionSource<void> done_;
  tasks::AsyncOperationPtr engine_operation_;
};

[[noreturn]] void ThrowInvalidHandle();
[[noreturn]] void ThrowHandleCast(const std::type_index& held, const std::type_index& wanted);

}  // namespace detail

template <>
class AsyncOperationHandle<void> {
 public:
  AsyncOperationHandle() = default;
  AsyncOperationHandle(std::shared_ptr<detail::Operation> op) noexcept  // NOLINT: a view
      : op_(std::move(op)), version_(op_ ? op_->version() : 0) {}

  bool IsValid() const noexcept { return op_ && !op_->destroyed() && op_->version() == version_; }
  bool IsDone() const { return Op().IsDone(); }
  AsyncOperationStatus Status() const { return Op().status(); }
  // The error of a failed operation; null when it carries none.
  std::exception_ptr OperationException() const { return Op().error(); }
  // 0 to 1; 1 once done.
  float PercentComplete() const { return Op().PercentComplete(); }
  const std::string& DebugName() const { return Op().debug_name(); }
  int ReferenceCount() const { return Op().reference_count(); }
  const std::any& Result() const { return Op().result(); }

  // Calls `callback` once the operation is done, at once when it already is.
  void Completed(HandleCallback callback) const { Op().AddCompleted(std::move(callback)); }
  // Calls `callback` when the last reference is released, while the handle is still valid.
  void Destroyed(HandleCallback callback) const { Op().AddDestroyed(std::move(callback)); }
  // Completes the operation synchronously: drives its waits and those of what it waits for, and
  // runs work posted to the main thread (a download's end) meanwhile, for at most 30 seconds.
  // True once done; false when it cannot finish without frames (it then goes on as before).
  bool WaitForCompletion() const { return Op().WaitForCompletion(); }

  // The same operation, read as T. InvalidCastException when it was made for another type.
  template <class T>
  AsyncOperationHandle<T> Convert() const;

  // Completes when the operation is done or destroyed; never faults.
  tasks::Task<void> Task() const { return Op().DoneTask(); }
  // Yieldable in routines: done with the operation.
  operator tasks::AsyncOperationPtr() const { return Op().EngineOperation(); }  // NOLINT
  tasks::TaskAwaiter<void> operator co_await() const { return Task().operator co_await(); }

  friend bool operator==(const AsyncOperationHandle& a, const AsyncOperationHandle& b) noexcept {
    return a.op_ == b.op_ && a.version_ == b.version_;
  }

  // The operation itself, for the resource manager and providers.
  const std::shared_ptr<detail::Operation>& InternalOp() const noexcept { return op_; }

 protected:
  detail::Operation& Op() const {
    if (!IsValid()) detail::ThrowInvalidHandle();
    return *op_;
  }

 private:
  std::shared_ptr<detail::Operation> op_;
  std::uint32_t version_ = 0;
};

template <class T>
class AsyncOperationHandle : public AsyncOperationHandle<void> {
 public:
  AsyncOperationHandle() = default;
  explicit AsyncOperationHandle(std::shared_ptr<detail::Operation> op) noexcept
      : AsyncOperationHandle<void>(std::move(op)) {}

  // The result; a default T (null) when there is none.
  T Result() const {
    const T* value = std::any_cast<T>(&AsyncOperationHandle<void>::Result());
    return value ? *value : T{};
  }

  // Resumes once done (or destroyed) with the result, or a default T; never raises a failure.
  auto operator co_await() const {
    struct Awaiter {
      AsyncOperationHandle handle;
      tasks::TaskAwaiter<void> inner;
      bool await_ready() { return inner.await_ready(); }
      bool await_suspend(std::coroutine_handle<> h) { return inner.await_suspend(h); }
      T await_resume() {
        inner.await_resume();
        return handle.IsValid() ? handle.Result() : T{};
      }
    };
    return Awaiter{*this, Task().operator co_await()};
  }
};

template <class T>
AsyncOperationHandle<T> AsyncOperationHandle<void>::Convert() const {
  const auto& op = Op();
  if (op.result_type() != typeid(void) && op.result_type() != typeid(T))
    detail::ThrowHandleCast(op.result_type(), typeid(T));
  return AsyncOperationHandle<T>(op_);
}

}  // namespace corvane::host::assets
