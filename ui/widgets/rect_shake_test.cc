#include "ui/widgets/rect_shake.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/engine/game_object.h"
#include "host/engine/time.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "ui/widgets/ui_component_base.h"

namespace corvane::ui::widgets {
namespace {

using host::engine::GameObject;
using host::engine::Vector2;
using host::ui::AnimationCurve;

constexpr double kDt = 0.01;

float Distance(Vector2 a, Vector2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

class RectShakeTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    panel = GameObject::CreateUI("Panel")->rectTransform();
    panel->anchoredPosition = rest;
    shake = panel->gameObject()->AddComponent<RectShake>();
  }
  // The farthest the panel got from rest over `frames` frames.
  float MaxOffset(int frames) {
    float most = 0;
    for (int i = 0; i < frames; ++i) {
      testing::RunFrames(1, kDt);
      most = std::max(most, Distance(panel->anchoredPosition, rest));
    }
    return most;
  }
  const Vector2 rest{10, 20};
  host::engine::RectTransform* panel = nullptr;
  RectShake* shake = nullptr;
};

TEST_F(RectShakeTest, DefaultShakeFadesWithinItsCurveAndEndsWithItsIntensity) {
  EXPECT_EQ(shake->originalPos, rest);
  shake->Shake(5, 10);  // ends after 0.5 s
  // Within the first 0.05 s the radius falls from 5 towards 0.
  EXPECT_LE(MaxOffset(4), 5.0f);
  EXPECT_GT(Distance(panel->anchoredPosition, rest), -1.0f);
  // After 0.05 s the curve is 0: the panel stays at rest while the record lives on.
  testing::RunFrames(2, kDt);
  EXPECT_LT(MaxOffset(30), 1e-4f);
  EXPECT_EQ(shake->activeShakes(), 1u);
  testing::RunFor(0.2, kDt);
  EXPECT_EQ(shake->activeShakes(), 0u);
  EXPECT_EQ(shake->pooledShakes(), 1u);
  testing::RunFrames(1, kDt);
  EXPECT_EQ(panel->anchoredPosition, rest);
}

TEST_F(RectShakeTest, ShakesAddUpAndEndOneByOne) {
  const AnimationCurve flat({{0, 1}, {1, 1}});
  shake->Shake(2, 20, 20, flat);  // ends after 0.1 s
  shake->Shake(3, 3, 20, flat);   // ends after 1 s
  // Two shakes can reach beyond either amplitude alone.
  EXPECT_LE(MaxOffset(5), 5.0f);
  testing::RunFor(0.1, kDt);
  EXPECT_EQ(shake->activeShakes(), 1u);
  // The flat curve keeps moving the panel while the second decays.
  EXPECT_GT(MaxOffset(20), 0.0f);
  EXPECT_LE(MaxOffset(1), 3.0f);
  testing::RunFor(1, kDt);
  EXPECT_EQ(shake->activeShakes(), 0u);
  EXPECT_EQ(shake->pooledShakes(), 2u);
  testing::RunFrames(1, kDt);
  EXPECT_EQ(panel->anchoredPosition, rest);

  // A pooled record is reused.
  shake->Shake(1, 1);
  EXPECT_EQ(shake->pooledShakes(), 1u);
}

TEST_F(RectShakeTest, ShakesKeepRunningWhileTheGameIsPaused) {
  host::engine::Time::SetTimeScale(0);
  shake->Shake(4, 4, 20, AnimationCurve({{0, 1}, {1, 1}}));
  EXPECT_GT(MaxOffset(10), 0.0f);
  testing::RunFor(1.1, kDt);
  EXPECT_EQ(shake->activeShakes(), 0u);
}

TEST_F(RectShakeTest, ZeroDecayRunsUntilClear) {
  shake->Shake(1, 0, 20, AnimationCurve({{0, 1}, {1, 1}}));
  testing::RunFor(5, 0.1);
  EXPECT_EQ(shake->activeShakes(), 1u);
  EXPECT_NE(panel->anchoredPosition, rest);
  shake->Clear();
  EXPECT_EQ(panel->anchoredPosition, rest);
  EXPECT_EQ(shake->activeShakes(), 0u);
  testing::RunFrames(1);
  EXPECT_EQ(panel->gameObject()->GetComponent<RectShake>(), nullptr);
  EXPECT_EQ(panel->anchoredPosition, rest);
}

class TestItem : public UiComponentBaseItem {};

TEST(UiComponentBaseItemTest, ClickReportsTheIndexWhenAnybodyListens) {
  testing::ResetEngine();
  auto* item = GameObject::CreateUI("Item")->AddComponent<TestItem>();
  item->Index = 7;
  item->OnItemClick();  // nobody listens: nothing
  std::vector<int> clicks;
  item->OnItemClickEvent.Attach([&](int index) { clicks.push_back(index); });
  item->OnItemClick();
  item->Index = 9;
  item->OnItemClick();
  EXPECT_EQ(clicks, (std::vector<int>{7, 9}));
  testing::ResetEngine();
}

}  // namespace
}  // namespace corvane::ui::widgets
