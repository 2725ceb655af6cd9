/*
 * Holds the process's catalog provider in one shared slot that registration, lookup and reset all
 * go through.
 */
#include "startup/startup_catalog_provider_registry.h"

#include "host/errors.h"
#include "host/log/log.h"

namespace corvane::startup {

std::shared_ptr<IStartupCatalogProvider>& StartupCatalogProviderRegistry::CurrentSlot() {
  // Built on first use, so registering during static initialization works whatever the order of
  // the source files.
  static std::shared_ptr<IStartupCatalogProvider> current;
  return current;
}

std::shared_ptr<IStartupCatalogProvider> StartupCatalogProviderRegistry::Current() {
  if (!CurrentSlot())
    throw host::InvalidOperationException("Startup Catalog Provider is not registered.");
  return CurrentSlot();
}

void StartupCatalogProviderRegistry::Register(std::shared_ptr<IStartupCatalogProvider> provider) {
  if (!provider) throw host::ArgumentNullException("provider");
  CurrentSlot() = std::move(provider);
  // The name is read through the slot because `provider` has been moved from.
  host::log::Info("[StartupCatalog] Provider registered: " + CurrentSlot()->Name());
}

void StartupCatalogProviderRegistry::ResetForTest() {
  // An empty slot is left alone, unlike in Current, which throws.
  if (CurrentSlot()) CurrentSlot()->ResetForTest();
}

}  // namespace corvane::startup
