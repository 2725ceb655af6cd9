// The catalog provider contract: the startup shell does not mount, verify or activate catalogs
// itself; the registered provider does, and answers each operation with a result record instead
// of raising (the shell survives an error all the same).
// Threading: main thread; the operations are tasks resumed in the frame loop.
#pragma once

#include <memory>
#include <string>

#include "host/tasks/task.h"
#include "startup/startup_assets_catalog_preparation_result.h"

namespace corvane::startup {

struct StartupRemoteConfig;

class IStartupCatalogProvider {
 public:
  virtual ~IStartupCatalogProvider() = default;

  // Written into log and trace lines.
  virtual std::string Name() const = 0;
  // Mounts the packaged baseline. `remote_config` is the accepted remote configuration (absent
  // when there is none).
  virtual host::tasks::Task<StartupAssetsCatalogPreparationResult> EnsureBaselineAsync(
      std::shared_ptr<const StartupRemoteConfig> remote_config) = 0;
  // Takes the target catalog decision. The shell, not the provider, records its checkpoint.
  virtual host::tasks::Task<StartupAssetsCatalogPreparationResult> EnsureCurrentAsync(
      std::shared_ptr<const StartupRemoteConfig> remote_config) = 0;
  // Rebuilds what depends on the types of newly loaded code.
  virtual host::tasks::Task<StartupAssetsCatalogPreparationResult>
  RefreshAfterRuntimeAssembliesLoadedAsync() = 0;
  // Clears the provider's state.
  virtual void ResetForTest() = 0;
};

}  // namespace corvane::startup
