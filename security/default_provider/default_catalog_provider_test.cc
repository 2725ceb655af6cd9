// A program that links the security library and names none of its symbols, as the player's
// startup road does through the registry: loading the application must still install the
// encrypted provider as the catalog provider.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/engine/application.h"
#include "host/engine/static_installer.h"
#include "startup/startup_catalog_provider_registry.h"

namespace corvane::security {
namespace {

TEST(DefaultCatalogProvider, LoadingTheApplicationInstallsTheEncryptedProvider) {
  const auto names = host::engine::StaticInstallers::Names();
  EXPECT_NE(std::find(names.begin(), names.end(), "EncryptedAssetsCatalogProviderInstaller"),
            names.end());
  host::engine::Application::Load();
  EXPECT_EQ(startup::StartupCatalogProviderRegistry::Current()->Name(), "EncryptedAssets");
}

}  // namespace
}  // namespace corvane::security
