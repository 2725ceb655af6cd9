// The update plug-in contracts and the registry that one run of the update flow fills. A
// plug-in is a type implementing IUpdatePluginRegister in an assembly that the scanner
// (update/update_plugin_scanner.h) takes; each run creates one instance of it, which adds its
// providers, executors, stages and notifiers to that run's new registry. The coordinator
// (update/update_coordinator.h) calls the parts as described here.
// Threading: every call happens on the main thread; the registry takes no lock.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "update/update_records.h"

namespace corvane::update {

class UpdateRegistry;

// Created through its public parameterless constructor, once per run.
class IUpdatePluginRegister {
 public:
  virtual ~IUpdatePluginRegister() = default;
  // Adds parts to the registry and may read the context. Parts added before an error stay.
  virtual void Register(UpdateRegistry& registry, const UpdateContextPtr& context) = 0;
};

class IUpdateProvider {
 public:
  virtual ~IUpdateProvider() = default;
  // The tasks proposed for this context, once per plan; null entries are dropped. An error is
  // logged and the provider contributes nothing.
  virtual std::vector<UpdateTaskPtr> Collect(const UpdateContextPtr& context) = 0;
};

// Takes the one result of a task. Only the first call counts. An executor that completes later
// calls it on the main thread.
using UpdateCompletion = std::function<void(UpdateResultPtr result)>;

class IUpdateExecutor {
 public:
  virtual ~IUpdateExecutor() = default;
  // Asked for each task, executors in registration order, until one answers true. An error here
  // is this executor failing the task: it becomes the task's Failed result.
  virtual bool CanExecute(const UpdateTaskPtr& task) = 0;
  // Runs the task and calls `complete`, before returning or later. An error raised before
  // `complete` was called becomes a Failed result; one raised after it is ignored.
  virtual void Execute(const UpdateTaskPtr& task, const UpdateContextPtr& context,
                       UpdateCompletion complete) = 0;
};

// Errors of a stage are logged and the flow goes on.
class IUpdateFlowStage {
 public:
  virtual ~IUpdateFlowStage() = default;
  // Once per plan, with the ordered tasks.
  virtual void OnPlanBuilt(const std::vector<UpdateTaskPtr>& tasks,
                           const UpdateContextPtr& context) = 0;
  // Before the executor of the task is chosen.
  virtual void BeforeExecute(const UpdateTaskPtr& task, const UpdateContextPtr& context) = 0;
  // After each published result (which may be null).
  virtual void AfterResult(const UpdateResultPtr& result, const UpdateContextPtr& context) = 0;
};

class IUpdateNotifier {
 public:
  virtual ~IUpdateNotifier() = default;
  // After the stages, for each published result (which may be null). Errors are logged.
  virtual void Notify(const UpdateResultPtr& result) = 0;
};

// The parts of one run, each list in registration order. Plug-ins only add; the coordinator
// reads. The same object registered twice is called twice.
class UpdateRegistry final {
 public:
  // Null is ignored.
  void RegisterProvider(std::shared_ptr<IUpdateProvider> provider);
  void RegisterExecutor(std::shared_ptr<IUpdateExecutor> executor);
  void RegisterStage(std::shared_ptr<IUpdateFlowStage> stage);
  void RegisterNotifier(std::shared_ptr<IUpdateNotifier> notifier);

  const std::vector<std::shared_ptr<IUpdateProvider>>& Providers() const noexcept {
    return providers_;
  }
  const std::vector<std::shared_ptr<IUpdateExecutor>>& Executors() const noexcept {
    return executors_;
  }
  const std::vector<std::shared_ptr<IUpdateFlowStage>>& Stages() const noexcept { return stages_; }
  const std::vector<std::shared_ptr<IUpdateNotifier>>& Notifiers() const noexcept {
    return notifiers_;
  }

 private:
  std::vector<std::shared_ptr<IUpdateProvider>> providers_;
  std::vector<std::shared_ptr<IUpdateExecutor>> executors_;
  std::vector<std::shared_ptr<IUpdateFlowStage>> stages_;
  std::vector<std::shared_ptr<IUpdateNotifier>> notifiers_;
};

}  // namespace corvane::update
