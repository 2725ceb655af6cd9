/*
 * Checks the loading view against scene objects made by BuildLoadingView, with parts left out or
 * destroyed as a case needs. The tests follow a view from binding through progress updates to
 * skins, reading results back from the slider, the percent label and the object tree. Captured log
 * lines show which lookups took place, so a second binding that logs nothing proves that the nodes
 * were not searched again. One view object serves a whole test, and so several cases also cover
 * moving from one root to the next.
 */
#include "startup/startup_loading_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/l10n/string_database.h"
#include "host/ui/animator.h"
#include "startup/startup_loading_skin_binding.h"
#include "startup/startup_loading_test_views.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::startup {
namespace {

using host::engine::GameObject;
using host::engine::Transform;
using host::engine::Vector2;
using testing::BuildLoadingView;
using testing::LoadingViewParts;
using testing::PercentOf;
using testing::SliderOf;
using Lines = std::vector<std::string>;

// The view is reset before the base fixture is torn down, so its skin is destroyed and its
// references dropped while the engine fixture is still up. The string table is cleared because
// entries set by one test would otherwise reach the next.
class StartupLoadingViewTest : public corvane::testing::EngineTest {
 protected:
  void TearDown() override {
    view_.Reset();
    host::l10n::StringDatabase::ResetForTest();
    EngineTest::TearDown();
  }
  StartupLoadingView view_;
};

// The slider gets the clamped value unrounded, while the label gets a whole percent. For 0.125 the
// slider holds 0.125 and the label shows 12%, as 12.5 goes to the even neighbour; 0.015 comes to
// 1.5 and shows 2%. Values below 0, above 1 and NaN are limited before both writes.
TEST_F(StartupLoadingViewTest, PercentRoundsHalvesToEven) {
  struct Case {
    float progress;
    float slider;
    const char* percent;
  };
  GameObject* root = BuildLoadingView();
  ASSERT_TRUE(view_.Bind(root));
  for (const Case& c :
       {Case{0.125f, 0.125f, "12%"}, Case{0.135f, 0.135f, "14%"}, Case{0.455f, 0.455f, "46%"},
        Case{0.005f, 0.005f, "0%"}, Case{0.015f, 0.015f, "2%"}, Case{-0.2f, 0, "0%"},
        Case{1.7f, 1, "100%"}, Case{NAN, 0, "0%"}}) {
    view_.UpdateProgress(c.progress, "caption");
    EXPECT_EQ(SliderOf(root)->value(), c.slider) << c.progress;
    EXPECT_EQ(PercentOf(root), c.percent) << c.progress;
  }
  EXPECT_EQ(testing::CaptionOf(root)->text(), "") << "the caption is never shown";
}

TEST_F(StartupLoadingViewTest, BindingFindsTheSceneViewAndRefreshesTheCaptionBinder) {
  corvane::testing::LogCapture log;
  // With no view in the scene both calls fail, but the quiet one must leave the log empty.
  EXPECT_FALSE(view_.TryBindExisting());
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(view_.Bind());
  EXPECT_EQ(log.Texts(), Lines{"[StartupLoading] scene LoadingView not found."});
  log.Clear();

  host::l10n::StringDatabase::SetEntry("startup", "loading", "加载中");
  GameObject* root = BuildLoadingView();
  auto* binder = root->transform()
                     ->Find(StartupLoadingView::ContentTextPath)
                     ->GetComponent<host::l10n::LocalizedStringBinder>();
  // The entry is in the database before the view is bound, since the caption is expected straight
  // after binding, without a frame being run.
  binder->SetTable("startup");
  binder->SetEntry("loading");
  root->SetActive(false);
  EXPECT_FALSE(view_.Bind()) << "only an active scene object is found";
  root->SetActive(true);
  ASSERT_TRUE(view_.TryBindExisting());
  EXPECT_EQ(view_.root(), root);
  EXPECT_EQ(testing::CaptionOf(root)->text(), "加载中");
  Transform* anchor = nullptr;
  EXPECT_TRUE(view_.TryGetPanelAnchor(anchor));
  EXPECT_EQ(anchor, root->transform()->Find("AdaptRoot/PanelAnchor"));
  EXPECT_EQ(log.Lines().size(), 1u) << "only the miss above";

  // Another root is bound under the view's name; the old one is left alone.
  GameObject* other = BuildLoadingView("Prebuilt");
  // Hidden so that the search made after `other` is destroyed finds nothing. This root still bears
  // the name LoadingView, so if it were active it would be bound again and the anchor below would
  // not be null.
  root->SetActive(false);
  ASSERT_TRUE(view_.Bind(other));
  EXPECT_EQ(other->name(), "LoadingView");
  view_.Show("", true);
  EXPECT_EQ(PercentOf(other), "0%");

  // Destroying the bound root makes the view invalid without a Reset call, and the anchor left
  // over from the first root must be overwritten with null.
  GameObject::DestroyImmediate(other);
  EXPECT_FALSE(view_.IsValid());
  EXPECT_FALSE(view_.TryGetPanelAnchor(anchor));
  EXPECT_EQ(anchor, nullptr);
}

// Binding succeeds whatever parts are missing. The errors are compared in full and in order, so
// changing the order of the lookups in Bind breaks this test.
TEST_F(StartupLoadingViewTest, MissingPartsAreLoggedAndLeftOut) {
  struct Case {
    LoadingViewParts parts;
    Lines errors;
  };
  const Case cases[] = {
      {{.slider = false, .content_binder = false},
       {"[StartupLoading] component not found. path=AdaptRoot/progressSlider, type=Slider",
        "[StartupLoading] component not found. path=AdaptRoot/progressSlider/contentTxt, "
        "type=LocalizedStringBinder"}},
      {{.progress_text = false, .content_text = false, .panel_anchor = false},
       {"[StartupLoading] component not found. path=AdaptRoot/progressSlider/progressTxt, "
        "type=RichTextLabel",
        "[StartupLoading] component not found. path=AdaptRoot/progressSlider/contentTxt, "
        "type=RichTextLabel",
        "[StartupLoading] node not found. path=AdaptRoot/PanelAnchor"}},
  };
  for (const Case& c : cases) {
    GameObject* root = BuildLoadingView("view", nullptr, c.parts);
    // Capture starts after the view is built, so the lines compared come from binding alone.
    corvane::testing::LogCapture log;
    EXPECT_TRUE(view_.Bind(root));
    EXPECT_EQ(log.Texts(host::log::Level::Error), c.errors);
    view_.UpdateProgress(0.5f);  // no part, no crash
    view_.Reset();
    GameObject::DestroyImmediate(root);
  }

  // A bare root: every node missing, and still a view.
  GameObject* bare = GameObject::Create("bare");
  corvane::testing::LogCapture log;
  EXPECT_TRUE(view_.Bind(bare));
  // The contentTxt line is there twice because the label and the localisation binder are looked up
  // separately. The missing skin root gives no line, as the view's root takes its place.
  EXPECT_EQ(log.Texts(),
            (Lines{
                "[StartupLoading] node not found. path=AdaptRoot/progressSlider",
                "[StartupLoading] node not found. path=AdaptRoot/progressSlider/progressTxt",
                "[StartupLoading] node not found. path=AdaptRoot/progressSlider/contentTxt",
                "[StartupLoading] node not found. path=AdaptRoot/progressSlider/contentTxt",
                "[StartupLoading] node not found. path=AdaptRoot/PanelAnchor",
            }));
  log.Clear();
  EXPECT_TRUE(view_.Bind(bare)) << "the same root again";
  EXPECT_TRUE(log.Lines().empty()) << "nodes are not read again";
  bare->SetActive(false);
  // The hidden root is still bound, because validity depends on the root being alive and not on
  // its being active. Show therefore needs no scene search, which would not find an inactive
  // object.
  view_.Show("", false);
  EXPECT_TRUE(bare->activeSelf()) << "Show activates the root";
}

// A skin template: a UI root with an animator, bound by the skin binding.
GameObject* BuildSkinTemplate() {
  GameObject* skin = GameObject::CreateTemplate("Skin", true);
  // Size and scale differ from the stretched result on purpose, so the test can tell that the copy
  // was reset to size 0,0 and scale 1.
  skin->rectTransform()->sizeDelta = {30, 40};
  skin->transform()->localScale = {3, 3, 3};
  auto* animator =
      GameObject::CreateUI("Art", skin->transform())->AddComponent<host::ui::Animator>();
  skin->AddComponent<StartupLoadingSkinBinding>()->SetAnimator(animator);
  return skin;
}

TEST_F(StartupLoadingViewTest, SkinGoesUnderTheSkinRootStretchedAndRestarted) {
  GameObject* skin = BuildSkinTemplate();
  GameObject* root = BuildLoadingView();
  corvane::testing::LogCapture log;
  view_.ApplySkin(nullptr);
  view_.ApplySkin(skin);  // binds the scene view first
  // The null template returned before the log line, so two calls leave one line.
  EXPECT_EQ(log.Count("[StartupLoadingView] ApplySkin Called"), 1u);
  GameObject* instance = view_.skinInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->transform()->parent(), root->transform()->Find("AdaptRoot/SkinRoot"));
  EXPECT_EQ(instance->rectTransform()->anchorMax, (Vector2{1, 1}));
  EXPECT_EQ(instance->rectTransform()->sizeDelta, (Vector2{0, 0}));
  EXPECT_EQ(instance->transform()->localScale, host::engine::Vector3::one());
  auto* animator = instance->GetComponentInChildren<host::ui::Animator>();
  // The copy is rebound once while the template's animator stays at 0, so the restart went to the
  // instance and not to its source.
  EXPECT_EQ(animator->rebindCount(), 1);
  EXPECT_EQ(skin->GetComponentInChildren<host::ui::Animator>(true)->rebindCount(), 0);

