// The built-in plug-in assembly "Corvane.OnlineUpdate.Common": an app-package and a
// resource-catalog provider, which compare the local and the remote resource versions, the
// executors that open an update URL, send the player to the channel's store or ready the
// catalog, a stage that notes the resource pipeline and a notifier that logs every result. The
// scanner finds CommonUpdatePluginRegister like any plug-in; the parts are stateless and made
// anew for every run.
// Threading: main thread, as every plug-in call.
#pragma once

#include <cstdint>
#include <vector>

#include "update/update_registry.h"

namespace corvane::update {

class CommonUpdatePluginRegister final : public IUpdatePluginRegister {
 public:
  // Providers, executors, the stage and the notifier below, in that order; the context is not
  // read.
  void Register(UpdateRegistry& registry, const UpdateContextPtr& context) override;
};

// A newer major part of the remote resource version than of the local one means a new app
// package: OpenUrl when the context offers an update URL, else PlatformExternal. Priority 100.
class AppPackageUpdateProvider final : public IUpdateProvider {
 public:
  static constexpr std::int32_t kPriority = 100;
  std::vector<UpdateTaskPtr> Collect(const UpdateContextPtr& context) override;
};

// Any difference of the resource versions, newer or older, means a catalog update through the
// existing pipeline. Priority 300.
class ResourceCatalogUpdateProvider final : public IUpdateProvider {
 public:
  static constexpr std::int32_t kPriority = 300;
  std::vector<UpdateTaskPtr> Collect(const UpdateContextPtr& context) override;
};

// Opens an app package's http or https URL with the system's handler; completes at once.
class OpenUrlAppUpdateExecutor final : public IUpdateExecutor {
 public:
  bool CanExecute(const UpdateTaskPtr& task) override;
  void Execute(const UpdateTaskPtr& task, const UpdateContextPtr& context,
               UpdateCompletion complete) override;
};

// The app package comes through the channel: fails at once, so the startup stops.
class ExternalAppUpdateExecutor final : public IUpdateExecutor {
 public:
  bool CanExecute(const UpdateTaskPtr& task) override;
  void Execute(const UpdateTaskPtr& task, const UpdateContextPtr& context,
               UpdateCompletion complete) override;
};

// Readies the current catalog through the startup shell; completes on a later frame.
class ResourceCatalogUpdateExecutor final : public IUpdateExecutor {
 public:
  bool CanExecute(const UpdateTaskPtr& task) override;
  void Execute(const UpdateTaskPtr& task, const UpdateContextPtr& context,
               UpdateCompletion complete) override;
};

// Notes, when a plan is built, that resources go through the existing pipeline.
class ResourceUpdateStage final : public IUpdateFlowStage {
 public:
  void OnPlanBuilt(const std::vector<UpdateTaskPtr>& tasks,
                   const UpdateContextPtr& context) override;
  void BeforeExecute(const UpdateTaskPtr&, const UpdateContextPtr&) override {}
  void AfterResult(const UpdateResultPtr&, const UpdateContextPtr&) override {}
};

// An error line for a failed or unexecuted task, an information line for any other result. A
// result without a task prints empty type and operation; a null result prints nothing.
class LogOnlyUpdateNotifier final : public IUpdateNotifier {
 public:
  void Notify(const UpdateResultPtr& result) override;
};

}  // namespace corvane::update
