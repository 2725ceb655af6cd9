// The plain catalog provider: lets the startup shell run on the asset system's standard,
// unencrypted initialisation. Its baseline is whatever that initialisation loads from the
// packaged data; it reads no security profile, encrypted catalog or key, registers no encrypted
// bundle provider, and has no target decision and no locator refresh. Nothing installs it by
// itself: a build or the game registers it in place of the default encrypted provider.
// Every result names the packaged resource version, with the packaged catalog in use and no
// target activated. Stateless.
// Threading: main thread.
#pragma once

#include <string>
#include <string_view>

#include "startup/i_startup_catalog_provider.h"

namespace corvane::security {

class PlainAssetsCatalogProvider final : public startup::IStartupCatalogProvider {
 public:
  static constexpr std::string_view ProviderName = "PlainAssets";

  PlainAssetsCatalogProvider() = default;

  std::string Name() const override { return std::string(ProviderName); }
  // Runs the standard initialisation (again, at each call) and reports how it ended; never
  // raises. `remote_config` is not used.
  host::tasks::Task<startup::StartupAssetsCatalogPreparationResult> EnsureBaselineAsync(
      std::shared_ptr<const startup::StartupRemoteConfig> remote_config) override;
  // Done at once: the packaged catalog stays in use.
  host::tasks::Task<startup::StartupAssetsCatalogPreparationResult> EnsureCurrentAsync(
      std::shared_ptr<const startup::StartupRemoteConfig> remote_config) override;
  // Done at once: there is nothing to refresh.
  host::tasks::Task<startup::StartupAssetsCatalogPreparationResult>
  RefreshAfterRuntimeAssembliesLoadedAsync() override;
  void ResetForTest() override {}
};

}  // namespace corvane::security
