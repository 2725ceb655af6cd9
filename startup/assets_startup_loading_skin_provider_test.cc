/*
 * Checks the skin provider against a real bundle and catalog written into the packaged data
 * folder. One test runs the static installers and looks the provider up in the registry, one
 * follows a skin from the catalog into the packaged loading view, and one loads from a catalog
 * that lacks the skin. The request notice travels from the provider through the loading bridge to
 * whichever observer the test has set.
 */
#include "startup/assets_startup_loading_skin_provider.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/assets/asset_bundle_writer.h"
#include "host/assets/content_catalog.h"
#include "host/engine/static_installer.h"
#include "host/ui/animator.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_loading_skin_binding.h"
#include "startup/startup_loading_test_views.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::startup {
namespace {

namespace assets = host::assets;
using host::engine::GameObject;

constexpr std::string_view kSkinAddress =
    AssetsStartupLoadingSkinProvider::StartupLoadingSkinAddress;

class AssetsStartupLoadingSkinProviderTest : public testing::LoadingTest {
 protected:
  void SetUp() override {
    LoadingTest::SetUp();
    // The trace is static, and the skin test moves it through several checkpoints, so it is reset
    // both before and after a test.
    ResourceSecurityFlowTrace::ResetForTest();
  }
  void TearDown() override {
    ResourceSecurityFlowTrace::ResetForTest();
    LoadingTest::TearDown();
  }
  // The packaged catalog with the default view and, when asked, a skin whose binding names its
  // content root and animator by path.
  void WriteCatalog(bool with_skin) {
    const auto runtime = host::fs::PackagedDataPath() / std::string(assets::kRuntimeFolderName);
    const std::string view(player::kDefaultLoadingViewAddress);
    assets::AssetBundleWriter bundle;
    bundle.AddTemplate(view, player::DefaultLoadingViewTemplate());
    if (with_skin) {
      bundle.AddTemplate(std::string(kSkinAddress), assets::ParseTemplate(R"({
        "name": "StartupLoadingSkin", "ui": true,
        "components": [{"type": "StartupLoadingSkinBinding",
                        "fields": {"contentRoot": "Content", "animator": "Content/Art"}}],
        "children": [{"name": "Content", "ui": true,
                      "children": [{"name": "Art", "ui": true,
                                    "components": [{"type": "Animator"}]}]}]})"));
    }
    // The file name has to match the "{RuntimePath}/skin.bundle" entry below, or the catalog would
    // point at a bundle that is not there.
    bundle.WriteTo(runtime / "skin.bundle");
    auto catalog = assets::ContentCatalogData::CreateDefault();
    catalog.AddBundle("skin", "{RuntimePath}/skin.bundle");
    catalog.AddBundledAsset(view, view, "GameObject", {"skin"});
    // Bundle and catalog follow the same flag. Without the skin, the catalog does not list its
    // address and the load has to fail.
    if (with_skin)
      catalog.AddBundledAsset(std::string(kSkinAddress), std::string(kSkinAddress), "GameObject",
                              {"skin"});
    catalog.WriteTo(runtime / "catalog.json");
  }
};

TEST_F(AssetsStartupLoadingSkinProviderTest, InstallerRegistersTheProvider) {
  host::engine::StaticInstallers::RunAllForTest();
  std::shared_ptr<IStartupLoadingSkinProvider> provider;
  ASSERT_TRUE(StartupLoadingSkinRegistry::TryGetProvider(provider));
  // The registry hands out the interface, so the cast is what proves that this provider was
  // registered and not another one.
  EXPECT_NE(std::dynamic_pointer_cast<AssetsStartupLoadingSkinProvider>(provider), nullptr);
}

TEST_F(AssetsStartupLoadingSkinProviderTest, SkinFromTheCatalogIsAppliedToThePackagedView) {
  WriteCatalog(true);
  // A flow at the loading stage with a prebuilt view: the skin may be the first request.
  ResourceSecurityFlowTrace::Begin("test");
  for (auto checkpoint : {ResourceSecurityFlowCheckpoint::LocalConfigReady,
                          ResourceSecurityFlowCheckpoint::SecurityConfigReady,
                          ResourceSecurityFlowCheckpoint::BaselineCatalogReady})
    ResourceSecurityFlowTrace::Checkpoint(checkpoint, "");
  ResourceSecurityFlowTrace::MarkLoadingViewStage(true);
  // This joins the bridge to the flow trace; the FIRST_ASSETS_REQUEST line checked at the end is
  // logged through it.
  StartupLoadingBridge::SetAssetsRequestObserver(&ResourceSecurityFlowTrace::AssetsRequest);
  StartupLoadingSkinRegistry::RegisterOrReplace(
      std::make_shared<AssetsStartupLoadingSkinProvider>());
  // The capture starts after the flow setup, so the counts below cover only the view and the skin.
  corvane::testing::LogCapture log;

  GameObject* view = InstantiatePackagedView(GameObject::CreateUI("UIRoot")->transform());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(StartupLoadingService::BindLoadingView(view));
  StartupLoadingBridge::MarkCatalogDecisionCompleted();
  // The skin arrives asynchronously, so frames have to run until the view holds an instance.
  ASSERT_TRUE(corvane::testing::RunFramesUntil(
      [] { return StartupLoadingService::View().skinInstance() != nullptr; }));

  GameObject* skin = StartupLoadingService::View().skinInstance();
  EXPECT_EQ(skin->transform()->parent(), view->transform()->Find("AdaptRoot/SkinRoot"));
  auto* binding = skin->GetComponent<StartupLoadingSkinBinding>();
  // The template names the content root as the string "Content"; the binding must have resolved it
  // to the child of this very instance.
  EXPECT_EQ(binding->ContentRoot(), skin->transform()->Find("Content"));
  // Applying the skin has to rebind its animator exactly once.
  EXPECT_EQ(skin->GetComponentInChildren<host::ui::Animator>()->rebindCount(), 1);
  EXPECT_EQ(log.Count("[StartupLoadingView] ApplySkin Called"), 1u);
  EXPECT_EQ(log.Count("stage=FIRST_ASSETS_REQUEST operation=LoadAssetAsync, address=" +
                      std::string(kSkinAddress) + ", caller=AssetsStartupLoadingSkinProvider.Load"),
            1u);
  EXPECT_TRUE(log.Texts(host::log::Level::Error).empty());
}

TEST_F(AssetsStartupLoadingSkinProviderTest, MissingSkinIsReportedAsAFailedLoad) {
  WriteCatalog(false);
  std::vector<std::string> requests;
  // The observer and both callbacks write to locals by reference, so these must outlive the frames
  // run below.
  StartupLoadingBridge::SetAssetsRequestObserver(
      [&](std::string_view operation, std::string_view address, std::string_view caller) {
        requests.push_back(fmt::format("{} {} {}", operation, address, caller));
      });
  std::vector<std::string> failures;
  int loaded = 0;
  AssetsStartupLoadingSkinProvider provider;
  provider.Load([&](GameObject*) { ++loaded; },
                [&](std::string_view message) { failures.emplace_back(message); });
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return !failures.empty(); }));
  // A failed load must report through the failure callback alone.
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(failures,
            std::vector<std::string>{"Load startup loading skin failed. "
                                     "address=Remote/Startup/Loading/StartupLoadingSkin"});
  // The request is announced before loading starts, so it is seen even though the load fails. The
  // list is compared before the second load, which would add another entry.
  EXPECT_EQ(requests, std::vector<std::string>{"LoadAssetAsync "
                                               "Remote/Startup/Loading/StartupLoadingSkin "
                                               "AssetsStartupLoadingSkinProvider.Load"});

  // Without callbacks a load is still made and ends quietly.
  provider.Load(nullptr, nullptr);
  // With no callback to wait for, a fixed number of frames gives the second load time to complete.
  corvane::testing::RunFrames(2);
}

}  // namespace
}  // namespace corvane::startup