  // A second skin replaces the first; binding another root drops it without a new one.
  view_.ApplySkin(skin);
  GameObject* second = view_.skinInstance();
  EXPECT_NE(second, instance);
  // A frame is run before children are counted, which gives the destruction of the old skin time
  // to take effect.
  corvane::testing::RunFrames(1);
  EXPECT_EQ(root->transform()->Find("AdaptRoot/SkinRoot")->childCount(), 1);
  ASSERT_TRUE(view_.Bind(BuildLoadingView("other")));
  EXPECT_EQ(view_.skinInstance(), nullptr);
  corvane::testing::RunFrames(1);
  EXPECT_EQ(root->transform()->Find("AdaptRoot/SkinRoot")->childCount(), 0);

  // Without a skin root the copy goes right under the view's root.
  GameObject* plain = BuildLoadingView("plain", nullptr, {.skin_root = false});
  ASSERT_TRUE(view_.Bind(plain));
  view_.ApplySkin(skin);
  EXPECT_EQ(view_.skinInstance()->transform()->parent(), plain->transform());

  // Nor when the skin root is destroyed after binding.
  GameObject* later = BuildLoadingView("later");
  ASSERT_TRUE(view_.Bind(later));
  // The view still holds its reference to the skin root here. ApplySkin has to notice that the
  // object is gone and use the view's root instead.
  GameObject::DestroyImmediate(later->transform()->Find("AdaptRoot/SkinRoot")->gameObject());
  view_.ApplySkin(skin);
  EXPECT_EQ(view_.skinInstance()->transform()->parent(), later->transform());
}

}  // namespace
}  // namespace corvane::startup
