// Support of the loading tests: a fixture with a fresh engine, loading facade, skin gate and
// registry and asset system over a packaged folder holding the player's packaged content, and
// loading views built in the scene with the parts each test asks for.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/assets/assets.h"
#include "host/assets/assets_internals.h"
#include "host/engine/game_object.h"
#include "host/fs/fs.h"
#include "host/l10n/localized_string_binder.h"
#include "host/ui/rich_text_label.h"
#include "host/ui/slider.h"
#include "player/packaged_content.h"
#include "startup/startup_loading_bridge.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_loading_skin_registry.h"
#include "testing/engine_test.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace corvane::startup::testing {

class LoadingTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    previous_packaged_ = host::fs::PackagedDataPath();
    host::fs::SetPackagedDataPath(temp_.path() / "packaged");
    player::WritePackagedContent(host::fs::PackagedDataPath());
    ResetLoading();
  }
  void TearDown() override {
    ResetLoading();
    StartupLoadingBridge::SetAssetsRequestObserver(nullptr);
    EngineTest::TearDown();
    host::fs::SetPackagedDataPath(previous_packaged_);
  }
  static void ResetLoading() {
    StartupLoadingService::ResetForNewSession();
    StartupLoadingBridge::Reset();
    StartupLoadingSkinRegistry::Reset();
    host::assets::Assets::ResetForTest();
    host::assets::AssetsInternals::ResetForTest();
  }
  // An instance of the packaged default loading view under `parent`, as the launch creates it.
  static host::engine::GameObject* InstantiatePackagedView(host::engine::Transform* parent) {
    auto handle =
        host::assets::Assets::InstantiateAsync(player::kDefaultLoadingViewAddress, parent);
    // The bundle is read on a worker thread.
    EXPECT_TRUE(corvane::testing::RunFramesUntil([&] { return handle.IsDone(); }));
    return handle.IsDone() ? handle.Result().get() : nullptr;
  }

  corvane::testing::TempDir temp_;

 private:
  std::filesystem::path previous_packaged_;
};

struct LoadingViewParts {
  bool slider = true;
  bool progress_text = true;
  bool content_text = true;
  bool content_binder = true;
  bool panel_anchor = true;
  bool skin_root = true;
};

// A view root named `name` under `parent` with the nodes of the loading view; a node whose
// component is left out is still there, a missing anchor or skin root is not.
inline host::engine::GameObject* BuildLoadingView(std::string name = "LoadingView",
                                                  host::engine::Transform* parent = nullptr,
                                                  LoadingViewParts parts = {}) {
  using host::engine::GameObject;
  GameObject* root = GameObject::CreateUI(std::move(name), parent);
  GameObject* adapt = GameObject::CreateUI("AdaptRoot", root->transform());
  GameObject* slider = GameObject::CreateUI("progressSlider", adapt->transform());
  if (parts.slider) slider->AddComponent<host::ui::Slider>();
  GameObject* progress = GameObject::CreateUI("progressTxt", slider->transform());
  if (parts.progress_text) progress->AddComponent<host::ui::RichTextLabel>();
  GameObject* content = GameObject::CreateUI("contentTxt", slider->transform());
  if (parts.content_text) content->AddComponent<host::ui::RichTextLabel>();
  if (parts.content_binder) content->AddComponent<host::l10n::LocalizedStringBinder>();
  if (parts.panel_anchor) GameObject::CreateUI("PanelAnchor", adapt->transform());
  if (parts.skin_root) GameObject::CreateUI("SkinRoot", adapt->transform());
  return root;
}

inline host::ui::Slider* SliderOf(const host::engine::GameObject* view) {
  return view->transform()->Find("AdaptRoot/progressSlider")->GetComponent<host::ui::Slider>();
}

inline std::string PercentOf(const host::engine::GameObject* view) {
  return view->transform()
      ->Find("AdaptRoot/progressSlider/progressTxt")
      ->GetComponent<host::ui::RichTextLabel>()
      ->text();
}

inline host::ui::RichTextLabel* CaptionOf(const host::engine::GameObject* view) {
  return view->transform()
      ->Find("AdaptRoot/progressSlider/contentTxt")
      ->GetComponent<host::ui::RichTextLabel>();
}

}  // namespace corvane::startup::testing
