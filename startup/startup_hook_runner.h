// Runs the registered startup hooks of one request type, one after another, and then the startup
// continuation, exactly once. A hook may hold the run (Handled) and continue it later through a
// callback it keeps; the run's state lives as long as such a callback does.
// Threading: main thread only; no locks.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "host/errors.h"
#include "startup/startup_hook.h"
#include "startup/startup_hook_registry.h"

namespace corvane::startup {

class StartupHookRunner {
 public:
  // Runs the hooks of T registered now for `request`, then calls `continue_startup` once when
  // the hooks let the startup go on: at once, before returning, when there is no hook.
  // ArgumentNullException ("continueStartup") for an empty continuation, before any hook runs.
  template <typename T>
  static void Run(T request, std::function<void()> continue_startup);

 private:
  template <typename T>
  class Runner;

  static void LogHookFailed(const std::type_info& hook, const std::exception_ptr& error);
  static void LogHookBlocked(const std::type_info& hook, std::string_view reason);
};

// The state of one run, owned by the callbacks it hands to hooks (and by the stack while a call
// is in progress). It lets go of each hook as the hook is called and of everything once
// completed, so a hook keeping a callback never forms a cycle with the run.
template <typename T>
class StartupHookRunner::Runner : public std::enable_shared_from_this<Runner<T>> {
 public:
  Runner(StartupHookRegistry::HookList<T> hooks, T request, std::function<void()> continuation)
      : hooks_(std::move(hooks)),
        request_(std::move(request)),
        continue_startup_(std::move(continuation)) {}

  void ContinueNext() {
    // A Continue decision goes on to the next hook in this same call.
    while (!completed_) {
      if (index_ >= hooks_.size()) {
        ContinueStartup();
        return;
      }
      std::shared_ptr<IStartupHook<T>> hook = std::move(hooks_[index_++]);
      auto self = this->shared_from_this();
      StartupHookContext<T> context([self] { self->ContinueNext(); },
                                    [self] { self->ContinueStartup(); }, request_);
      const IStartupHook<T>& called = *hook;
      try {
        hook->BeforeStartup(context);
      } catch (...) {
        LogHookFailed(typeid(called), std::current_exception());
        ContinueStartup();
        return;
      }
      switch (context.Decision) {
        case StartupHookDecision::Handled:
          return;
        case StartupHookDecision::Blocked:
          LogHookBlocked(typeid(called), context.Reason);
          ContinueStartup();
          return;
        default:
          if (context.StopNextHooks) {
            ContinueStartup();
            return;
          }
      }
    }
  }

  void ContinueStartup() {
    if (completed_) return;
    // Set first: a second call, also one from inside the continuation, does nothing.
    completed_ = true;
    hooks_.clear();
    std::function<void()> continuation = std::exchange(continue_startup_, nullptr);
    continuation();
  }

 private:
  StartupHookRegistry::HookList<T> hooks_;
  T request_;
  std::function<void()> continue_startup_;
  std::size_t index_ = 0;
  bool completed_ = false;
};

template <typename T>
void StartupHookRunner::Run(T request, std::function<void()> continue_startup) {
  if (!continue_startup) throw host::ArgumentNullException("continueStartup");
  StartupHookRegistry::HookList<T> hooks = StartupHookRegistry::GetSnapshot<T>();
  if (hooks.empty()) {
    continue_startup();
    return;
  }
  std::make_shared<Runner<T>>(std::move(hooks), std::move(request), std::move(continue_startup))
      ->ContinueNext();
}

}  // namespace corvane::startup
