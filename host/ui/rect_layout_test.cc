#include "host/ui/rect_layout.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corvane::host::ui
