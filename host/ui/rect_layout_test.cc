/*
 * Checks the stretch helper and the screen conversions against values worked out by hand. The
 * conversion test takes one panel through an overlay, an orthographic camera and two setups
 * without a meeting point. It reuses the same objects, so each step depends on the transforms the
 * previous one left.
 */
#include "host/ui/rect_layout.h"

#include <gtest/gtest.h>

#include "host/engine/application.h"
#include "host/engine/game_object.h"
#include "testing/engine_test.h"

namespace corvane::host::ui {
namespace {

using engine::GameObject;
using engine::Vector2;
using engine::Vector3;

class RectLayoutTest : public corvane::testing::EngineTest {};

TEST_F(RectLayoutTest, StretchFillsTheParent) {
  GameObject* parent = GameObject::CreateUI("parent");
  parent->rectTransform()->sizeDelta = {800, 600};
  engine::RectTransform* rect = GameObject::CreateUI("child", parent->transform())->rectTransform();
  // With a size delta of 0 the pivot drops out of both offsets, so an off-centre one must make no
  // difference.
  rect->pivot = {0.2f, 0.7f};
  rect->anchoredPosition = {13, -4};
  rect->sizeDelta = {50, 70};
  rect->localScale = {2, 2, 2};
  rect->localPosition = {5, 6, 7};

  StretchToParent(*rect);

  EXPECT_EQ(rect->anchorMin, (Vector2{0, 0}));
  EXPECT_EQ(rect->anchorMax, (Vector2{1, 1}));
  EXPECT_EQ(rect->offsetMin(), (Vector2{0, 0}));
  EXPECT_EQ(rect->offsetMax(), (Vector2{0, 0}));
  EXPECT_EQ(rect->localScale, Vector3::one());
  EXPECT_EQ(rect->localPosition, (Vector3{0, 0, 0}));
  EXPECT_EQ(rect->rect().size(), (Vector2{800, 600}));
}

TEST_F(RectLayoutTest, ScreenPointsMeetARectWithAndWithoutACamera) {
  // The canvas fills this screen, so its centre, where the panel's origin lies, is at pixel (100,
  // 50).
  engine::Screen::SetResolution(200, 100);
  engine::RectTransform* root = GameObject::CreateUI("Canvas")->rectTransform();
  root->anchorMin = {0, 0};
  root->anchorMax = {1, 1};
  root->sizeDelta = {0, 0};
  engine::RectTransform* panel = GameObject::CreateUI("panel", root)->rectTransform();
  panel->localScale = {-2, 1, 1};

  // Overlay: world x, y are pixels; the mirrored, doubled panel halves and turns local x.
  Vector2 local;
  ASSERT_TRUE(
      RectTransformUtility::ScreenPointToLocalPointInRectangle(*panel, {120, 60}, nullptr, local));
  // The point is (20, 10) from the centre; dividing by the scale (-2, 1) gives (-10, 10).
  EXPECT_EQ(local, (Vector2{-10, 10}));
  // The other way round, local x 5 becomes -10 under the scale, and 100 - 10 = 90.
  EXPECT_EQ(RectTransformUtility::WorldToScreenPoint(nullptr, panel->TransformPoint({5, 0, 0})),
            (Vector2{90, 50}));

  // Through an orthographic camera showing 20 x 10 units around the canvas' centre.
  auto* camera = GameObject::Create("camera")->AddComponent<engine::Camera>();
  camera->orthographic = true;
  camera->transform()->localPosition = {100, 50, -10};
  root->localScale = {0.1f, 0.1f, 1};  // the 200 x 100 canvas now spans 20 x 10 units
  panel->localScale = {1, 1, 1};
  ASSERT_TRUE(
      RectTransformUtility::ScreenPointToLocalPointInRectangle(*panel, {150, 75}, camera, local));
  // Pixel (150, 75) is (50, 25) from the centre, which is 5 by 2.5 units at 10 pixels per unit;
  // the canvas scale of 0.1 makes that 50 by 25 in local space.
  EXPECT_NEAR(local.x, 50, 1e-3);
  EXPECT_NEAR(local.y, 25, 1e-3);
  const Vector2 screen =
      RectTransformUtility::WorldToScreenPoint(camera, panel->TransformPoint({50, 25, 0}));
  EXPECT_NEAR(screen.x, 150, 1e-3);
  EXPECT_NEAR(screen.y, 75, 1e-3);

  // Behind the camera, or on a rect collapsed to a line, there is no meeting point.
  camera->transform()->localPosition = {100, 50, 10};
  // The camera looks along +z from z 10 while the panel lies at z 0, so the distance is -10.
  EXPECT_FALSE(
      RectTransformUtility::ScreenPointToLocalPointInRectangle(*panel, {150, 75}, camera, local));
  // The camera goes back in front of the panel, so only the zero x scale can cause the next
  // refusal.
  camera->transform()->localPosition = {100, 50, -10};
  panel->localScale = {0, 1, 1};
  EXPECT_FALSE(
      RectTransformUtility::ScreenPointToLocalPointInRectangle(*panel, {150, 75}, camera, local));
}

}  // namespace
}  // namespace corvane::host::ui
