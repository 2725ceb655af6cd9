// The static entry of the update flow: the startup gate (the default flow, run at most once per
// process, whose verdict says whether the startup may continue), runs and plans over a context
// that the game supplies, and two process-wide events: every result that a coordinator
// publishes, and the end of every flow.
// Threading: the gate, the runs and the plans are main-thread only. Subscribing, unsubscribing
// and clearing the events are safe from any thread (the subscriber list is replaced whole under
// a lock); the events are raised on the main thread, outside the lock, to the subscribers
// present when the raise began. Verdicts always arrive on the main thread on a later frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "host/event.h"
#include "host/tasks/task.h"
#include "update/update_plan_session.h"
#include "update/update_records.h"
#include "update/update_registry.h"

namespace corvane::startup {
class IStartupHotUpdateAssemblyResolver;
}  // namespace corvane::startup

namespace corvane::update {

class UpdateFeatureRuntime;

// An event whose subscribers are called in subscription order.
template <class Arg>
class UpdateEvent {
 public:
  using Handler = std::function<void(const Arg&)>;

  host::EventToken Attach(Handler handler) {
    std::lock_guard lock(mutex_);
    auto next = entries_ ? std::make_shared<std::vector<Entry>>(*entries_)
                         : std::make_shared<std::vector<Entry>>();
    const host::EventToken token = ++last_token_;
    next->push_back({token, std::move(handler)});
    entries_ = std::move(next);
    return token;
  }
  // False when the token is not attached.
  bool Detach(host::EventToken token) {
    std::lock_guard lock(mutex_);
    if (!entries_) return false;
    auto next = std::make_shared<std::vector<Entry>>(*entries_);
    if (std::erase_if(*next, [token](const Entry& e) { return e.token == token; }) == 0)
      return false;
    entries_ = std::move(next);
    return true;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.reset();
  }
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return entries_ ? entries_->size() : 0;
  }

 private:
  friend class UpdateFeatureRuntime;
  struct Entry {
    host::EventToken token;
    Handler handler;
  };

  // Calls each subscriber of the moment; the error of one goes to `on_error` and the next one
  // is called.
  template <class OnError>
  void Invoke(const Arg& arg, OnError&& on_error) const {
    std::shared_ptr<const std::vector<Entry>> snapshot;
    {
      std::lock_guard lock(mutex_);
      snapshot = entries_;
    }
    if (!snapshot) return;
    for (const Entry& entry : *snapshot) {
      if (!entry.handler) continue;
      try {
        entry.handler(arg);
      } catch (...) {
        on_error(std::current_exception());
      }
    }
  }

  mutable std::mutex mutex_;
  std::shared_ptr<const std::vector<Entry>> entries_;  // guarded by mutex_; never changed in place
  host::EventToken last_token_ = 0;                    // guarded by mutex_
};

class UpdateFeatureRuntime {
 public:
  using StartupCompletion = std::function<void(bool can_continue_startup)>;

  UpdateFeatureRuntime() = delete;

  // Every result a coordinator publishes, after its restart flag was settled.
  static UpdateEvent<UpdateResultPtr>& ResultPublished();
  // The end of every flow, with its verdict.
  static UpdateEvent<UpdateFlowCompletedInfo>& FlowCompleted();
  // Removes every subscriber of both events (the session hook does at each startup).
  static void ResetSessionSubscriptions();

  // Starts the default flow unless it has started: once the remote configuration is there, a
  // flow over the shell's context with the plug-ins of every loaded assembly.
  static void Begin();
  // Like Begin, and hands the default flow's verdict to `complete` on a later frame: every
  // caller, before or after the flow ended, gets the same one. A flow that failed (the remote
  // configuration among others) gives false. With a caller waiting when the remote
  // configuration arrives, the flow stops at the first result that forbids continuing.
  static void BeginForStartup(StartupCompletion complete);

  // A flow over `context` with the plug-ins of every loaded assembly, stopping at the first
  // result that forbids continuing; completes with its verdict, false for a null context or a
  // failure. Keeps nothing and leaves the gate alone.
  static host::tasks::Task<bool> RunWithContextAsync(UpdateContextPtr context);
  // The same with the plug-ins of the resolver's snapshot (a null resolver: none).
  static host::tasks::Task<bool> RunWithContextAsync(
      UpdateContextPtr context,
      const startup::IStartupHotUpdateAssemblyResolver* assembly_resolver);
  // The plan of `scope` over `context` with the resolver's plug-ins, built now (the stages'
  // OnPlanBuilt runs now); a failed session for a null context or a failure.
  static host::tasks::Task<std::shared_ptr<const UpdatePlanSession>> PreparePlanWithContextAsync(
      UpdateContextPtr context, const startup::IStartupHotUpdateAssemblyResolver* assembly_resolver,
      UpdatePlanScope scope);
  // Runs a prepared plan of app and native tasks: its verdict, true at once for an empty
  // session, false at once for a null or failed session or one holding another kind of task.
  // An error of the flow itself reaches the caller.
  static host::tasks::Task<bool> ExecutePreparedPlanAsync(
      std::shared_ptr<const UpdatePlanSession> session);

  // The gate as in a new process; a flow still running from before is ignored. Subscribers
  // stay.
  static void ResetForTest();

 private:
  friend class UpdateCoordinator;

  // A failing subscriber is logged and the next one is called.
  static void PublishResult(const UpdateResultPtr& result);
  static void PublishFlowCompleted(const UpdateContextPtr& context, bool can_continue_startup);

  static void BeginInternal(StartupCompletion complete);
  static host::tasks::Task<void> RunDefaultFlowAsync(std::uint64_t generation);
  static void CompleteStartup(std::uint64_t generation, bool can_continue_startup);
  static host::tasks::Task<bool> RunWithRegistry(UpdateContextPtr context,
                                                 const std::function<void(UpdateRegistry&)>& scan);
};

}  // namespace corvane::update
