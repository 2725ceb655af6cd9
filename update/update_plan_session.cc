/*
 * Builds the immutable plan sessions and answers questions about their tasks. Every session comes
 * from Create; the two public factories pass it no context, tasks or coordinator and differ in the
 * skip flag and the message. The queries derive their answers from those stored values on each
 * call.
 */
#include "update/update_plan_session.h"

#include <utility>

#include "update/update_coordinator.h"

namespace corvane::update {
namespace {

// The one split both queries use: a non-null task is either of these two types or counts as
// unsupported.
bool IsAppOrNative(const UpdateTask& task) noexcept {
  return task.Type() == UpdateTaskType::AppPackage || task.Type() == UpdateTaskType::NativeLibrary;
}

}  // namespace

UpdatePlanSession::UpdatePlanSession(UpdateContextPtr context, std::vector<UpdateTaskPtr> tasks,
                                     bool skipped_by_local_baseline,
                                     std::shared_ptr<UpdateCoordinator> coordinator,
                                     std::string failure_message)
    : context_(std::move(context)),
      tasks_(std::move(tasks)),
      skipped_by_local_baseline_(skipped_by_local_baseline),
      coordinator_(std::move(coordinator)),
      failure_message_(std::move(failure_message)) {}

std::shared_ptr<const UpdatePlanSession> UpdatePlanSession::Create(
    UpdateContextPtr context, std::vector<UpdateTaskPtr> tasks, bool skipped_by_local_baseline,
    std::shared_ptr<UpdateCoordinator> coordinator, std::string failure_message) {
  // Uses new because the constructor is private and std::make_shared could not call it.
  return std::shared_ptr<const UpdatePlanSession>(
      new UpdatePlanSession(std::move(context), std::move(tasks), skipped_by_local_baseline,
                            std::move(coordinator), std::move(failure_message)));
}

std::shared_ptr<const UpdatePlanSession> UpdatePlanSession::EmptyByLocalBaseline() {
  return Create(nullptr, {}, true, nullptr, {});
}

std::shared_ptr<const UpdatePlanSession> UpdatePlanSession::Failed(std::string message) {
  return Create(nullptr, {}, false, nullptr, std::move(message));
}

bool UpdatePlanSession::RequiresUserDecision() const noexcept {
  // A skipped or failed session asks nothing of the user, whatever tasks it holds.
  if (skipped_by_local_baseline_ || IsFailed()) return false;
  for (const UpdateTaskPtr& task : tasks_) {
    if (task && IsAppOrNative(*task)) return true;
  }
  return false;
}

// Looks at the tasks alone, not at the skip flag or failure. With one AppPackage and one
// ResourceModule task, both this and RequiresUserDecision can be true.
bool UpdatePlanSession::HasUnsupportedTask() const noexcept {
  for (const UpdateTaskPtr& task : tasks_) {
    if (task && !IsAppOrNative(*task)) return true;
  }
  return false;
}

}  // namespace corvane::update
