// Frame time and the stopwatch, read from the player's clock (host/tasks/clock.h): real, or
// manual under tests and the player's fast mode.
// Threading: realtimeSinceStartup() and the stopwatch on any thread; the rest main thread.
#pragma once

#include <cstdint>

#include "host/tasks/clock.h"

namespace corvane::host::engine {

class Time {
 public:
  // Seconds since start, live.
  static double realtimeSinceStartup() { return tasks::Clock::Now(); }
  // Scaled seconds at the start of this frame, and the scaled length of the last frame.
  static double time() { return tasks::Clock::Time(); }
  static double deltaTime() { return tasks::Clock::DeltaTime(); }
  static double unscaledTime() { return tasks::Clock::UnscaledTime(); }
  static double unscaledDeltaTime() { return tasks::Clock::UnscaledDeltaTime(); }
  static double timeScale() { return tasks::Clock::TimeScale(); }
  static void SetTimeScale(double scale) { tasks::Clock::SetTimeScale(scale); }
  static double maximumDeltaTime() { return tasks::Clock::MaximumDeltaTime(); }
  static void SetMaximumDeltaTime(double seconds) { tasks::Clock::SetMaximumDeltaTime(seconds); }
  // Frames begun since start.
  static std::int64_t frameCount() { return tasks::Clock::FrameCount(); }
};

// Measures elapsed time in clock ticks.
class Stopwatch {
 public:
  static constexpr std::int64_t Frequency = tasks::Clock::kTicksPerSecond;
  static std::int64_t GetTimestamp() { return tasks::Clock::Ticks(); }
  static Stopwatch StartNew() {
    Stopwatch s;
    s.Start();
    return s;
  }

  void Start() {
    if (!running_) {
      started_ = GetTimestamp();
      running_ = true;
    }
  }
  void Stop() {
    if (running_) {
      elapsed_ += GetTimestamp() - started_;
      running_ = false;
    }
  }
  void Reset() {
    elapsed_ = 0;
    running_ = false;
  }
  void Restart() {
    Reset();
    Start();
  }
  bool IsRunning() const noexcept { return running_; }
  std::int64_t ElapsedTicks() const {
    return elapsed_ + (running_ ? GetTimestamp() - started_ : 0);
  }
  // Whole milliseconds.
  std::int64_t ElapsedMilliseconds() const { return ElapsedTicks() / (Frequency / 1000); }

 private:
  std::int64_t started_ = 0;
  std::int64_t elapsed_ = 0;
  bool running_ = false;
};

}  // namespace corvane::host::engine
