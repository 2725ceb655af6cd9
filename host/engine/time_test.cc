/*
 * The tests step a manual clock by known amounts and compare frame times and stopwatch readings
 * with exact sums, then switch to the real clock to see that it runs by itself and refuses to be
 * stepped.
 */
#include "host/engine/time.h"

#include <gtest/gtest.h>

#include "host/errors.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"

namespace corvane::host::engine {
namespace {

using corvane::testing::RunFrames;

class TimeTest : public corvane::testing::EngineTest {};

TEST_F(TimeTest, FrameTimesFollowTheManualClockAndTheTimeScale) {
  RunFrames(2, 0.5);
  EXPECT_EQ(Time::frameCount(), 2);
  EXPECT_DOUBLE_EQ(Time::time(), 1.0);
  EXPECT_DOUBLE_EQ(Time::deltaTime(), 0.5);
  Time::SetTimeScale(0.5);
  RunFrames(1, 0.5);
  // The 0.5 s frame counts half: 0.25 s scaled. Scaled time goes from 1.0 to 1.25, while unscaled
  // time goes from 1.0 to 1.5.
  EXPECT_DOUBLE_EQ(Time::deltaTime(), 0.25);
  EXPECT_DOUBLE_EQ(Time::unscaledDeltaTime(), 0.5);
  EXPECT_DOUBLE_EQ(Time::time(), 1.25);
  EXPECT_DOUBLE_EQ(Time::unscaledTime(), 1.5);
  EXPECT_DOUBLE_EQ(Time::realtimeSinceStartup(), 1.5);
  // A long frame counts at most maximumDeltaTime of game time.
  Time::SetTimeScale(1);
  Time::SetMaximumDeltaTime(0.1);
  RunFrames(1, 5);
  // The 5 s frame is cut to 0.1 s of scaled time, but the unscaled length keeps all 5.
  EXPECT_DOUBLE_EQ(Time::deltaTime(), 0.1);
  EXPECT_DOUBLE_EQ(Time::unscaledDeltaTime(), 5);
  EXPECT_THROW(Time::SetTimeScale(-1), ArgumentOutOfRangeException);
  EXPECT_THROW(tasks::Clock::Advance(-1), ArgumentOutOfRangeException);
}

TEST_F(TimeTest, StopwatchReadsThePlayersClock) {
  Stopwatch watch = Stopwatch::StartNew();
  tasks::Clock::Advance(1.25);
  EXPECT_EQ(watch.ElapsedMilliseconds(), 1250);
  EXPECT_EQ(watch.ElapsedTicks(), 1'250'000'000);
  watch.Stop();
  // This second passes while the watch is stopped and must not be counted.
  tasks::Clock::Advance(1);
  EXPECT_EQ(watch.ElapsedMilliseconds(), 1250);
  watch.Start();
  tasks::Clock::Advance(0.5);
  // Start after Stop resumes the count: 1250 ms from before plus 500 ms now.
  EXPECT_EQ(watch.ElapsedMilliseconds(), 1750);
  watch.Restart();
  EXPECT_EQ(watch.ElapsedTicks(), 0);
  EXPECT_EQ(Stopwatch::Frequency, 1'000'000'000);
}

TEST_F(TimeTest, TheRealClockMovesByItselfAndCannotBeStepped) {
  ResetEngineForTest(false);
  EXPECT_FALSE(tasks::Clock::IsManual());
  EXPECT_THROW(tasks::Clock::Advance(1), InvalidOperationException);
  const auto start = Stopwatch::GetTimestamp();
  // Spins until the tick count changes, which happens without any call to Advance.
  while (Stopwatch::GetTimestamp() == start) {
  }
  EXPECT_GT(Time::realtimeSinceStartup(), 0);
}

}  // namespace
}  // namespace corvane::host::engine
