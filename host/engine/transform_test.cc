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
  EXPECT_EQ(child->rect(), (Rect{0, -60, 180, 60}));
  EXPECT_EQ(child->offsetMin(), (Vector2{5, -5}));
  EXPECT_EQ(child->offsetMax(), (Vector2{-15, 5}));

  child->SetOffsetMin({0, 0});
  EXPECT_EQ(child->offsetMin(), (Vector2{0, 0}));
  EXPECT_EQ(child->offsetMax(), (Vector2{-15, 5})) << "the other corner stays";
  child->SetOffsetMax({0, 0});
  EXPECT_EQ(child->offsetMin(), (Vector2{0, 0}));
  EXPECT_EQ(child->offsetMax(), (Vector2{0, 0}));
  EXPECT_EQ(child->rect().size(), (Vector2{200, 50}));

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
  EXPECT_EQ(copy->transform()->childCount(), 1);
  EXPECT_EQ(prefab->transform()->childCount(), 1);
  EXPECT_TRUE(copy->transform()->IsChildOf(parent->transform()));
  EXPECT_THROW(copy->transform()->SetParent(prefab->transform()), InvalidOperationException);
}

}  // namespace
}  // namespace corvane::host::engine
