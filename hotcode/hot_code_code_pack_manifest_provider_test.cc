/*
 * Runs the manifest provider against a real catalog and bundle written to the packaged data
 * folder, and checks its result, its report lines and the flow trace. The fixture walks a start up
 * to the point where the target decision is still open; a test that goes through LoadAsync then
 * completes `provider_->current` itself and runs frames until the task ends. Lifetime is watched
 * through a separate hold on the manifest's bundle: once that hold is released, the bundle stays
 * loaded only if the provider's lease still keeps it.
 */
#include "hotcode/hot_code_code_pack_manifest_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "host/assets/asset_bundle.h"
#include "host/assets/asset_bundle_writer.h"
#include "host/assets/assets.h"
#include "host/assets/content_catalog.h"
#include "host/engine/game_object.h"
#include "host/fs/fs.h"
#include "host/tasks/task.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_catalog_test_support.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_shell_config_runtime.h"
#include "testing/http_server.h"

namespace corvane::hotcode {
namespace {

namespace assets = host::assets;
using corvane::testing::RunFramesUntil;
using startup::ResourceSecurityFlowCheckpoint;
using startup::ResourceSecurityFlowTrace;
using startup::StartupLoadingService;
using startup::testing::CountOf;
using startup::testing::FlowMessages;
using startup::testing::FlowStages;
using Result = startup::StartupAssetsCatalogPreparationResult;
using Provider = HotCodeCodePackManifestProvider;

constexpr std::string_view kAddress = Provider::ManifestAddress;

// A start up to the target decision, with the manifest in a packaged bundle.
class ManifestProviderTest : public startup::testing::CatalogTestBase {
 protected:
  // The checkpoints are recorded in start-up order, because TearDown fails a test whose log shows
  // an order violation. The baseline is completed here with the packaged 1.0.0, while `current`
  // stays open so that a test can pick its own target decision.
  void SetUp() override {
    CatalogTestBase::SetUp();
    ResourceSecurityFlowTrace::Begin("test");
    AcceptRemoteConfig();
    ResourceSecurityFlowTrace::Checkpoint(ResourceSecurityFlowCheckpoint::BaselineCatalogReady,
                                          "test");
    ResourceSecurityFlowTrace::MarkLoadingViewStage(true);
    ASSERT_TRUE(StartupLoadingService::BindLoadingView(host::engine::GameObject::Create("view")));
    ResourceSecurityFlowTrace::Checkpoint(ResourceSecurityFlowCheckpoint::LoadingViewBound, "test");
    provider_->baseline.SetResult(Result::Succeeded(true, "1.0.0", false, "baseline ready"));
  }
  // Read before the base class tears down. A test that clears log_ in its body drops what was
  // logged up to then, so for it these checks cover only what came after.
  void TearDown() override {
    EXPECT_FALSE(log_.Contains("FLOW_ORDER_VIOLATION"));
    EXPECT_FALSE(log_.Contains("FIRST_REQUEST_UNEXPECTED"));
    CatalogTestBase::TearDown();
  }

  // Writes a bundle with one text asset and a catalog that maps the manifest's address to it. The
  // two file names are fixed, so a later call replaces the manifest of an earlier one.
  void WriteManifest(std::string_view text) {
    const auto folder = host::fs::PackagedDataPath() / std::string(assets::kRuntimeFolderName);
    assets::AssetBundleWriter().AddText(std::string(kAddress), text).WriteTo(folder / "cp.bundle");
    assets::ContentCatalogData catalog = assets::ContentCatalogData::CreateDefault();
    catalog.AddBundle("cp", "{RuntimePath}/cp.bundle");
    catalog.AddBundledAsset(std::string(kAddress), std::string(kAddress), "TextAsset", {"cp"});
    catalog.WriteTo(folder / "catalog.json");
  }

  // The manifest's bundle, held until ReleaseHold.
  std::shared_ptr<assets::AssetBundle> HoldBundle() {
    // Loads the bundles behind the address without the text asset itself. The catalog lists just
    // one bundle, "cp", for it, hence at(0) below.
    held_ = assets::Assets::DownloadDependenciesAsync({std::string(kAddress)});
    EXPECT_TRUE(RunFramesUntil([&] { return held_.IsDone(); }));
    return std::any_cast<std::shared_ptr<assets::IAssetBundleResource>>(held_.Result().at(0))
        ->GetAssetBundle();
  }
  void ReleaseHold() { assets::Assets::Release(held_); }

