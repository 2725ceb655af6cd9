/*
 * Runs restarts and quits, announcing both to lifecycle handlers. A restart sets a process-wide
 * flag and hands a routine to the platform host; the scope object inside that routine clears the
 * flag when the routine is destroyed.
 */
#include "startup/platform_app_runtime.h"

#include <cstdint>
#include <utility>

#include "host/engine/application.h"
#include "host/engine/scene_manager.h"
#include "host/log/log.h"
#include "host/tasks/routine.h"
#include "startup/platform_lifecycle_event_registry.h"
#include "startup/platform_runtime_host.h"
#include "startup/platform_startup_registry.h"

namespace corvane::startup {
namespace {

namespace engine = host::engine;
namespace tasks = host::tasks;

struct State {
  bool is_restarting = false;
  // Counts restarts, so that a restart's routine ending late cannot end a later restart.
  std::uint64_t restart = 0;
};

State& GetState() {
  static State state;
  return state;
}

// Owned by a restart's routine from its creation: however the routine ends, even unstarted,
// its restart is over.
class RestartScope {
 public:
  explicit RestartScope(std::uint64_t restart) : restart_(restart) {}
  // Moving the scope into the routine leaves 0 behind, so the temporary's destructor does not end
  // the restart. Real numbers start at 1.
  RestartScope(RestartScope&& other) noexcept : restart_(std::exchange(other.restart_, 0)) {}
  RestartScope& operator=(RestartScope&&) = delete;
  ~RestartScope() {
    State& s = GetState();
    // If restart 1 ends after a reset and restart 3 has begun, 1 differs from 3 and the flag stays
    // set.
    if (restart_ != 0 && s.restart == restart_) s.is_restarting = false;
  }

 private:
  std::uint64_t restart_;  // 0 once moved from
};

tasks::Routine RestartRoutine([[maybe_unused]] RestartScope scope) {
  PlatformLifecycleEventRegistry::Publish(PlatformLifecycleEventType::AppBeforeRestartReload,
                                          PlatformAppRuntime::EventSource);
  co_yield tasks::WaitForEndOfFrame{};
  const tasks::AsyncOperationPtr load = engine::SceneManager::LoadSceneAsync(0);
  while (!load->IsDone()) co_yield nullptr;
}

}  // namespace

void PlatformAppRuntime::RestartApp() {
  State& s = GetState();
  if (s.is_restarting) {
    host::log::Warning("[PlatformAppRuntime] Restart is already running.");
    return;
  }
  // Set before publishing, so a handler that calls RestartApp from AppRestartBegin is refused.
  s.is_restarting = true;
  const std::uint64_t restart = ++s.restart;
  PlatformLifecycleEventRegistry::Publish(PlatformLifecycleEventType::AppRestartBegin, EventSource);
  PlatformRuntimeHost::EnsureCreated().RunManagedCoroutine(RestartRoutine(RestartScope(restart)));
}

void PlatformAppRuntime::Quit() {
  if (!PlatformLifecycleEventRegistry::Publish(PlatformLifecycleEventType::AppQuit, EventSource)
           .IsHandled()) {
    engine::Application::Quit();
  }
}

void PlatformAppRuntime::ResetForNewSession() {
  State& s = GetState();
  s.is_restarting = false;
  // Makes the number of a routine still alive out of date, so its end no longer touches the flag.
  ++s.restart;
  PlatformStartupRegistry::Reset();
}

}  // namespace corvane::startup
