/*
 * Drives an update flow from plan to verdict. BuildPlan turns the providers' tasks into an ordered
 * list, and ExecuteNext walks it with one index, handing each task to the executor that accepts
 * it. Every outcome, including a missing or failing executor, goes through Publish, which updates
 * the verdict and tells the stages and notifiers. The flow ends in Finish, either after the last
 * task or at the first result that bars the startup when the coordinator was told to stop there.
 * Exceptions from plug-ins are caught around each call, so they become a log entry or a failed
 * result.
 */
#include "update/update_coordinator.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "host/errors.h"
#include "host/log/log.h"
#include "startup/plugin_scan.h"
#include "update/update_feature_runtime.h"

namespace corvane::update {
namespace {

using startup::plugin::TypeNameOf;

// Published when every executor was asked and none accepted the task or threw.
constexpr std::string_view kMissingExecutorMessage = "No executor registered.";

// For outcomes decided here rather than by an executor. They are failures, so the restart flag is
// false and NormalizeResultRestartState leaves it so.
UpdateResultPtr MakeResult(const UpdateTaskPtr& task, UpdateResultCode code, std::string message) {
  return std::make_shared<const UpdateResult>(task, code, std::move(message), false);
}

}  // namespace

// One task's run through its executor.
struct UpdateCoordinator::Step {
  bool executing = false;  // inside Execute
  bool completed = false;  // a result was published for the task
};

// The only way to get a coordinator: the constructor is private because RunExecutor and
// ExecuteNext call shared_from_this, which needs a shared owner. `complete_startup` may be empty;
// Finish tests it before calling.
std::shared_ptr<UpdateCoordinator> UpdateCoordinator::Create(
    std::shared_ptr<UpdateRegistry> registry, UpdateContextPtr context,
    CompleteStartup complete_startup, bool stop_on_gate_failure) {
  if (!registry) throw host::ArgumentNullException("registry");
  if (!context) throw host::ArgumentNullException("context");
  return std::shared_ptr<UpdateCoordinator>(new UpdateCoordinator(
      std::move(registry), std::move(context), std::move(complete_startup), stop_on_gate_failure));
}

UpdateCoordinator::UpdateCoordinator(std::shared_ptr<UpdateRegistry> registry,
                                     UpdateContextPtr context, CompleteStartup complete_startup,
                                     bool stop_on_gate_failure)
    : registry_(std::move(registry)),
      context_(std::move(context)),
      complete_startup_(std::move(complete_startup)),
      stop_on_gate_failure_(stop_on_gate_failure) {}

void UpdateCoordinator::Run() {
  if (execution_started_)
    throw host::InvalidOperationException("The update flow of this coordinator has already run.");
  // Set before the plan is built, so a provider or stage that calls Run again from inside
  // BuildPlan gets the exception rather than a second flow.
  execution_started_ = true;
  tasks_ = BuildPlan(UpdatePlanScope::IncludeResourceCatalog);
  index_ = 0;
  ExecuteNext();
}

// Returns the plan without touching the flow's own state, so it can be called first and its result
// passed to ExecutePreparedPlanAsync.
std::vector<UpdateTaskPtr> UpdateCoordinator::BuildPlan(UpdatePlanScope scope) {
  std::vector<UpdateTaskPtr> tasks;
  // Parts registered while the plan is built wait for the next plan.
  const auto& providers = registry_->Providers();
  for (std::size_t i = 0, n = providers.size(); i < n; ++i) {
    // A copy of the pointer, not a reference into the registry: it keeps the provider alive during
    // Collect even if that call registers more parts.
    const std::shared_ptr<IUpdateProvider> provider = providers[i];
    SafeCollect(*provider, tasks);
  }
  std::erase_if(tasks, [scope](const UpdateTaskPtr& task) { return !IsTaskInScope(*task, scope); });
  // Stable, so equal priorities keep the order in which the providers gave them: A(20), B(10),
  // C(20) becomes B, A, C.
  std::stable_sort(tasks.begin(), tasks.end(), [](const UpdateTaskPtr& a, const UpdateTaskPtr& b) {
    return a->Priority() < b->Priority();
  });
  const auto& stages = registry_->Stages();
  for (std::size_t i = 0, n = stages.size(); i < n; ++i) {
    const std::shared_ptr<IUpdateFlowStage> stage = stages[i];
    // Runs after filtering and sorting, so the stages are shown the plan in its execution order.
    SafeStageCall("PlanBuilt", *stage, [&] { stage->OnPlanBuilt(tasks, context_); });
  }
  return tasks;
}

host::tasks::Task<bool> UpdateCoordinator::ExecutePreparedPlanAsync(
    std::vector<UpdateTaskPtr> tasks) {
  if (execution_started_) {
    // A stored completion means that the earlier start was a prepared plan, whose task is shared.
    // Without one the earlier start was Run, which has no task to share.
    if (prepared_plan_completion_) return prepared_plan_completion_->task();
    return host::tasks::FromResult(false);
  }
  execution_started_ = true;
  prepared_plan_completion_.emplace();
  // Kept before the run: the flow may finish, and hand the task to its awaiters, right away.
  host::tasks::Task<bool> completion = prepared_plan_completion_->task();
  // BuildPlan leaves out null tasks, but this list comes from the caller. If nothing remains,
  // ExecuteNext goes straight to Finish and the verdict is true.
  std::erase(tasks, nullptr);
  tasks_ = std::move(tasks);
  index_ = 0;
  ExecuteNext();
  return completion;
}

void UpdateCoordinator::ExecuteNext() {
  // The last owner may be a completion that the flow drops while it runs.
  const std::shared_ptr<UpdateCoordinator> keep_alive = shared_from_this();
  for (;;) {
    if (index_ >= tasks_.size()) {
      Finish();
      return;
    }
    // The index moves on before the task runs, so a completion that resumes the loop later starts
    // with the following task.
    const UpdateTaskPtr task = tasks_[index_++];
    const auto& stages = registry_->Stages();
    for (std::size_t i = 0, n = stages.size(); i < n; ++i) {
      const std::shared_ptr<IUpdateFlowStage> stage = stages[i];
      SafeStageCall("BeforeExecute", *stage, [&] { stage->BeforeExecute(task, context_); });
    }
    UpdateResultPtr refusal;
    // `refusal` is filled only when an executor threw while being asked. It tells that case from
    // the one where no executor wanted the task.
    if (const std::shared_ptr<IUpdateExecutor> executor = FindExecutor(task, refusal)) {
      if (!RunExecutor(executor, task)) return;  // its completion resumes the loop
    } else {
      Publish(refusal ? std::move(refusal)
                      : MakeResult(task, UpdateResultCode::MissingExecutor,
                                   std::string(kMissingExecutorMessage)));
    }
    // Reached once the task has its result. Without stop_on_gate_failure this is always true, and
    // the remaining tasks run even after the verdict has fallen.
    if (!MayContinue()) {
      Finish();
      return;
    }
  }
}

// Returns true if the task got its result before Execute returned or threw, so the caller's loop
// can go on. On false the loop has to stop, and OnComplete restarts it.
bool UpdateCoordinator::RunExecutor(const std::shared_ptr<IUpdateExecutor>& executor,
                                    const UpdateTaskPtr& task) {
  // Shared with the callback, which may be called long after this function has returned.
  const auto step = std::make_shared<Step>();
  step->executing = true;
  try {
    executor->Execute(task, context_, [self = shared_from_this(), step](UpdateResultPtr result) {
      self->OnComplete(*step, std::move(result));
    });
  } catch (...) {
    // An error thrown after the executor has reported its result is dropped, because a task has
    // one published result. Otherwise the error becomes that result, and a later call of the
    // callback is ignored.
    if (!step->completed) {
      step->completed = true;
      Publish(
          MakeResult(task, UpdateResultCode::Failed, host::ErrorText(std::current_exception())));
    }
  }
  // From here on a completion is a late one and has to resume the flow itself.
  step->executing = false;
  return step->completed;
}

void UpdateCoordinator::OnComplete(Step& step, UpdateResultPtr result) {
  // Repeated completions are ignored; otherwise the same task would be published twice and the
  // loop resumed twice.
  if (step.completed) return;
  step.completed = true;
  Publish(std::move(result));
  // Inside Execute the loop goes on once Execute returns.
  if (!step.executing) ContinueOrFinish();
}

// Asks in registry order and stops at the first executor that accepts or throws; the ones behind
// it are not asked.
std::shared_ptr<IUpdateExecutor> UpdateCoordinator::FindExecutor(const UpdateTaskPtr& task,
                                                                 UpdateResultPtr& refusal) {
  const auto& executors = registry_->Executors();
  for (std::size_t i = 0, n = executors.size(); i < n; ++i) {
    const std::shared_ptr<IUpdateExecutor> executor = executors[i];
    try {
      if (executor->CanExecute(task)) return executor;
    } catch (...) {
      // The executor failed for this task: its error is the task's result.
      std::string error = host::ErrorText(std::current_exception());
      host::log::Error(
          fmt::format("OnlineUpdate executor failed: {}, {}", TypeNameOf(*executor), error));
      refusal = MakeResult(task, UpdateResultCode::Failed, std::move(error));
      return nullptr;
    }
  }
  return nullptr;
}

// A null result is passed on as it is and leaves the verdict unchanged.
void UpdateCoordinator::Publish(UpdateResultPtr result) {
  // Has to come first: the verdict and every listener below must see the corrected restart flag.
  result = NormalizeResultRestartState(std::move(result));
  UpdateFeatureRuntime::PublishResult(result);
  // Evaluated only while still true, so a later success cannot lift an earlier bar.
  if (can_continue_startup_) can_continue_startup_ = CanContinueStartupAfter(result);
  const auto& stages = registry_->Stages();
  for (std::size_t i = 0, n = stages.size(); i < n; ++i) {
    const std::shared_ptr<IUpdateFlowStage> stage = stages[i];
    SafeStageCall("AfterResult", *stage, [&] { stage->AfterResult(result, context_); });
  }
  const auto& notifiers = registry_->Notifiers();
  for (std::size_t i = 0, n = notifiers.size(); i < n; ++i) {
    const std::shared_ptr<IUpdateNotifier> notifier = notifiers[i];
    // Caught for each notifier, so one that throws does not keep the result from the others.
    try {
      notifier->Notify(result);
    } catch (...) {
      host::log::Error(fmt::format("OnlineUpdate notifier failed: {}, {}", TypeNameOf(*notifier),
                                   host::ErrorText(std::current_exception())));
    }
  }
}

void UpdateCoordinator::ContinueOrFinish() {
  if (MayContinue()) {
    ExecuteNext();
  } else {
    Finish();
  }
}

void UpdateCoordinator::Finish() {
  // Set before any callback runs, so a callback that leads back here cannot report the end twice.
  if (finished_) return;
  finished_ = true;
  const bool verdict = can_continue_startup_;
  UpdateFeatureRuntime::PublishFlowCompleted(context_, verdict);
  if (complete_startup_) complete_startup_(verdict);
  // Completed last, so code awaiting the prepared plan continues after the flow event and the
  // startup callback.
  if (prepared_plan_completion_) prepared_plan_completion_->TrySetResult(verdict);
}

// Adds the restart flag to successes that need one: an app package in every case, a native library
// when the context says so. Results are immutable, so this builds a new one; failures, other task
// types and results already flagged are returned as they came.
UpdateResultPtr UpdateCoordinator::NormalizeResultRestartState(UpdateResultPtr result) const {
  if (!result || !result->Task() || result->Code() != UpdateResultCode::Success ||
      result->RequiresRestart())
    return result;
  const UpdateTaskType type = result->Task()->Type();
  if (type == UpdateTaskType::AppPackage ||
      (type == UpdateTaskType::NativeLibrary && context_->NativeUpdate().RestartRequired())) {
    return std::make_shared<const UpdateResult>(result->Task(), result->Code(), result->Message(),
                                                true);
  }
  return result;
}

// Decides on the normalized result. A successful app package has been flagged for restart by then,
// so it bars the startup just as a failed one does. A native library lets it continue only on
// success without restart, and a resource module never bars it. For the remaining types only
// Failed and MissingExecutor do.
bool UpdateCoordinator::CanContinueStartupAfter(const UpdateResultPtr& result) noexcept {
  if (!result || !result->Task()) return true;
  switch (result->Task()->Type()) {
    case UpdateTaskType::AppPackage:
    case UpdateTaskType::NativeLibrary:
      return result->Code() == UpdateResultCode::Success && !result->RequiresRestart();
    case UpdateTaskType::ResourceModule:
      return true;
  }
  return result->Code() != UpdateResultCode::Failed &&
         result->Code() != UpdateResultCode::MissingExecutor;
}

bool UpdateCoordinator::IsTaskInScope(const UpdateTask& task, UpdatePlanScope scope) noexcept {
  // Every scope but AppAndNativeOnly takes all tasks.
  if (scope != UpdatePlanScope::AppAndNativeOnly) return true;
  return task.Type() == UpdateTaskType::AppPackage || task.Type() == UpdateTaskType::NativeLibrary;
}

void UpdateCoordinator::SafeCollect(IUpdateProvider& provider, std::vector<UpdateTaskPtr>& out) {
  try {
    // Tasks are appended only after Collect has returned, so a provider that throws adds none, and
    // BuildPlan goes on with the next provider.
    std::vector<UpdateTaskPtr> tasks = provider.Collect(context_);
    for (UpdateTaskPtr& task : tasks) {
      if (task) out.push_back(std::move(task));
    }
  } catch (...) {
    host::log::Error(fmt::format("OnlineUpdate provider failed: {}, {}", TypeNameOf(provider),
                                 host::ErrorText(std::current_exception())));
  }
}

// A stage's error is only logged: it changes neither the verdict nor the task's result, and the
// next stage is still called. `operation` names the failed step in the log.
template <class Call>
void UpdateCoordinator::SafeStageCall(std::string_view operation, IUpdateFlowStage& stage,
                                      Call&& call) {
  try {
    call();
  } catch (...) {
    host::log::Error(fmt::format("OnlineUpdate stage failed: {}, {}, {}", operation,
                                 TypeNameOf(stage), host::ErrorText(std::current_exception())));
  }
}

}  // namespace corvane::update
