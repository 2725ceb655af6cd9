/*
 * Drives the animator by frames of a fixed step and by hand, and checks the clock after each.
 */
#include "host/ui/animator.h"

#include <gtest/gtest.h>

#include "testing/engine_test.h"
#include "testing/frame_driver.h"

namespace corvane::host::ui {
namespace {

class AnimatorTest : public corvane::testing::EngineTest {};

TEST_F(AnimatorTest, PlaysWithFrameTimeAndRebindsToTheFirstPose) {
  auto* animator = engine::GameObject::Create("skin")->AddComponent<Animator>();
  corvane::testing::RunFrames(3, 0.5);
  EXPECT_DOUBLE_EQ(animator->playbackTime(), 1.5);

  animator->Rebind();
  // A zero step is a valid call that moves nothing.
  animator->Update(0);
  EXPECT_EQ(animator->playbackTime(), 0);
  EXPECT_EQ(animator->rebindCount(), 1);

  animator->speed = 2;
  animator->Update(0.25);
  // Ignored, so the clock keeps 0.25 * 2 = 0.5.
  animator->Update(-1);
  EXPECT_DOUBLE_EQ(animator->playbackTime(), 0.5);

  animator->gameObject()->SetActive(false);
  // Frames pass, but an inactive object's animator gets no time.
  corvane::testing::RunFrames(2, 0.5);
  EXPECT_DOUBLE_EQ(animator->playbackTime(), 0.5);
}

}  // namespace
}  // namespace corvane::host::ui
