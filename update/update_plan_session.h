// A plan built ahead of its execution, so that the game can show the planned updates before
// running them. Immutable.
// Threading: main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "update/update_records.h"

namespace corvane::update {

class UpdateCoordinator;

class UpdatePlanSession final {
 public:
  // Nothing to do: the startup uses its packaged baseline.
  static std::shared_ptr<const UpdatePlanSession> EmptyByLocalBaseline();
  // No plan could be built; an empty message gives a session that is not failed.
  static std::shared_ptr<const UpdatePlanSession> Failed(std::string message);

  // Null for the factories' sessions.
  const UpdateContextPtr& Context() const noexcept { return context_; }
  const std::vector<UpdateTaskPtr>& Tasks() const noexcept { return tasks_; }
  bool SkippedByLocalBaseline() const noexcept { return skipped_by_local_baseline_; }
  const std::string& FailureMessage() const noexcept { return failure_message_; }

  bool IsFailed() const noexcept { return !failure_message_.empty(); }
  // Not failed, and skipped or without tasks.
  bool IsEmpty() const noexcept {
    return !IsFailed() && (skipped_by_local_baseline_ || tasks_.empty());
  }
  // Not skipped, not failed, and holding an app-package or native-library task.
  bool RequiresUserDecision() const noexcept;
  // Holding a task of another type than app package and native library.
  bool HasUnsupportedTask() const noexcept;

 private:
  friend class UpdateFeatureRuntime;
  friend struct UpdatePlanSessionTestPeer;

  UpdatePlanSession(UpdateContextPtr context, std::vector<UpdateTaskPtr> tasks,
                    bool skipped_by_local_baseline, std::shared_ptr<UpdateCoordinator> coordinator,
                    std::string failure_message);
  static std::shared_ptr<const UpdatePlanSession> Create(
      UpdateContextPtr context, std::vector<UpdateTaskPtr> tasks, bool skipped_by_local_baseline,
      std::shared_ptr<UpdateCoordinator> coordinator, std::string failure_message);
  // The coordinator that built the plan and will run it; null for the factories' sessions.
  const std::shared_ptr<UpdateCoordinator>& Coordinator() const noexcept { return coordinator_; }

  UpdateContextPtr context_;
  std::vector<UpdateTaskPtr> tasks_;
  bool skipped_by_local_baseline_;
  std::shared_ptr<UpdateCoordinator> coordinator_;
  std::string failure_message_;
};

}  // namespace corvane::update
