/*
 * Drives the plain provider against the real asset system, with packaged data in a temporary
 * folder. The fixture resets the process-wide asset and startup state around each test, and a test
 * then packages a catalog, leaves it out, or plants a finished operation. Loading advances only
 * while frames run, so the tests pump frames until the task completes, then compare the whole
 * result and the captured log.
 */
#include "security/plain_assets_catalog_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/assets/asset_bundle_writer.h"
#include "host/assets/assets.h"
#include "host/assets/assets_internals.h"
#include "host/assets/text_asset.h"
#include "host/engine/application.h"
#include "host/engine/resources.h"
#include "host/fs/fs.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_remote_config.h"
#include "startup/startup_shell_config_runtime.h"
#include "testing/engine_test.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::security {
namespace {

using host::assets::Assets;
using host::assets::AssetsInternals;
using startup::StartupAssetsCatalogPreparationResult;
using Result = StartupAssetsCatalogPreparationResult;
using LocatorHandle =
    host::assets::AsyncOperationHandle<std::shared_ptr<host::assets::IResourceLocator>>;

constexpr char kVersion[] = "1.2.3";

// The asset system and the startup configuration are static state, so they are reset both before
// and after a test; otherwise an initialisation finished in one test would be reused by the next.
// The provider itself holds no state.
class PlainAssetsCatalogProviderTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Both data folders point into the temporary folder before the asset system is reset and used,
    // so the catalog is looked up there.
    host::fs::SetPersistentDataPath(temp_.path() / "persistent");
    host::fs::SetPackagedDataPath(temp_.path() / "packaged");
    Assets::ResetForTest();
    AssetsInternals::ResetForTest();
    startup::StartupShellConfigRuntime::ResetForTest();
    host::engine::Resources::SetForTest(
        "data", R"({"gameId":7,"clientChannel":"official","remoteConfigUrl":""})");
    // Builds {"resVersion":"1.2.3"}. This is where the packaged version in the expected results
    // comes from, so it must be in place before InitializeFromLocalConfig runs.
    host::engine::Resources::SetForTest("Startup/LocalResVersion",
                                        std::string(R"({"resVersion":")") + kVersion + "\"}");
    // As on the startup road: a trace run with the checkpoints before the baseline.
    startup::ResourceSecurityFlowTrace::Begin("test");
    startup::StartupShellConfigRuntime::InitializeFromLocalConfig();
    // The first test asserts that the log holds no FLOW_ORDER_VIOLATION, so the checkpoint that
    // precedes the baseline has to be recorded here.
    startup::ResourceSecurityFlowTrace::Checkpoint(
        startup::ResourceSecurityFlowCheckpoint::SecurityConfigReady, "ready");
  }
  void TearDown() override {
    Assets::ResetForTest();
    AssetsInternals::ResetForTest();
    startup::StartupShellConfigRuntime::ResetForTest();
    EngineTest::TearDown();
  }

  // A packaged plain catalog with one text asset in one bundle.
  void WritePackagedCatalog() {
    // The same folder that Assets::RuntimePath() names at run time. The bundle and catalog.json
    // both go there, so the {RuntimePath} placeholder in the catalog leads back to base.bundle.
    const auto folder =
        host::fs::PackagedDataPath() / std::string(host::assets::kRuntimeFolderName);
    host::assets::AssetBundleWriter().AddText("Config", "plain").WriteTo(folder / "base.bundle");
    auto catalog = host::assets::ContentCatalogData::CreateDefault();
    catalog.AddBundle("base", "{RuntimePath}/base.bundle");
    // The last argument lists bundles by the name given to AddBundle, here "base", not by file
    // name.
    catalog.AddBundledAsset("Config", "Config", "TextAsset", {"base"});
    catalog.WriteTo(folder / "catalog.json");
  }

  // Passes no remote configuration, since the provider ignores it. The check is an EXPECT because
  // a fatal gtest assertion can only be used in a function that returns void.
  Result Baseline() {
    auto task = provider_.EnsureBaselineAsync(nullptr);
    EXPECT_TRUE(corvane::testing::RunFramesUntil([&] { return task.IsCompleted(); }));
    return task.Result();
  }

  // Marks the asset system initialised with `operation`, as a takeover would.
  static void MarkInitialised(const LocatorHandle& operation) {
    using namespace host::assets::internal_names;
    // The accessor is a static member, hence the null instance. The implementation it returns is
    // the object whose two fields are set next.
    auto* impl = AssetsInternals::FindStaticMember(ImplementationAccessor)
                     ->Get<host::assets::AssetsImpl*>(nullptr);
    // Both fields are needed: the operation to hand out, and the flag saying that initialisation
    // has begun, so that InitializeAsync returns this operation instead of loading a catalog.
    AssetsInternals::FindMember(InitializationOperation, host::assets::AssetsMemberKind::Field)
        ->Set(impl, operation);
    AssetsInternals::FindMember(HasStartedInitialization, host::assets::AssetsMemberKind::Field)
        ->Set(impl, true);
  }

  corvane::testing::TempDir temp_;
  corvane::testing::LogCapture log_;
  PlainAssetsCatalogProvider provider_;
};

