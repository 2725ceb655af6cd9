/*
 * Drives the fitter and the manager against a simulated screen and checks panel offsets and
 * announcements after a set number of frames. The fixture builds a canvas, a parent and a panel,
 * and its helpers put the screen in portrait or landscape. Fitting tests set the screen first,
 * build, add the fitter and then run a frame, since a fit needs a started component. Expected
 * values are offsets from the panel's anchors in its parent's space, so a mirrored parent swaps
 * the horizontal sides.
 */
#include "ui/safe_area/safe_area_fitter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/engine/application.h"
#include "host/engine/camera.h"
#include "host/engine/game_object.h"
#include "host/ui/canvas.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::ui::safe_area {
namespace {

using host::engine::GameObject;
using host::engine::Object;
using host::engine::Rect;
using host::engine::RectTransform;
using host::engine::Screen;
using host::engine::ScreenOrientation;
using host::engine::Vector2;
using host::engine::Vector3;
using host::ui::Canvas;
using host::ui::RenderMode;

// The stretched panel shows that a fit shrinks it; the fixed ones, whose two anchors coincide,
// show that a fit shifts them and keeps their size.
enum class Panel { Stretch, FixedTop, FixedLeft, FixedRight };

// With the anchors on the parent's corners and no size delta, all four offsets start at 0, so an
// expected offset is the fit's inset itself.
void Stretch(RectTransform& r) {
  r.anchorMin = {0, 0};
  r.anchorMax = {1, 1};
  r.sizeDelta = {0, 0};
  r.anchoredPosition = {0, 0};
}

void Lay(RectTransform& r, Panel kind) {
  switch (kind) {
    case Panel::Stretch:
      Stretch(r);
      return;
    case Panel::FixedTop:  // 600 x 200 against the top edge
      // Anchors and pivot share the middle of the top edge, so the offsets start at (-300, -200)
      // and (300, 0).
      r.anchorMin = r.anchorMax = r.pivot = {0.5f, 1};
      r.sizeDelta = {600, 200};
      return;
    case Panel::FixedLeft:  // 300 x 200 against the left edge
      // Offsets start at (0, -100) and (300, 100).
      r.anchorMin = r.anchorMax = r.pivot = {0, 0.5f};
      r.sizeDelta = {300, 200};
      return;
    case Panel::FixedRight:  // 300 x 200 against the right edge
      // Offsets start at (-300, -100) and (0, 100); under a mirrored parent this side is drawn
      // towards the left of the screen.
      r.anchorMin = r.anchorMax = r.pivot = {1, 0.5f};
      r.sizeDelta = {300, 200};
      return;
  }
}

class SafeAreaFitterTest : public corvane::testing::EngineTest {
 protected:
  // An overlay canvas filling the screen, a stretched parent (mirrored when asked) and the panel.
  struct Ui {
    Canvas* canvas;
    RectTransform* parent;
    RectTransform* panel;
    GameObject* go;
  };
  // Leaves the fitter out, so a test can still change the canvas before the first fit. The parent
  // between canvas and panel can be resized or mirrored without touching the canvas.
  Ui Build(Panel kind, bool mirrored = false) {
    GameObject* root = GameObject::CreateUI("Canvas");
    Stretch(*root->rectTransform());
    Ui ui{};
    ui.canvas = root->AddComponent<Canvas>();
    GameObject* parent = GameObject::CreateUI("Parent", root->transform());
    Stretch(*parent->rectTransform());
    if (mirrored) parent->transform()->localScale = {-1, 1, 1};
    ui.parent = parent->rectTransform();
    ui.go = GameObject::CreateUI("Panel", parent->transform());
    ui.panel = ui.go->rectTransform();
    Lay(*ui.panel, kind);
    return ui;
  }

  // The safe area spans y 100 to 1820, which leaves 1920 - 1820 = 100 above it.
  static void Portrait() {
    Screen::SetResolution(1080, 1920);
    Screen::SetOrientation(ScreenOrientation::Portrait);
    Screen::SetSafeArea(Rect{0, 100, 1080, 1720});  // 100 unsafe at the top and the bottom
  }
  // The band comes off both sides: 100 leaves x 100 to 1820. The area alone therefore cannot tell
  // the notch's side; only the cut-out list can.
  static void Landscape(float band = 100) {
    Screen::SetResolution(1920, 1080);
    Screen::SetOrientation(ScreenOrientation::LandscapeLeft);
    Screen::SetSafeArea(Rect{band, 0, 1920 - 2 * band, 1080});
  }

