/*
 * Checks that a group starts opaque and that its alpha is clamped.
 */
#include "host/ui/ui_group.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/engine_test.h"

namespace corvane::host::ui {
namespace {

class UIGroupTest : public corvane::testing::EngineTest {};

TEST_F(UIGroupTest, AlphaStaysBetweenTransparentAndOpaque) {
  struct Case {
    float alpha, expected;
  };
  UIGroup* group = engine::GameObject::CreateUI("panel")->AddComponent<UIGroup>();
  EXPECT_EQ(group->alpha(), 1);
  // Covers a value inside the range, one beyond each end, and NAN, which must give 0.
  for (const Case& c : {Case{0.4f, 0.4f}, Case{-1, 0}, Case{3, 1}, Case{NAN, 0}}) {
    group->SetAlpha(c.alpha);
    EXPECT_EQ(group->alpha(), c.expected) << c.alpha;
  }
}

}  // namespace
}  // namespace corvane::host::ui
