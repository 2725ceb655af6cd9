/*
 * Publishes the update contracts as types of a named assembly and implements the adding side of
 * the registry. Each Register call takes over a shared pointer and appends it to the list of its
 * kind, which the coordinator later reads in that order.
 */
#include "update/update_registry.h"

#include <utility>

#include "host/code/registration.h"
#include "update/update_context.h"

namespace corvane::update {

// The contracts that plug-ins, also those in code images, implement and name.
CORVANE_REGISTER_TYPES(assembly, "Corvane.OnlineUpdate.Core") {
  using host::code::TypeFlags;
  // Five contracts are flagged as interfaces; the registry, context, task and result are
  // registered as ordinary types. Code that refers to a type by its name depends on the exact
  // string.
  assembly
      .Type<IUpdatePluginRegister>("Corvane.Startup.UpdateFeature.Core.IUpdatePluginRegister",
                                   TypeFlags::Interface)
      .Type<IUpdateProvider>("Corvane.Startup.UpdateFeature.Core.IUpdateProvider",
                             TypeFlags::Interface)
      .Type<IUpdateExecutor>("Corvane.Startup.UpdateFeature.Core.IUpdateExecutor",
                             TypeFlags::Interface)
      .Type<IUpdateFlowStage>("Corvane.Startup.UpdateFeature.Core.IUpdateFlowStage",
                              TypeFlags::Interface)
      .Type<IUpdateNotifier>("Corvane.Startup.UpdateFeature.Core.IUpdateNotifier",
                             TypeFlags::Interface)
      .Type<UpdateRegistry>("Corvane.Startup.UpdateFeature.Core.UpdateRegistry")
      .Type<UpdateContext>("Corvane.Startup.UpdateFeature.Core.UpdateContext")
      .Type<UpdateTask>("Corvane.Startup.UpdateFeature.Core.UpdateTask")
      .Type<UpdateResult>("Corvane.Startup.UpdateFeature.Core.UpdateResult");
}

// Dropping null here means readers of the list need no null check. Duplicates are not looked for,
// so adding a, null, a leaves two entries.
void UpdateRegistry::RegisterProvider(std::shared_ptr<IUpdateProvider> provider) {
  if (provider) providers_.push_back(std::move(provider));
}

void UpdateRegistry::RegisterExecutor(std::shared_ptr<IUpdateExecutor> executor) {
  if (executor) executors_.push_back(std::move(executor));
}

void UpdateRegistry::RegisterStage(std::shared_ptr<IUpdateFlowStage> stage) {
  if (stage) stages_.push_back(std::move(stage));
}

void UpdateRegistry::RegisterNotifier(std::shared_ptr<IUpdateNotifier> notifier) {
  if (notifier) notifiers_.push_back(std::move(notifier));
}

}  // namespace corvane::update
