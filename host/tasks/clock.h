// The player's clock and the frame times read from it. The clock is real (steady time since it
// started) or manual (time moves only when a test or the player's fast mode steps it), so a test
// makes five seconds pass in one step. Stopwatch ticks read the same clock.
// Threading: Now() and Ticks() may be called from any thread; the frame times and settings are
// the main thread's (the player loop updates them at the start of each frame).
#pragma once

#include <cstdint>
#include <functional>

namespace corvane::host::tasks {

class Clock {
 public:
  // Stopwatch ticks are nanoseconds.
  static constexpr std::int64_t kTicksPerSecond = 1'000'000'000;

  // Restart the clock at 0 (real or manual) with fresh frame times: frame 0, time scale 1.
  static void Reset(bool manual);
  static bool IsManual();
  // Makes `seconds` pass on the manual clock. InvalidOperationException on the real clock,
  // ArgumentOutOfRangeException for a negative or non-finite step.
  static void Advance(double seconds);

  // Seconds since the clock started; live, not frozen per frame.
  static double Now();
  static std::int64_t Ticks();

  // Called by the player loop first in each frame: counts the frame and derives its times.
  static void BeginFrame();
  static std::int64_t FrameCount();
  // Scaled time at the start of this frame and the scaled length of the last frame.
  static double Time();
  static double DeltaTime();
  // The same without the time scale (and without the delta limit).
  static double UnscaledTime();
  static double UnscaledDeltaTime();
  static double TimeScale();
  // ArgumentOutOfRangeException when negative or not finite.
  static void SetTimeScale(double scale);
  // Upper bound of one frame's scaled delta; unbounded by default.
  static double MaximumDeltaTime();
  static void SetMaximumDeltaTime(double seconds);
};

// Deadlines `seconds` from now, as tests of whether they have passed. Real time counts whole
// ticks; scaled time forgives rounding below a nanosecond, so sixty steps of 1/60 make a second.
std::function<bool()> RealTimeReached(double seconds);
std::function<bool()> ScaledTimeReached(double seconds);

}  // namespace corvane::host::tasks