  // The tolerance of a hundredth of a unit absorbs float rounding. EXPECT rather than ASSERT
  // reports all four numbers of a failing layout.
  static void ExpectOffsets(const RectTransform& r, Vector2 min, Vector2 max) {
    EXPECT_NEAR(r.offsetMin().x, min.x, 1e-2);
    EXPECT_NEAR(r.offsetMin().y, min.y, 1e-2);
    EXPECT_NEAR(r.offsetMax().x, max.x, 1e-2);
    EXPECT_NEAR(r.offsetMax().y, max.y, 1e-2);
  }
};

// Reaches from y 1820 to 1920, the top edge in Portrait, and is as deep as the unsafe band there.
const Rect kTopNotch{440, 1820, 200, 100};
// Starts at x 0 and is 100 wide, the same as Landscape's default band.
const Rect kLeftNotch{0, 440, 100, 200};

TEST_F(SafeAreaFitterTest, FitsTheChosenEdgesInTheParentsSpace) {
  struct Case {
    std::string name;
    bool landscape;
    float band;
    std::vector<Rect> cutouts;
    Panel panel;
    bool mirrored;
    SafeAreaEdge edges;
    SafeAreaFitMode mode;
    Vector2 min, max;
  };
  using E = SafeAreaEdge;
  using M = SafeAreaFitMode;
  // The fixed top panel moves down by the 100 band, from (-300, -200) and (300, 0) to (-300, -300)
  // and (300, -100); against the bottom band it stays put, as it covers only y 1720 to 1920. In a
  // mirrored parent the screen's left is the parent's right, so a left notch shows up as a max x
  // of -100, and the fixed right panel goes from -300 and 0 to -340 and -40. With both bands
  // fitted, mirroring makes no difference.
  const Case cases[] = {
      {"stretched, whole safe area",
       false,
       0,
       {},
       Panel::Stretch,
       false,
       E::All,
       M::SafeArea,
       {0, 100},
       {0, -100}},
      {"cut-outs only, none on the device",
       false,
       0,
       {},
       Panel::Stretch,
       false,
       E::All,
       M::CutoutOnly,
       {0, 0},
       {0, 0}},
      {"cut-outs only, a top notch",
       false,
       0,
       {kTopNotch},
       Panel::Stretch,
       false,
       E::All,
       M::CutoutOnly,
       {0, 0},
       {0, -100}},
      {"top edge only",
       false,
       0,
       {},
       Panel::Stretch,
       false,
       E::Top,
       M::SafeArea,
       {0, 0},
       {0, -100}},
      {"no edges",
       false,
       0,
       {kTopNotch},
       Panel::Stretch,
       false,
       E::None,
       M::SafeArea,
       {0, 0},
       {0, 0}},
      {"fixed panel shifted down from the notch",
       false,
       0,
       {kTopNotch},
       Panel::FixedTop,
       false,
       E::All,
       M::CutoutOnly,
       {-300, -300},
       {300, -100}},
      {"fixed panel clear of the bottom band",
       false,
       0,
       {},
       Panel::FixedTop,
       false,
       E::Bottom,
       M::SafeArea,
       {-300, -200},
       {300, 0}},
      {"landscape, left notch",
       true,
       100,
       {kLeftNotch},
       Panel::Stretch,
       false,
       E::Horizontal,
       M::CutoutOnly,
       {100, 0},
       {0, 0}},
      {"landscape, left notch, mirrored parent",
       true,
       100,
       {kLeftNotch},
       Panel::Stretch,
       true,
       E::Horizontal,
       M::CutoutOnly,
       {0, 0},
       {-100, 0}},
      {"fixed panel moved 40 right",
       true,
       40,
       {Rect{0, 440, 40, 200}},
       Panel::FixedLeft,
       false,
       E::Left,
       M::CutoutOnly,
       {40, -100},
       {340, 100}},
      {"fixed panel moved 40 right in a mirrored parent",
       true,
       40,
       {Rect{0, 440, 40, 200}},
       Panel::FixedRight,
       true,
       E::Left,
       M::CutoutOnly,
       {-340, -100},
       {-40, 100}},
      {"landscape, both bands",
       true,
       100,
       {},
       Panel::Stretch,
       true,
       E::All,
       M::SafeArea,
       {100, 0},
       {-100, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one test body, so the previous row's objects and screen state must be cleared
    // before the next row sets its own.
    corvane::testing::ResetEngine();
    if (c.landscape) {
      Landscape(c.band);
    } else {
      Portrait();
    }
    Screen::SetCutouts(c.cutouts);
    Ui ui = Build(c.panel, c.mirrored);
    ui.go->AddComponent<SafeAreaFitter>(c.edges, c.mode);
    // The fit waits for the component to start, so without this frame the offsets would still be
    // the ones Lay gave.
    corvane::testing::RunFrames(1);
    ExpectOffsets(*ui.panel, c.min, c.max);
  }
}

// The offsets must match the overlay's, 100 and not 1: the canvas scale of 0.01 has to cancel out
// when screen pixels become parent units.
TEST_F(SafeAreaFitterTest, ACameraCanvasFitsAsTheOverlayDoes) {
  Portrait();
  Ui ui = Build(Panel::Stretch);
  ui.canvas->SetRenderMode(RenderMode::ScreenSpaceCamera);
  // The 1080 x 1920 canvas at a hundredth of its size fills an orthographic view 19.2 high.
  ui.canvas->transform()->localScale = {0.01f, 0.01f, 1};
  auto* camera = GameObject::Create("Camera")->AddComponent<host::engine::Camera>();
  camera->orthographic = true;
  // This is half the view's height: 2 x 9.6 = 19.2, the same as 1920 x 0.01.
  camera->orthographicSize = 9.6f;
  camera->transform()->localPosition = {540, 960, -10};
  ui.canvas->SetWorldCamera(camera);
  ui.go->AddComponent<SafeAreaFitter>(SafeAreaEdge::All, SafeAreaFitMode::SafeArea);
  corvane::testing::RunFrames(1);
  ExpectOffsets(*ui.panel, {0, 100}, {0, -100});
}

TEST_F(SafeAreaFitterTest, WithoutAScreenSpaceTheCapturedOffsetsComeBack) {
  Portrait();
  Ui ui = Build(Panel::Stretch);
  auto* fitter = ui.go->AddComponent<SafeAreaFitter>(SafeAreaEdge::All, SafeAreaFitMode::SafeArea);
  corvane::testing::RunFrames(1);
  ExpectOffsets(*ui.panel, {0, 100}, {0, -100});

  // The panel holds fitted offsets at this point, so zeros afterwards prove a restore and not
  // merely a skipped fit.
  ui.canvas->SetRenderMode(RenderMode::WorldSpace);
  fitter->ApplySafeArea(Screen::safeArea());
  ExpectOffsets(*ui.panel, {0, 0}, {0, 0});

  ui.canvas->SetRenderMode(RenderMode::ScreenSpaceCamera);  // and no camera
  // The mode is the one already set; the call takes the setter's own route to a fit, which must
  // cope with the absent camera too.
  fitter->SetFitMode(SafeAreaFitMode::SafeArea);
  fitter->ApplySafeArea(Screen::safeArea());
  ExpectOffsets(*ui.panel, {0, 0}, {0, 0});

  // Fitting again gives 100, not 200, because the captured layout survives the restores and is
  // still the starting point.
  ui.canvas->SetRenderMode(RenderMode::ScreenSpaceOverlay);
  fitter->ApplySafeArea(Screen::safeArea());
  ExpectOffsets(*ui.panel, {0, 100}, {0, -100});

  // Under a plain parent.
  GameObject* plain = GameObject::Create("Plain", ui.canvas->transform());
  // The canvas is an overlay again, so the parent without a rectangle is the only reason left for
  // the offsets to come back.
  ui.go->transform()->SetParent(plain->transform());
  fitter->ApplySafeArea(Screen::safeArea());
  ExpectOffsets(*ui.panel, {0, 0}, {0, 0});
}

TEST_F(SafeAreaFitterTest, CutoutsTouchAnEdgeWithinOnePixel) {
  Screen::SetResolution(1000, 2000);
  struct Case {
    Rect cutout;
    SafeAreaEdge edge;
    bool touches;
  };
  // The gap is measured from the cut-out's near side to the screen edge, and 1 still counts. On
  // the right 949 + 50 = 999 leaves 1, while 948 + 50 = 998 leaves 2; at the top 1949 + 50 = 1999
  // leaves 1. The full-screen cut-out touches all four edges, yet a combined value and None give
  // false, as the query takes single edges.
  const Case cases[] = {
      {{1, 500, 50, 50}, SafeAreaEdge::Left, true},
      {{1.5f, 500, 50, 50}, SafeAreaEdge::Left, false},
      {{949, 500, 50, 50}, SafeAreaEdge::Right, true},
      {{948, 500, 50, 50}, SafeAreaEdge::Right, false},
      {{400, 1949, 200, 50}, SafeAreaEdge::Top, true},
      {{400, 1900, 200, 50}, SafeAreaEdge::Top, false},
      {{400, 1, 200, 50}, SafeAreaEdge::Bottom, true},
      {{400, 2, 200, 50}, SafeAreaEdge::Bottom, false},
      {{0, 0, 1000, 2000}, SafeAreaEdge::Horizontal, false},
      {{0, 0, 1000, 2000}, SafeAreaEdge::None, false},
  };
  for (const Case& c : cases) {
    // The first cut-out sits mid-screen and touches nothing, so a true result shows that the
    // search goes on past it.
    Screen::SetCutouts({Rect{500, 1000, 1, 1}, c.cutout});
    EXPECT_EQ(SafeAreaFitter::HasCutoutOnEdge(c.edge), c.touches)
        << c.cutout.x << "," << c.cutout.y << " edge " << static_cast<int>(c.edge);
  }
  Screen::SetCutouts({});
  EXPECT_FALSE(SafeAreaFitter::HasCutoutOnEdge(SafeAreaEdge::Left));
}

TEST_F(SafeAreaFitterTest, TheManagerAnnouncesChangesOfAreaOrientationAndSize) {
  Portrait();
  // The manager is created after the screen is set, so its first record is the portrait state and
  // the two quiet frames announce nothing.
  SafeAreaManager* manager = SafeAreaManager::Instance();
  EXPECT_EQ(manager->gameObject()->name(), "SafeAreaManager");
  std::vector<Rect> seen;
  manager->OnSafeAreaChanged.Attach([&](Rect r) { seen.push_back(r); });
  corvane::testing::LogCapture log;
  corvane::testing::RunFrames(2);
  EXPECT_TRUE(seen.empty());

  Screen::SetSafeArea(Rect{0, 100, 1080, 1700});
  corvane::testing::RunFrames(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Rect{0, 100, 1080, 1700}));
  EXPECT_TRUE(log.Contains(
      "[SafeAreaManager] SafeArea changed: (x:0.00, y:100.00, width:1080.00, height:1700.00)"));

  // The area is equal to the last one, so only the comparison of orientations can raise this
  // second event.
  Screen::SetOrientation(ScreenOrientation::PortraitUpsideDown);  // the same area
  corvane::testing::RunFrames(1);
  EXPECT_EQ(seen.size(), 2u);
  Screen::SetResolution(1080, 2400);
  corvane::testing::RunFrames(1);
  EXPECT_EQ(seen.size(), 3u);
  // Each change was recorded when it was announced, so frames without a new change add nothing.
  corvane::testing::RunFrames(3);
  EXPECT_EQ(seen.size(), 3u);

  // A second manager destroys its own object; the first stays.
  host::engine::Ref<GameObject> second = GameObject::Create("Another");
  // A Ref holds the object because it is destroyed during the test and must still answer IsAlive
  // afterwards.
  second->AddComponent<SafeAreaManager>();
  Screen::SetSafeArea(Rect{0, 0, 1080, 2300});
  corvane::testing::RunFrames(1);
  EXPECT_FALSE(second.IsAlive());
  EXPECT_EQ(SafeAreaManager::Instance(), manager);
  EXPECT_EQ(seen.size(), 4u) << "one announcement, from the first manager";
}

TEST_F(SafeAreaFitterTest, RefitsOnTheManagersEventTheParentsSizeAndItsAxes) {
  Portrait();
  Screen::SetCutouts({kTopNotch});
  Ui ui = Build(Panel::Stretch);
  ui.go->AddComponent<SafeAreaFitter>(SafeAreaEdge::All, SafeAreaFitMode::SafeArea);
  corvane::testing::RunFrames(1);
  ExpectOffsets(*ui.panel, {0, 100}, {0, -100});

  // The manager's event.
  Screen::SetSafeArea(Rect{0, 50, 1080, 1720});
  corvane::testing::RunFrames(1);
  // The area now ends at 50 + 1720 = 1770, so the top inset is 1920 - 1770 = 150.
  ExpectOffsets(*ui.panel, {0, 50}, {0, -150});

  // The parent shrinks below the top band: the panel's size changes and the fit follows.
  ui.parent->SetOffsetMax({0, -200});
  corvane::testing::RunFrames(1);
  // The parent's top is now at 1920 - 200 = 1720, already under the safe limit of 1770, so the top
  // needs no inset; the bottom keeps its 50.
  ExpectOffsets(*ui.panel, {0, 50}, {0, 0});

  // A move of the panel's own that changes its size, with the parent as it was: no refit.
  ui.panel->SetOffsetMax({0, -7});
  corvane::testing::RunFrames(2);
  // A refit would have put the top offset back to 0, so the surviving -7 shows that none ran.
  ExpectOffsets(*ui.panel, {0, 50}, {0, -7});

  // The parent is mirrored: the next late step refits.
  corvane::testing::ResetEngine();
  Landscape();
  Screen::SetCutouts({kLeftNotch});
  Ui wide = Build(Panel::Stretch);
  wide.go->AddComponent<SafeAreaFitter>(SafeAreaEdge::Horizontal, SafeAreaFitMode::CutoutOnly);
  corvane::testing::RunFrames(2);
  ExpectOffsets(*wide.panel, {100, 0}, {0, 0});
  // Flipping the scale leaves the parent's own rect and the safe area as they were, so only the
  // per-frame check of its axes can notice.
  wide.parent->localScale = {-1, 1, 1};
  corvane::testing::RunFrames(1);
  ExpectOffsets(*wide.panel, {0, 0}, {-100, 0});
}

TEST_F(SafeAreaFitterTest, SettingsRefitAndDisablingGivesTheOffsetsBack) {
  Portrait();
  Ui ui = Build(Panel::Stretch);
  // The defaults are no edges and cut-outs only, so the first frame leaves the panel alone.
  auto* fitter = ui.go->AddComponent<SafeAreaFitter>();
  corvane::testing::RunFrames(1);
  ExpectOffsets(*ui.panel, {0, 0}, {0, 0});
  fitter->SetFitEdges(SafeAreaEdge::Bottom);
  // Cut-outs only, and none on the bottom.
  ExpectOffsets(*ui.panel, {0, 0}, {0, 0});
  // No frame runs between a setter and its check, as a setter on a started fitter fits at once.
  // Only the bottom is chosen, so the top stays at 0.
  fitter->SetFitMode(SafeAreaFitMode::SafeArea);
  ExpectOffsets(*ui.panel, {0, 100}, {0, 0});
  EXPECT_EQ(fitter->FitEdges(), SafeAreaEdge::Bottom);

  fitter->SetEnabled(false);
  ExpectOffsets(*ui.panel, {0, 0}, {0, 0});
  Screen::SetSafeArea(Rect{0, 30, 1080, 1720});
  corvane::testing::RunFrames(1);
  ExpectOffsets(*ui.panel, {0, 0}, {0, 0});  // a disabled fitter does not listen

  // Enabled again: the layout as it is now is captured and fitted.
  ui.panel->SetOffsetMax({0, -10});
  // The bottom gets the area's new start of 30, and the unchosen top keeps the -10 set while
  // disabled.
  fitter->SetEnabled(true);
  ExpectOffsets(*ui.panel, {0, 30}, {0, -10});
  // Deactivating the object restores as disabling does, to the second capture: the top returns to
  // -10, not to the 0 of the first.
  ui.go->SetActive(false);
  ExpectOffsets(*ui.panel, {0, 0}, {0, -10});
}

}  // namespace
}  // namespace corvane::ui::safe_area
