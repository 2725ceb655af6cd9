// Runs one update flow over one registry and one context: asks the providers for tasks, keeps
// those in scope and orders them by ascending Priority (stable), runs them one at a time through
// the stages and the first capable executor, publishes every result and reports the end of the
// flow exactly once, with its verdict: whether the startup may continue.
//
// Tasks run from one loop: a task that completes inside Execute lets the loop start the next
// one, in the same frame, so neither the stack nor an error of a later task reaches back into
// the executor that completed. A task that completes later resumes the loop from its `complete`.
//
// Threading: main thread only; no locks. Owned through std::shared_ptr: a pending `complete`
// keeps its coordinator alive.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "host/tasks/task.h"
#include "update/update_context.h"
#include "update/update_records.h"
#include "update/update_registry.h"

namespace corvane::update {

class UpdateCoordinator final : public std::enable_shared_from_this<UpdateCoordinator> {
 public:
  // Called once, at the end, with the verdict.
  using CompleteStartup = std::function<void(bool can_continue_startup)>;

  // With `stop_on_gate_failure`, the flow ends at the first result after which the startup may
  // not continue. ArgumentNullException for a null registry or context.
  static std::shared_ptr<UpdateCoordinator> Create(std::shared_ptr<UpdateRegistry> registry,
                                                   UpdateContextPtr context,
                                                   CompleteStartup complete_startup,
                                                   bool stop_on_gate_failure);

  // Builds the plan of every scope and runs it. A coordinator runs once: a second Run, or Run
  // after ExecutePreparedPlanAsync, raises InvalidOperationException.
  void Run();
  // The ordered tasks of the providers in `scope`; every stage's OnPlanBuilt sees them.
  std::vector<UpdateTaskPtr> BuildPlan(UpdatePlanScope scope);
  // Runs a plan built earlier (null tasks dropped); completes with the verdict when the flow
  // ends, at once with true for no task. Called again, it returns the first call's task; after
  // Run, a task completed with false.
  host::tasks::Task<bool> ExecutePreparedPlanAsync(std::vector<UpdateTaskPtr> tasks);

 private:
  struct Step;

  UpdateCoordinator(std::shared_ptr<UpdateRegistry> registry, UpdateContextPtr context,
                    CompleteStartup complete_startup, bool stop_on_gate_failure);

  // Runs tasks from the index on until one is pending, or finishes the flow.
  void ExecuteNext();
  // False while the task is pending.
  bool RunExecutor(const std::shared_ptr<IUpdateExecutor>& executor, const UpdateTaskPtr& task);
  void OnComplete(Step& step, UpdateResultPtr result);
  // The first executor that accepts the task; null, with `refusal` set, when asking one failed.
  std::shared_ptr<IUpdateExecutor> FindExecutor(const UpdateTaskPtr& task,
                                                UpdateResultPtr& refusal);
  void Publish(UpdateResultPtr result);
  void ContinueOrFinish();
  bool MayContinue() const noexcept { return !stop_on_gate_failure_ || can_continue_startup_; }
  void Finish();
  UpdateResultPtr NormalizeResultRestartState(UpdateResultPtr result) const;
  static bool CanContinueStartupAfter(const UpdateResultPtr& result) noexcept;
  static bool IsTaskInScope(const UpdateTask& task, UpdatePlanScope scope) noexcept;
  void SafeCollect(IUpdateProvider& provider, std::vector<UpdateTaskPtr>& out);
  template <class Call>
  static void SafeStageCall(std::string_view operation, IUpdateFlowStage& stage, Call&& call);

  std::shared_ptr<UpdateRegistry> registry_;
  UpdateContextPtr context_;
  CompleteStartup complete_startup_;
  bool stop_on_gate_failure_;
  std::vector<UpdateTaskPtr> tasks_;
  std::size_t index_ = 0;
  bool can_continue_startup_ = true;  // only ever falls
  bool finished_ = false;
  bool execution_started_ = false;
  std::optional<host::tasks::TaskCompletionSource<bool>> prepared_plan_completion_;
};

}  // namespace corvane::update
