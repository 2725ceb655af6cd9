/*
 * Forwards each catalog operation to the static coordinator and registers one provider instance
 * through a static installer, keeping no state of its own.
 */
#include "security/encrypted_assets_catalog_provider.h"

#include "host/engine/static_installer.h"
#include "security/resource_security_catalog_coordinator.h"
#include "startup/startup_catalog_provider_registry.h"

namespace corvane::security {

namespace {
using Result = startup::StartupAssetsCatalogPreparationResult;
using Coordinator = ResourceSecurityCatalogCoordinator;
}  // namespace

host::tasks::Task<Result> EncryptedAssetsCatalogProvider::EnsureBaselineAsync(
    std::shared_ptr<const startup::StartupRemoteConfig> remote_config) {
  // The caller's task is the coordinator's; the shared config pointer is moved on, not copied.
  return Coordinator::EnsureBaselineAsync(std::move(remote_config));
}

host::tasks::Task<Result> EncryptedAssetsCatalogProvider::EnsureCurrentAsync(
    std::shared_ptr<const startup::StartupRemoteConfig> remote_config) {
  // "Current" here means trying to activate the target catalog that the config describes.
  return Coordinator::TryActivateTargetAsync(std::move(remote_config));
}

host::tasks::Task<Result>
EncryptedAssetsCatalogProvider::RefreshAfterRuntimeAssembliesLoadedAsync() {
  return Coordinator::RefreshActiveLocatorAfterRuntimeAssembliesLoadedAsync();
}

// Clears process-wide state, so it affects every other provider instance too.
void EncryptedAssetsCatalogProvider::ResetForTest() { Coordinator::ResetForTest(); }

// The startup shell never links this library, so the default provider comes from here.
CORVANE_STATIC_INSTALLER(EncryptedAssetsCatalogProviderInstaller) {
  // Registration needs no coordinator call, so installing starts no catalog work.
  startup::StartupCatalogProviderRegistry::Register(
      std::make_shared<EncryptedAssetsCatalogProvider>());
}

}  // namespace corvane::security
