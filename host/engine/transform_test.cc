/*
 * Checks layout, world placement and size notices with small numbers that can be worked out by
 * hand. The first fixture covers a rect, its offsets and what a copy takes along; the second
 * covers positions under scaled, mirrored or rotated transforms and the notices for size changes.
 * Tests that expect screen-dependent values set the resolution first, because a UI root measures
 * itself against the screen. Several tests change the same objects in steps, so later expectations
 * build on earlier values.
 */
#include "host/engine/transform.h"

#include <gtest/gtest.h>

#include "host/engine/application.h"
#include "testing/engine_test.h"

namespace corvane::host::engine {
namespace {

class TransformTest : public corvane::testing::EngineTest {};

TEST_F(TransformTest, RectFollowsAnchorsPivotAndSizeDelta) {
  Screen::SetResolution(200, 100);
  RectTransform* root = GameObject::CreateUI("Canvas")->rectTransform();
  root->anchorMin = {0, 0};
  root->anchorMax = {1, 1};
  root->sizeDelta = {0, 0};
  EXPECT_EQ(root->rect(), (Rect{-100, -50, 200, 100}));

  RectTransform* child = GameObject::CreateUI("Bar", root)->rectTransform();
  child->anchorMin = {0, 0};
  child->anchorMax = {1, 0.5f};
  child->pivot = {0, 1};
  child->sizeDelta = {-20, 10};
  child->anchoredPosition = {5, 5};
  // The anchors span 200 by 50 of the parent, and the size delta makes that 180 by 60. With the
  // pivot at the upper left, the rect starts at x 0 and reaches 60 down.
  EXPECT_EQ(child->rect(), (Rect{0, -60, 180, 60}));
  // The pivot splits the size delta between the offsets: the lower one is (5 - 0, 5 - 10), the
  // upper one (5 - 20, 5 + 0).
  EXPECT_EQ(child->offsetMin(), (Vector2{5, -5}));
  EXPECT_EQ(child->offsetMax(), (Vector2{-15, 5}));

  child->SetOffsetMin({0, 0});
  EXPECT_EQ(child->offsetMin(), (Vector2{0, 0}));
  EXPECT_EQ(child->offsetMax(), (Vector2{-15, 5})) << "the other corner stays";
  child->SetOffsetMax({0, 0});
  EXPECT_EQ(child->offsetMin(), (Vector2{0, 0}));
  EXPECT_EQ(child->offsetMax(), (Vector2{0, 0}));
  EXPECT_EQ(child->rect().size(), (Vector2{200, 50}));

  // The horizontal anchors are 200 apart, so a width of 50 needs a size delta of -150.
  child->SetSizeWithCurrentAnchors(0, 50);
  EXPECT_EQ(child->rect().width, 50);
}

TEST_F(TransformTest, CopiesKeepPlacementButNotPlace) {
  GameObject* prefab = GameObject::CreateTemplate("p", true);
  GameObject::CreateUI("child", prefab->transform());
  RectTransform* rect = prefab->rectTransform();
  rect->anchoredPosition = {3, 4};
  rect->localScale = {-1, 1, 1};
  GameObject* parent = GameObject::Create("parent");
  GameObject* copy = Object::Instantiate(prefab, parent->transform());
  EXPECT_EQ(copy->rectTransform()->anchoredPosition, (Vector2{3, 4}));
  EXPECT_EQ(copy->transform()->localScale, (Vector3{-1, 1, 1}));
  // One child on each side shows that the subtree was cloned, not moved.
  EXPECT_EQ(copy->transform()->childCount(), 1);
  EXPECT_EQ(prefab->transform()->childCount(), 1);
  EXPECT_TRUE(copy->transform()->IsChildOf(parent->transform()));
  EXPECT_THROW(copy->transform()->SetParent(prefab->transform()), InvalidOperationException);
}

}  // namespace
}  // namespace corvane::host::engine