TEST_F(PlainAssetsCatalogProviderTest, TheStandardInitialisationIsTheBaseline) {
  WritePackagedCatalog();
  EXPECT_EQ(provider_.Name(), "PlainAssets");
  LocatorHandle init;
  auto task = provider_.EnsureBaselineAsync(nullptr);
  // Asking again while the first call is still running gives the test a handle of its own on the
  // same operation, through which it can watch the references being dropped.
  init = Assets::InitializeAsync();  // the same running operation
  EXPECT_FALSE(task.IsCompleted());  // suspended while the catalog loads
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return task.IsCompleted(); }));
  // The arguments are success, packaged catalog used, resource version, target activated and
  // message.
  EXPECT_EQ(task.Result(), Result(true, true, kVersion, false, "普通 Assets Catalog ready。"));
  EXPECT_EQ(log_.Count("stage=PLAIN_CATALOG_READY 普通 Assets Catalog ready；未读取安全 Profile、"
                       "catalog.enc 或密文 Provider。"),
            1u);
  EXPECT_EQ(log_.Count("stage=BASELINE_CATALOG_READY 普通 Assets 基线 Catalog 已准备完成。"), 1u);
  EXPECT_FALSE(log_.Contains("FLOW_ORDER_VIOLATION"));
  EXPECT_FALSE(init.IsValid());  // its own release and the provider's extra one

  // The packaged catalog serves the game.
  auto text = Assets::LoadAssetAsync<host::assets::TextAsset>("Config");
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return text.IsDone(); }));
  EXPECT_EQ(text.Result()->text(), "plain");

  // No target decision and no refresh, whatever the remote configuration says.
  auto remote = std::make_shared<startup::StartupRemoteConfig>();
  // Differs from the packaged 1.2.3, so a result that still names 1.2.3 shows that the remote
  // version had no influence.
  remote->resVersion = "9.9.9";
  // Emptied here so that the final check on the log covers just the two calls that follow.
  log_.Clear();
  auto current = provider_.EnsureCurrentAsync(remote);
  // No frame has run since the call, so the task must have been complete when it was returned.
  ASSERT_TRUE(current.IsCompleted());
  EXPECT_EQ(current.Result(), Result(true, true, kVersion, false,
                                     "继续使用普通 Assets 本地 Catalog，跳过目标密文 Catalog。"));
  auto refresh = provider_.RefreshAfterRuntimeAssembliesLoadedAsync();
  ASSERT_TRUE(refresh.IsCompleted());
  EXPECT_EQ(refresh.Result(),
            Result(true, true, kVersion, false, "普通 Assets Catalog 无需刷新运行时类型索引。"));
  EXPECT_TRUE(log_.Lines().empty());
  provider_.ResetForTest();
}

TEST_F(PlainAssetsCatalogProviderTest, AFailedInitialisationReportsItsError) {
  const Result result = Baseline();  // nothing packaged
  EXPECT_FALSE(result.Success());
  EXPECT_TRUE(result.UsedPackagedCatalog());
  EXPECT_EQ(result.ResourceVersion(), kVersion);
  EXPECT_FALSE(result.TargetActivated());
  // Only the start of the message is compared; the text after "error=" comes from the failed load
  // and is left open.
  EXPECT_THAT(result.Message(),
              ::testing::StartsWith("普通 Assets 初始化失败：Unable to load the content catalog. "
                                    "url=" +
                                    Assets::RuntimePath() + "/catalog.json, error="));
  EXPECT_FALSE(log_.Contains("PLAIN_CATALOG_READY"));
  EXPECT_FALSE(log_.Contains("BASELINE_CATALOG_READY"));
}

TEST_F(PlainAssetsCatalogProviderTest, ASuccessWithoutLocatorReportsTheFallbackText) {
  // A finished operation that carries a null locator and no exception, which takes Evaluate past
  // its success branch to the fixed reason.
  MarkInitialised(Assets::GetResourceManager().CreateCompletedOperation(
      std::shared_ptr<host::assets::IResourceLocator>(), ""));
  EXPECT_EQ(Baseline(),
            Result::Failed("普通 Assets 初始化失败：Assets 初始化句柄未成功返回本地 Locator。",
                           true, kVersion));
}

TEST_F(PlainAssetsCatalogProviderTest, AHandleReleasedByOthersIsReportedInvalid) {
  WritePackagedCatalog();
  auto task = provider_.EnsureBaselineAsync(nullptr);
  LocatorHandle init = Assets::InitializeAsync();
  // Somebody gives back a reference that was not theirs: only the provider's extra one was
  // keeping the operation.
  init.Completed([](const host::assets::AsyncOperationHandle<>& done) {
    // This release comes on top of the operation's own, so the provider's reference is used up
    // before its coroutine reads the handle. Evaluate then finds the handle invalid, and the
    // provider must skip its own release.
    if (done.IsValid()) Assets::Release(done);
  });
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return task.IsCompleted(); }));
  EXPECT_EQ(task.Result(),
            Result::Failed("普通 Assets 初始化失败：初始化 Handle 已失效。", true, kVersion));
}

}  // namespace
}  // namespace corvane::security
