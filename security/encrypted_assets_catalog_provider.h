// The encrypted catalog provider, the startup shell's default: a stateless facade over the
// process-wide ResourceSecurityCatalogCoordinator. Each operation hands back the coordinator's own
// task (baseline, target decision, locator refresh, reset), so every instance shares one state,
// one single flight and one set of stored results. This library installs an instance as the
// catalog provider registry's provider when the application loads.
// Threading: main thread, like the coordinator.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "startup/i_startup_catalog_provider.h"

namespace corvane::security {

class EncryptedAssetsCatalogProvider final : public startup::IStartupCatalogProvider {
 public:
  static constexpr std::string_view ProviderName = "EncryptedAssets";

  EncryptedAssetsCatalogProvider() = default;

  std::string Name() const override { return std::string(ProviderName); }
  host::tasks::Task<startup::StartupAssetsCatalogPreparationResult> EnsureBaselineAsync(
      std::shared_ptr<const startup::StartupRemoteConfig> remote_config) override;
  host::tasks::Task<startup::StartupAssetsCatalogPreparationResult> EnsureCurrentAsync(
      std::shared_ptr<const startup::StartupRemoteConfig> remote_config) override;
  host::tasks::Task<startup::StartupAssetsCatalogPreparationResult>
  RefreshAfterRuntimeAssembliesLoadedAsync() override;
  void ResetForTest() override;
};

}  // namespace corvane::security