namespace corvane::host::engine {
namespace {

class WorldPlacementTest : public corvane::testing::EngineTest {};

TEST_F(WorldPlacementTest, UiRootsArePlacedInScreenPixelsAndChildrenFollowTheirAnchors) {
  Screen::SetResolution(200, 100);
  RectTransform* root = GameObject::CreateUI("Canvas")->rectTransform();
  root->anchorMin = {0, 0};
  root->anchorMax = {1, 1};
  root->sizeDelta = {0, 0};
  EXPECT_EQ(root->position(), (Vector3{100, 50, 0}));

  RectTransform* corner = GameObject::CreateUI("corner", root)->rectTransform();
  corner->anchorMin = corner->anchorMax = {1, 0};
  corner->pivot = {1, 0};
  corner->sizeDelta = {20, 10};
  corner->anchoredPosition = {-5, 5};
  // The lower-right anchor lies at (100, -50) in the root's centred rect, and the anchored
  // position shifts that by (-5, 5).
  EXPECT_EQ(corner->GetLocalPosition(), (Vector3{95, -45, 0}));
  EXPECT_EQ(corner->position(), (Vector3{195, 5, 0}));
  // The rect's lower-left corner in the world.
  EXPECT_EQ(corner->TransformPoint({-20, 0, 0}), (Vector3{175, 5, 0}));

  // A mirrored, doubled root: local x runs to the screen's left.
  root->localScale = {-2, 2, 1};
  // The local position (95, -45) is scaled to (-190, -90) and added to the root's own place, which
  // its scale leaves alone.
  EXPECT_EQ(corner->position(), (Vector3{100 - 190, 50 - 90, 0}));
  Vector3 local;
  // The point lies 2 to the left of the corner's place; divided by the scale of -2, that is 1
  // along local x.
  ASSERT_TRUE(corner->TryInverseTransformPoint({100 - 190 - 2, -40, 0}, local));
  EXPECT_EQ(local, (Vector3{1, 0, 0}));
}

TEST_F(WorldPlacementTest, SettingTheWorldPositionMovesTheAnchoredPosition) {
  RectTransform* root = GameObject::CreateUI("root")->rectTransform();
  root->localScale = {-1, 1, 1};
  RectTransform* label = GameObject::CreateUI("label", root)->rectTransform();
  label->anchoredPosition = {10, 20};
  label->localPosition.z = 3;
  const Vector3 before = label->position();
  // Moving relative to the start keeps the test independent of the screen size. The world step
  // (20, -4, 1) is (-20, -4, 1) in the parent's space, so x goes from 10 to -10, y from 20 to 16
  // and z from 3 to 4.
  label->SetPosition(before + Vector3{20, -4, 1});
  EXPECT_EQ(label->anchoredPosition, (Vector2{-10, 16})) << "the mirrored parent turns +x to -x";
  EXPECT_EQ(label->localPosition.z, 4);
  EXPECT_EQ(label->position(), (before + Vector3{20, -4, 1}));

  Transform* plain = GameObject::Create("plain", root)->transform();
  plain->SetLocalPosition({1, 2, 3});
  EXPECT_EQ(plain->localPosition, (Vector3{1, 2, 3}));
  label->SetLocalPosition({0, 0, 0});
  EXPECT_EQ(label->GetLocalPosition(), (Vector3{0, 0, 0}));

  // A collapsed parent offers no place: the position stays.
  root->localScale = {0, 1, 1};
  const Vector2 kept = label->anchoredPosition;
  label->SetPosition({5, 5, 5});
  EXPECT_EQ(label->anchoredPosition, kept);
  Vector3 local;
  EXPECT_FALSE(label->TryInverseTransformPoint({0, 0, 0}, local));
}

TEST_F(WorldPlacementTest, RotationTurnsAboutZThenXThenY) {
  // Each case turns 90 degrees about a single axis, which fixes the direction: z takes +x to +y, y
  // takes +z to +x, and x takes +y to +z. Rounding in the sines and cosines calls for the
  // tolerance.
  Transform* t = GameObject::Create("t")->transform();
  t->localEulerAngles = {0, 0, 90};
  const Vector3 p = t->TransformPoint({1, 0, 0});
  EXPECT_NEAR(p.x, 0, 1e-6);
  EXPECT_NEAR(p.y, 1, 1e-6);
  t->localEulerAngles = {0, 90, 0};
  const Vector3 q = t->TransformPoint({0, 0, 1});
  EXPECT_NEAR(q.x, 1, 1e-6);
  EXPECT_NEAR(q.z, 0, 1e-6);
  t->localEulerAngles = {90, 0, 0};
  const Vector3 r = t->TransformPoint({0, 1, 0});
  EXPECT_NEAR(r.z, 1, 1e-6);
  Vector3 back;
  ASSERT_TRUE(t->TryInverseTransformPoint(r, back));
  EXPECT_NEAR(back.y, 1, 1e-6);
}

struct SizeWatcher : ComponentOf<SizeWatcher>, RectTransformDimensionsListener {
  int notices = 0;
  void OnRectTransformDimensionsChange() override { ++notices; }
};

TEST_F(WorldPlacementTest, SizeNoticesComeAfterTheLateUpdateOnlyForSizeChanges) {
  RectTransform* parent = GameObject::CreateUI("parent")->rectTransform();
  parent->sizeDelta = {300, 300};
  GameObject* go = GameObject::CreateUI("panel", parent);
  RectTransform* panel = go->rectTransform();
  panel->anchorMin = {0, 0};
  panel->anchorMax = {1, 1};
  panel->sizeDelta = {0, 0};
  // The sizes are set before the watcher is added; a size change after this line would count as a
  // notice.
  auto* watcher = go->AddComponent<SizeWatcher>();
  PlayerLoop::RunFrame();
  EXPECT_EQ(watcher->notices, 0) << "the size when the component came is the baseline";

  panel->anchoredPosition = {40, 40};
  PlayerLoop::RunFrame();
  EXPECT_EQ(watcher->notices, 0) << "a move is not a size change";

  parent->sizeDelta = {200, 300};  // the stretched panel follows its parent
  PlayerLoop::RunFrame();
  EXPECT_EQ(watcher->notices, 1);
  PlayerLoop::RunFrame();
  EXPECT_EQ(watcher->notices, 1);

  go->SetActive(false);
  panel->sizeDelta = {-10, 0};
  PlayerLoop::RunFrame();
  EXPECT_EQ(watcher->notices, 1) << "inactive objects wait";
  go->SetActive(true);
  // Runs the notice pass without a frame: the width went from 200 to 190 while the panel was
  // inactive, and that is reported now.
  RectTransform::SendDimensionNotices();
  EXPECT_EQ(watcher->notices, 2);
}

}  // namespace
}  // namespace corvane::host::engine
