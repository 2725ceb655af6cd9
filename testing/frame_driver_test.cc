/*
 * Checks the driver by frame count and manual time after each call; the exact totals rely on both
 * starting at zero in each test.
 */
#include "testing/frame_driver.h"

#include <gtest/gtest.h>

#include "host/tasks/clock.h"
#include "testing/engine_test.h"

namespace corvane::testing {
namespace {

using host::tasks::Clock;

class FrameDriverTest : public EngineTest {};

TEST_F(FrameDriverTest, StepsTheManualClockOncePerFrame) {
  RunFrames(3, 0.25);
  EXPECT_EQ(Clock::FrameCount(), 3);
  EXPECT_DOUBLE_EQ(Clock::Now(), 0.75);
  RunFor(1.0);
  // The 3 frames above plus 60 of 1/60 s.
  EXPECT_EQ(Clock::FrameCount(), 63);
}

TEST_F(FrameDriverTest, RunUntilStopsWhenTheConditionHoldsOrAtTheBound) {
  EXPECT_TRUE(RunUntil([] { return true; }, 5));
  EXPECT_EQ(Clock::FrameCount(), 0) << "tested before the first frame";
  // The check before a fifth frame ends the run, well inside the bound.
  EXPECT_TRUE(RunUntil([] { return Clock::FrameCount() == 4; }, 10));
  EXPECT_EQ(Clock::FrameCount(), 4);
  EXPECT_FALSE(RunUntil([] { return false; }, 3));
  EXPECT_EQ(Clock::FrameCount(), 7);
}

}  // namespace
}  // namespace corvane::testing
