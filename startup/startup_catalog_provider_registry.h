// The one-entry registry of the catalog provider: the provider that mounts, verifies and
// activates catalogs for the startup shell. It starts empty; the resource-security subsystem, or
// a build that runs on plain catalogs, registers its provider when the application loads. The
// configuration service fixes the registered provider at its first catalog operation, so a
// later registration does not change the provider of this process.
// Threading: main thread.
#pragma once

#include <memory>

#include "startup/i_startup_catalog_provider.h"

namespace corvane::startup {

class StartupCatalogProviderRegistry {
 public:
  // The registered provider; InvalidOperationException when there is none.
  static std::shared_ptr<IStartupCatalogProvider> Current();
  // Replaces the registered provider. ArgumentNullException ("provider") for null, changing
  // nothing.
  static void Register(std::shared_ptr<IStartupCatalogProvider> provider);
  // Resets the registered provider's state; the registration stays.
  static void ResetForTest();

 private:
  friend struct StartupCatalogTestPeer;
  static std::shared_ptr<IStartupCatalogProvider>& CurrentSlot();
};

}  // namespace corvane::startup
