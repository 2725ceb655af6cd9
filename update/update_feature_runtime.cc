/*
 * Holds the process-wide update events and the startup gate, and starts update flows. The default
 * flow is launched by the first Begin; callers that come while it runs queue their callbacks, and
 * later ones get the stored verdict on the next frame. Flows over a given context use their own
 * registry and coordinator, return the verdict as a task and leave the gate alone. A plan can also
 * be built first and executed later through a session that carries its coordinator. Errors while a
 * flow starts or a plan is built are logged and become a false verdict or a failed session.
 */
#include "update/update_feature_runtime.h"

#include <fmt/format.h>

#include <exception>
#include <string>

#include "host/errors.h"
#include "host/log/log.h"
#include "startup/startup_remote_config.h"
#include "startup/startup_shell_config_runtime.h"
#include "update/online_update_callback_scheduler.h"
#include "update/update_context.h"
#include "update/update_coordinator.h"
#include "update/update_plugin_scanner.h"

namespace corvane::update {
namespace {

// Must not be blank: a session made by Failed counts as failed only when it has a message.
constexpr std::string_view kPlanContextUnavailable = "启动更新上下文不可用。";
constexpr std::string_view kPlanBuildFailed = "更新计划生成失败。";

struct EventState {
  UpdateEvent<UpdateResultPtr> result_published;
  UpdateEvent<UpdateFlowCompletedInfo> flow_completed;
};

EventState& Events() {
  // Subscribers may come from code images and other threads; never destroyed at exit.
  static EventState& state = *new EventState;
  return state;
}

// The startup gate: idle, running (callbacks queue up), then completed for the process.
struct GateState {
  // Stays true after the flow ends, so the default flow is launched once.
  bool started = false;
  bool completed = false;
  // Read only once completed is set, so this initial value is not handed to a caller.
  bool last_can_continue_startup = true;
  // Set by callers that pass a callback; a plain Begin leaves it alone.
  bool startup_gate_requested = false;
  std::vector<UpdateFeatureRuntime::StartupCompletion> startup_completions;
  // Bumped by ResetForTest, so a default flow launched before is ignored when it ends.
  std::uint64_t generation = 0;
};

GateState& Gate() {
  static GateState& state = *new GateState;
  return state;
}

// Calls back on the next frame and not on the caller's stack, so asking after the verdict behaves
// like having waited for it.
void ScheduleVerdict(UpdateFeatureRuntime::StartupCompletion complete, bool verdict) {
  OnlineUpdateCallbackScheduler::CompleteNextFrame([complete = std::move(complete), verdict] {
    // Begin passes no callback and still comes through here when the gate has completed.
    if (!complete) return;
    try {
      complete(verdict);
    } catch (...) {
      host::log::Error(fmt::format("OnlineUpdate startup complete callback failed: {}",
                                   host::ErrorText(std::current_exception())));
    }
  });
}

// Call only inside a catch block; elsewhere there is no current exception.
std::string CurrentErrorText() { return host::ErrorText(std::current_exception()); }

}  // namespace

// --- Events ---

UpdateEvent<UpdateResultPtr>& UpdateFeatureRuntime::ResultPublished() {
  return Events().result_published;
}

UpdateEvent<UpdateFlowCompletedInfo>& UpdateFeatureRuntime::FlowCompleted() {
  return Events().flow_completed;
}

void UpdateFeatureRuntime::ResetSessionSubscriptions() {
  Events().result_published.Clear();
  Events().flow_completed.Clear();
}

// The handler runs for each subscriber that throws, and the remaining ones still get the result.
void UpdateFeatureRuntime::PublishResult(const UpdateResultPtr& result) {
  Events().result_published.Invoke(result, [](const std::exception_ptr& error) {
    host::log::Error(
        fmt::format("OnlineUpdate result subscriber failed: {}", host::ErrorText(error)));
  });
}

void UpdateFeatureRuntime::PublishFlowCompleted(const UpdateContextPtr& context,
                                                bool can_continue_startup) {
  Events().flow_completed.Invoke(
      UpdateFlowCompletedInfo(context, can_continue_startup), [](const std::exception_ptr& error) {
        host::log::Error(fmt::format("OnlineUpdate flow completed subscriber failed: {}",
                                     host::ErrorText(error)));
      });
}

// --- Startup gate ---

void UpdateFeatureRuntime::Begin() { BeginInternal(nullptr); }

void UpdateFeatureRuntime::BeginForStartup(StartupCompletion complete) {
  BeginInternal(std::move(complete));
}

void UpdateFeatureRuntime::BeginInternal(StartupCompletion complete) {
  GateState& gate = Gate();
  if (gate.completed) {
    ScheduleVerdict(std::move(complete), gate.last_can_continue_startup);
    return;
  }
  if (complete) {
    // Flagged and queued before the launch below, so even a flow that ended within this call would
    // find the callback.
    gate.startup_gate_requested = true;
    gate.startup_completions.push_back(std::move(complete));
  }
  if (!gate.started) {
    gate.started = true;
    RunDefaultFlowAsync(gate.generation).Forget();
  }
}

host::tasks::Task<void> UpdateFeatureRuntime::RunDefaultFlowAsync(std::uint64_t generation) {
  try {
    std::shared_ptr<startup::StartupRemoteConfig> remote_config =
        co_await startup::StartupShellConfigRuntime::EnsureRemoteConfigAsync();
    // ResetForTest may have run during the wait. This flow then belongs to an old gate and must
    // stop here.
    if (Gate().generation != generation) co_return;
    UpdateContextPtr context = UpdateContext::FromRemoteConfig(remote_config);
    auto registry = std::make_shared<UpdateRegistry>();
    UpdatePluginScanner::RegisterPlugins(*registry, context);
    // Read now: a caller that asked while the configuration was on its way stops the flow at
    // the first result that forbids continuing.
    const bool stop_on_gate_failure = Gate().startup_gate_requested;
    // The pointer is not kept: a pending completion keeps the coordinator alive while a task is
    // open.
    UpdateCoordinator::Create(
        std::move(registry), std::move(context),
        [generation](bool verdict) { CompleteStartup(generation, verdict); }, stop_on_gate_failure)
        ->Run();
  } catch (...) {
    host::log::Error(fmt::format("OnlineUpdate Begin failed: {}", CurrentErrorText()));
    // A flow that failed never lets the startup through, whoever asks, now or later.
    CompleteStartup(generation, false);
  }
}

void UpdateFeatureRuntime::CompleteStartup(std::uint64_t generation, bool can_continue_startup) {
  GateState& gate = Gate();
  // One verdict per process: an error raised after the flow finished does not change it.
  if (gate.generation != generation || gate.completed) return;
  // Set before the callbacks go out, so a Begin made from one of them takes the completed path.
  gate.completed = true;
  gate.last_can_continue_startup = can_continue_startup;
  // Moved out first, so each callback is scheduled once and the gate no longer holds what it
  // captured.
  std::vector<StartupCompletion> callbacks = std::exchange(gate.startup_completions, {});
  for (StartupCompletion& callback : callbacks)
    ScheduleVerdict(std::move(callback), can_continue_startup);
}

void UpdateFeatureRuntime::ResetForTest() {
  GateState& gate = Gate();
  // Read before the state is replaced. A fresh state restarts at 0 and could match a flow launched
  // earlier.
  const std::uint64_t generation = gate.generation + 1;
  gate = GateState{};
  gate.generation = generation;
}

// --- Runs and plans over a given context ---

host::tasks::Task<bool> UpdateFeatureRuntime::RunWithRegistry(
    UpdateContextPtr context, const std::function<void(UpdateRegistry&)>& scan) {
  // Copies of the source complete the same task, so the lambda below can own one.
  host::tasks::TaskCompletionSource<bool> source;
  if (!context) {
    host::log::Error("OnlineUpdate hot runtime context is null.");
    source.SetResult(false);
    return source.task();
  }
  try {
    auto registry = std::make_shared<UpdateRegistry>();
    // Runs before this function returns, so callers may let scan refer to their locals.
    scan(*registry);
    UpdateCoordinator::Create(
        std::move(registry), std::move(context),
        [source](bool verdict) mutable { source.TrySetResult(verdict); }, true)
        ->Run();
  } catch (...) {
    host::log::Error(fmt::format("OnlineUpdate hot runtime gate failed: {}", CurrentErrorText()));
    // Has no effect if the verdict has already arrived; the first one stands.
    source.TrySetResult(false);
  }
  return source.task();
}

host::tasks::Task<bool> UpdateFeatureRuntime::RunWithContextAsync(UpdateContextPtr context) {
  // A second reference, because context is moved into the call while the lambda still needs it.
  const UpdateContextPtr scanned = context;
  return RunWithRegistry(std::move(context), [&scanned](UpdateRegistry& registry) {
    UpdatePluginScanner::RegisterPlugins(registry, scanned);
  });
}

host::tasks::Task<bool> UpdateFeatureRuntime::RunWithContextAsync(
    UpdateContextPtr context, const startup::IStartupHotUpdateAssemblyResolver* assembly_resolver) {
  const UpdateContextPtr scanned = context;
  return RunWithRegistry(std::move(context), [&](UpdateRegistry& registry) {
    UpdatePluginScanner::RegisterPlugins(registry, scanned, assembly_resolver);
  });
}

host::tasks::Task<std::shared_ptr<const UpdatePlanSession>>
UpdateFeatureRuntime::PreparePlanWithContextAsync(
    UpdateContextPtr context, const startup::IStartupHotUpdateAssemblyResolver* assembly_resolver,
    UpdatePlanScope scope) {
  if (!context) {
    host::log::Error("OnlineUpdate plan context is null.");
    return host::tasks::FromResult(UpdatePlanSession::Failed(std::string(kPlanContextUnavailable)));
  }
  std::shared_ptr<const UpdatePlanSession> session;
  try {
    auto registry = std::make_shared<UpdateRegistry>();
    UpdatePluginScanner::RegisterPlugins(*registry, context, assembly_resolver);
    // Takes no verdict callback: the outcome comes from executing the session later. The context
    // is copied here because the session needs it too.
    auto coordinator = UpdateCoordinator::Create(std::move(registry), context, nullptr, true);
    std::vector<UpdateTaskPtr> tasks = coordinator->BuildPlan(scope);
    // The session keeps the coordinator, so the plan later runs with the plug-ins that built it.
    session = UpdatePlanSession::Create(std::move(context), std::move(tasks), false,
                                        std::move(coordinator), std::string());
  } catch (...) {
    host::log::Error(fmt::format("OnlineUpdate plan build failed: {}", CurrentErrorText()));
    session = UpdatePlanSession::Failed(std::string(kPlanBuildFailed));
  }
  return host::tasks::FromResult(std::move(session));
}

host::tasks::Task<bool> UpdateFeatureRuntime::ExecutePreparedPlanAsync(
    std::shared_ptr<const UpdatePlanSession> session) {
  // A missing, failed or unsupported plan answers false, while an empty one has nothing to do and
  // answers true.
  if (!session || session->IsFailed() || session->HasUnsupportedTask())
    return host::tasks::FromResult(false);
  if (session->IsEmpty()) return host::tasks::FromResult(true);
  if (!session->Coordinator()) {
    host::log::Error("OnlineUpdate plan coordinator is missing.");
    return host::tasks::FromResult(false);
  }
  // The coordinator runs a prepared plan once, so repeated calls for one session share its
  // outcome.
  return session->Coordinator()->ExecutePreparedPlanAsync(session->Tasks());
}

}  // namespace corvane::update
