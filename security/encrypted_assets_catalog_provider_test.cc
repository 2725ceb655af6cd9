/*
 * Drives two provider instances through baseline, target activation, refresh and reset against a
 * loopback server. Calls alternate between the instances, and equal results together with
 * unchanged request counts show that the state lives in the coordinator. The steps build on each
 * other and must keep their order.
 */
#include "security/encrypted_assets_catalog_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/engine/static_installer.h"
#include "security/catalog_coordinator_test_support.h"
#include "security/plain_assets_catalog_provider.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::security {
namespace {

using namespace test;
using startup::StartupShellConfigRuntime;
using ::testing::Contains;
using ::testing::StartsWith;
using Result = startup::StartupAssetsCatalogPreparationResult;

// The encryption, the CDN path and the remote config all have to use this same version.
constexpr char kTarget[] = "1.3.0";

class EncryptedAssetsCatalogProviderTest : public CoordinatorTest {
 protected:
  // Runs frames until the task completes. If it never does, the expectation fails and a default T
  // is returned, so the test goes on to its own checks.
  template <class T>
  static T Await(host::tasks::Task<T> task) {
    EXPECT_TRUE(corvane::testing::RunFramesUntil([&] { return task.IsCompleted(); }));
    return task.IsCompleted() ? task.Result() : T();
  }
  static std::string CdnPath() {
    return "/cdn/" + StartupShellConfigRuntime::PlatformSegment() + "/" + kTarget +
           "/addressables/catalog.enc";
  }
};

TEST_F(EncryptedAssetsCatalogProviderTest, NameAndInstaller) {
  EXPECT_EQ(EncryptedAssetsCatalogProvider().Name(), "EncryptedAssets");
  EXPECT_THAT(host::engine::StaticInstallers::Names(),
              Contains("EncryptedAssetsCatalogProviderInstaller"));
}

// The whole encrypted road through two facades: the key from the loopback key service (mode 1),
// the baseline once, the target downloaded from the loopback CDN, the refresh from the cache.
TEST_F(EncryptedAssetsCatalogProviderTest, TwoInstancesShareTheCoordinatorsState) {
  WritePackaged();
  ServeKey();
  assets::ContentCatalogData catalog = BaselineCatalog();
  // The last locator check looks for this id.
  catalog.LocatorId = "TargetCatalog";
  const std::string json = catalog.ToJson();
  const Bytes target = ResourceSecurityCrypto::EncryptCatalog(Bytes(json.begin(), json.end()),
                                                              MasterKey(), kConfigEpoch, kTarget);
  server_.Serve(CdnPath(), std::string(target.begin(), target.end()));
  auto remote = Remote(1);
  remote->resVersion = kTarget;
  remote->cdnRoot = server_.Url("/cdn");
  // The digest covers the encrypted bytes as served, not the JSON inside them.
  remote->resourceSecurity->catalogSha256 = ResourceSecurityCrypto::ComputeSha256Hex(target);

  EncryptedAssetsCatalogProvider first;
  EncryptedAssetsCatalogProvider second;
  const Result baseline = Await(first.EnsureBaselineAsync(remote));
  ASSERT_TRUE(baseline.Success()) << baseline.Message();
  // The first call has finished by now, so this checks the stored result rather than two calls
  // joining one running task.
  EXPECT_EQ(Await(second.EnsureBaselineAsync(remote)), baseline);
  EXPECT_EQ(server_.RequestCount("/key"), 1u);
  const std::vector<std::string> stages = Stages();
  EXPECT_EQ(std::count(stages.begin(), stages.end(), "BASELINE_CATALOG_PREPARE"), 1);

  const Result current = Await(second.EnsureCurrentAsync(remote));
  // Compares the whole message, so rewording it means changing this text; the refresh below checks
  // only a prefix.
  EXPECT_EQ(current, Result(true, false, kTarget, true,
                            "mode=1 目标密文 Catalog 已校验、缓存并提交 Active。keyEpoch=4, "
                            "resourceVersion=1.3.0"));
  EXPECT_EQ(Await(first.EnsureCurrentAsync(remote)), current);
  EXPECT_EQ(server_.RequestCount(CdnPath()), 1u);

  const Result refreshed = Await(first.RefreshAfterRuntimeAssembliesLoadedAsync());
  EXPECT_TRUE(refreshed.Success()) << refreshed.Message();
  EXPECT_FALSE(refreshed.UsedPackagedCatalog());
  EXPECT_EQ(refreshed.ResourceVersion(), kTarget);
  EXPECT_TRUE(refreshed.TargetActivated());
  EXPECT_THAT(refreshed.Message(), StartsWith("当前 Catalog Locator 类型刷新完成。"));
  EXPECT_EQ(Await(second.RefreshAfterRuntimeAssembliesLoadedAsync()), refreshed);
  // Still 1: the refresh did not download the catalog again.
  EXPECT_EQ(server_.RequestCount(CdnPath()), 1u);
  EXPECT_EQ(Coordinator::Locator()->LocatorId(), "TargetCatalog");

  // Either facade's reset is the coordinator's.
  second.ResetForTest();
  EXPECT_FALSE(Coordinator::IsReady());
  EXPECT_FALSE(Coordinator::HasMasterKey());
  EXPECT_TRUE(assets::Assets::ResourceLocators().empty());
}

}  // namespace
}  // namespace corvane::security
