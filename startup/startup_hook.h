// The startup hook contract: a hook runs before the startup goes on and decides, through the
// context it is handed, whether the next hook runs at once, whether the startup skips the
// remaining hooks, or whether the hook itself continues later.
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace corvane::startup {

enum class StartupHookDecision : std::int32_t {
  Continue = 0,
  Handled = 1,
  Blocked = 2,
};

// Built fresh for each hook call and valid only during it: a hook that continues later keeps a
// copy of `ContinueNext` or `ContinueStartup`, never the context.
template <typename T>
class StartupHookContext {
 public:
  StartupHookContext(std::function<void()> continue_next, std::function<void()> continue_startup,
                     T value)
      : ContinueNext(std::move(continue_next)),
        ContinueStartup(std::move(continue_startup)),
        Value(std::move(value)) {}

  // Runs the remaining hooks of the run, then the startup continuation.
  const std::function<void()> ContinueNext;
  // Skips the remaining hooks and continues the startup. Either callback has effect once per run.
  const std::function<void()> ContinueStartup;
  const T Value;
  StartupHookDecision Decision = StartupHookDecision::Continue;
  std::string Reason;
  bool StopNextHooks = false;

  std::int32_t DecisionCode() const noexcept { return static_cast<std::int32_t>(Decision); }

  // The hook now owns the continuation: it must later call ContinueNext or ContinueStartup.
  // The runner waits for it whatever StopNextHooks says.
  void MarkHandled(bool stop_next_hooks = true) noexcept {
    Decision = StartupHookDecision::Handled;
    StopNextHooks = StopNextHooks || stop_next_hooks;
  }
  // The remaining hooks are skipped and the startup continues; the reason is logged.
  void MarkBlocked(std::string reason = {}, bool stop_next_hooks = true) {
    Decision = StartupHookDecision::Blocked;
    Reason = std::move(reason);
    StopNextHooks = StopNextHooks || stop_next_hooks;
  }
  // With a Continue decision: the startup continues without the remaining hooks.
  void StopPropagation() noexcept { StopNextHooks = true; }
};

// A hook over the request type T, registered with StartupHookRegistry.
template <typename T>
class IStartupHook {
 public:
  virtual ~IStartupHook() = default;
  // Higher runs earlier.
  virtual std::int32_t Priority() const = 0;
  // Called once per run; what the hook leaves in the context is read when the call returns.
  virtual void BeforeStartup(StartupHookContext<T>& context) = 0;
};

}  // namespace corvane::startup