  HotCodeManifestLoadResult Load() {
    // The Provider temporary is gone at the end of this statement, while the task may still be
    // waiting. That works because the class has no data members for the coroutine to read later.
    host::tasks::Task<HotCodeManifestLoadResult> task = Provider().LoadAsync(report_);
    EXPECT_TRUE(RunFramesUntil([&] { return task.IsCompleted(); }));
    return task.Result();
  }

  std::shared_ptr<HotCodeLoadReport> report_ = std::make_shared<HotCodeLoadReport>();
  assets::AsyncOperationHandle<std::vector<std::any>> held_;
};

TEST_F(ManifestProviderTest, ReadsTheManifestAfterTheDecisionAndLeasesItsAsset) {
  WriteManifest(R"({"SchemaVersion": 3, "CodePackVersion": "1.4.2", "Required": true})");
  // The first argument, false, is what shows up as packaged=False in the flow message and
  // baseline=False in the report; the last one becomes the report's first line.
  provider_->current.SetResult(Result::Succeeded(false, "2.0.0", true, "target activated"));
  // Taken before the log is cleared, so the single FIRST_ASSETS_REQUEST counted below was logged
  // during Load and not by this hold.
  const auto bundle = HoldBundle();
  log_.Clear();

  const HotCodeManifestLoadResult result = Load();
  ASSERT_TRUE(result.Manifest());
  EXPECT_EQ(result.Manifest()->CodePackVersion, "1.4.2");
  EXPECT_TRUE(result.Manifest()->Required);
  EXPECT_EQ(result.Address(), kAddress);
  EXPECT_FALSE(result.UsedLocalBaseline());
  EXPECT_EQ(report_->ToString(),
            "target activated\n"
            "manifest=CodePack/Interpreter/Manifest/InterpreterCodePackManifest, version=1.4.2, "
            "baseline=False\n");
  EXPECT_EQ(report_->ManifestAddress(), kAddress);
  EXPECT_EQ(report_->CodePackVersion(), "1.4.2");
  EXPECT_THAT(FlowMessages(log_, "CODEPACK_MANIFEST_REQUESTED"),
              ::testing::ElementsAre(
                  "目标 Catalog 决策完成，准备读取 CodePack manifest。address=CodePack/Interpreter/"
                  "Manifest/InterpreterCodePackManifest, packaged=False"));
  EXPECT_EQ(CountOf(FlowStages(log_), "FIRST_ASSETS_REQUEST"), 1u);

  // The lease keeps the manifest's asset, and with it the bundle, loaded.
  ReleaseHold();
  EXPECT_TRUE(bundle->IsLoaded());
  const HotCodeManifestLoadResult copy = result;
  copy.ReleaseBundleLease();
  EXPECT_FALSE(bundle->IsLoaded());
  result.ReleaseBundleLease();  // shared with the copy: released once
  EXPECT_FALSE(bundle->IsLoaded());
}

// The manifest is written although it must not be read, so that the skip can only come from the
// decision. The result has an empty address and still counts as the local baseline.
TEST_F(ManifestProviderTest, AFailedDecisionRequestsNoAsset) {
  WriteManifest(R"({"SchemaVersion": 3})");
  provider_->current.SetResult(Result::Failed("target broken", true, "1.0.0"));
  log_.Clear();

  const HotCodeManifestLoadResult result = Load();
  EXPECT_FALSE(result.Manifest());
  EXPECT_EQ(result.Address(), "");
  EXPECT_TRUE(result.UsedLocalBaseline());
  EXPECT_EQ(report_->ToString(), "target broken\nmanifest skipped: Assets Catalog is not ready.\n");
  const std::vector<std::string> stages = FlowStages(log_);
  EXPECT_EQ(CountOf(stages, "FIRST_ASSETS_REQUEST"), 0u);
  EXPECT_EQ(CountOf(stages, "ASSETS_REQUEST"), 0u);
  EXPECT_EQ(CountOf(stages, "CODEPACK_MANIFEST_REQUESTED"), 0u);
  result.ReleaseBundleLease();  // no lease: nothing happens
}

TEST_F(ManifestProviderTest, AManifestThatCannotBeReadReleasesItsAssetAtOnce) {
  const std::string address(kAddress);
  // Four texts give three kinds of line. Blank text is "empty"; "null" is valid JSON but yields no
  // manifest, so it is "parse failed"; a wrong kind or cut-off text makes the parser throw, which
  // turns into "load failed" with the error's message.
  const struct Case {
    const char* text;
    std::string line;
  } cases[] = {
      {" \r\n\t", "manifest empty: " + address},
      {"null", "manifest parse failed: " + address},
      {R"({"SchemaVersion": "3"})",
       "manifest load failed: " + address + ", error=Invalid JSON value for 'SchemaVersion'."},
      {"{\"SchemaVersion\": ",
       "manifest load failed: " + address + ", error=JSON parse error at byte "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Drops what the previous case loaded, so that this case works with the catalog and bundle
    // written next.
    host::assets::Assets::ResetForTest();
    WriteManifest(c.text);
    const auto bundle = HoldBundle();
    report_ = std::make_shared<HotCodeLoadReport>();

    // Called with the address directly, so no decision is needed; the true passed here comes back
    // through UsedLocalBaseline.
    auto task = Provider::TryLoadManifestFromAddressAsync(address, true, report_);
    ASSERT_TRUE(RunFramesUntil([&] { return task.IsCompleted(); }));
    const HotCodeManifestLoadResult result = task.Result();
    EXPECT_FALSE(result.Manifest());
    EXPECT_EQ(result.Address(), kAddress);
    EXPECT_TRUE(result.UsedLocalBaseline());
    // A parse error's byte offset is the reader's; the rest of each line is fixed.
    if (c.line.ends_with("byte ")) {
      // The line goes into the pattern unescaped, which works because neither this case's text nor
      // the address holds a regex character.
      EXPECT_THAT(report_->ToString(), ::testing::MatchesRegex(c.line + "[0-9]+\\.\n"));
    } else {
      EXPECT_EQ(report_->ToString(), c.line + "\n");
    }
    // `result` is still alive at this point, so a lease inside it would keep the bundle loaded and
    // fail the next check.
    ReleaseHold();
    EXPECT_FALSE(bundle->IsLoaded()) << "released before the provider returned";
  }
}

// Through the provider's own entry, which adds the missing line.
TEST_F(ManifestProviderTest, AMissingManifestAssetIsEmpty) {
  WriteManifest("{}");
  // A catalog without the manifest's address.
  const auto folder = host::fs::PackagedDataPath() / std::string(assets::kRuntimeFolderName);
  // Overwrites the catalog only. The bundle file stays on disk, but nothing maps the address to it
  // any more, and that ends as an empty manifest rather than as a load error.
  assets::ContentCatalogData::CreateDefault().WriteTo(folder / "catalog.json");
  provider_->current.SetResult(Result::Succeeded(false, "2.0.0", true, ""));
  const HotCodeManifestLoadResult result = Load();
  EXPECT_FALSE(result.Manifest());
  EXPECT_EQ(report_->ToString(),
            "manifest empty: " + std::string(kAddress) +
                "\nmanifest missing: encrypted baseline provider returned empty result.\n");
}

TEST_F(ManifestProviderTest, TheShellsPackagedBaselineMakesEveryResultUseIt) {
  provider_->current.SetResult(Result::Succeeded(true, "1.0.0", false, "packaged kept"));
  WriteManifest("{}");
  // "{}" is enough for a manifest: every key may be absent.
  ASSERT_TRUE(Load().Manifest());
  ASSERT_TRUE(startup::StartupShellConfigRuntime::UsesPackagedResourceBaseline());
  // Built with false and still true, because the getter also asks for the shell's present state
  // instead of relying on the stored flag alone.
  EXPECT_TRUE(HotCodeManifestLoadResult(std::nullopt, "", false).UsedLocalBaseline());
}

}  // namespace
}  // namespace corvane::hotcode
