/*
 * Checks the packaged content from both ends: that generating it again yields the very bytes the
 * build produced, and that the asset system can instantiate the loading view from the build's
 * folder. The fixture isolates the tests by resetting the global asset state and restoring the
 * packaged data path.
 */
#include "player/packaged_content.h"

#include <gtest/gtest.h>

#include <string>

#include "host/assets/assets.h"
#include "host/assets/assets_internals.h"
#include "host/engine/game_object.h"
#include "host/fs/fs.h"
#include "host/l10n/localized_string_binder.h"
#include "host/ui/rich_text_label.h"
#include "host/ui/slider.h"
#include "testing/engine_test.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace corvane::player {
namespace {

namespace assets = host::assets;
using host::engine::GameObject;

// The packaged data path and the asset system are process-wide, so the fixture saves the path
// before a test can change it and resets the assets on both sides of the test.
class PackagedContentTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    previous_ = host::fs::PackagedDataPath();
    assets::Assets::ResetForTest();
    assets::AssetsInternals::ResetForTest();
  }
  void TearDown() override {
    assets::Assets::ResetForTest();
    assets::AssetsInternals::ResetForTest();
    EngineTest::TearDown();
    host::fs::SetPackagedDataPath(previous_);
  }
  std::filesystem::path previous_;
};

// Compares whole files, so it fails when the build's output is stale and also when the writer's
// output varies between runs, for example through an absolute path or an unstable key order.
TEST_F(PackagedContentTest, TheBuildPackagesTheContentItWrites) {
  corvane::testing::TempDir temp;
  WritePackagedContent(temp.path());
  for (const char* file : {"AssetCatalog/catalog.json", "AssetCatalog/startup.bundle",
                           "AssetCatalog/codepack.bundle"}) {
    SCOPED_TRACE(file);
    const auto built = host::fs::ReadAllBytes(std::filesystem::path(CORVANE_PACKAGED_DIR) / file);
    EXPECT_EQ(built, host::fs::ReadAllBytes(temp.path() / file));
  }
  // And the source assets its encrypted content is sealed from.
  WriteDemoSources(temp.path() / "source");
  for (std::string_view file :
       {kLoadingViewSourceFile, kCodePackManifestSourceFile, kCodePackBlobSourceFile}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(host::fs::ReadAllBytes(std::filesystem::path(CORVANE_DEMO_DIR) / "source" / file),
              host::fs::ReadAllBytes(temp.path() / "source" / file));
  }
}

// Follows the catalog, bundle and template through to live objects, then checks the node paths and
// components that the template promises.
TEST_F(PackagedContentTest, DefaultLoadingViewInstantiatesWithItsNodes) {
  host::fs::SetPackagedDataPath(CORVANE_PACKAGED_DIR);
  GameObject* ui_root = GameObject::CreateUI("UIRoot");
  // The operation finishes over several frames, so the result is read only after frames have been
  // run until it is done.
  auto handle = assets::Assets::InstantiateAsync(kDefaultLoadingViewAddress, ui_root->transform());
  // The bundle is read on a worker thread.
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return handle.IsDone(); }));
  ASSERT_EQ(handle.Status(), assets::AsyncOperationStatus::Succeeded)
      << host::ErrorText(handle.OperationException());
  GameObject* view = handle.Result().get();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->transform()->parent(), ui_root->transform());
  auto* t = view->transform();
  ASSERT_NE(t->Find("AdaptRoot/progressSlider"), nullptr);
  EXPECT_NE(t->Find("AdaptRoot/progressSlider")->GetComponent<host::ui::Slider>(), nullptr);
  EXPECT_EQ(t->Find("AdaptRoot/progressSlider/progressTxt")
                ->GetComponent<host::ui::RichTextLabel>()
                ->text(),
            "0%");
  auto* content = t->Find("AdaptRoot/progressSlider/contentTxt");
  ASSERT_NE(content, nullptr);
  EXPECT_NE(content->GetComponent<host::ui::RichTextLabel>(), nullptr);
  EXPECT_NE(content->GetComponent<host::l10n::LocalizedStringBinder>(), nullptr);
  EXPECT_NE(t->Find("AdaptRoot/PanelAnchor"), nullptr);
  EXPECT_NE(t->Find("AdaptRoot/SkinRoot"), nullptr);
  EXPECT_NE(view->rectTransform(), nullptr);
}

}  // namespace
}  // namespace corvane::player
