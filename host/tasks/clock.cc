/*
 * Keeps one process-wide clock and derives the frame times from it. Ticks gives nanoseconds since
 * the last Reset, either from the steady clock or from a counter that Advance steps. BeginFrame
 * samples Ticks once and updates the frame number, deltas and running totals, which the getters
 * return unchanged until the next frame or Reset. The two deadline functions return tests on the
 * live ticks and on the scaled frame time.
 */
#include "host/tasks/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

#include "host/errors.h"

namespace corvane::host::tasks {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The atomic fields are those Ticks reads, from any thread; the plain ones belong to the main
// thread.
struct State {
  std::atomic<bool> manual{false};
  std::atomic<std::int64_t> manual_ticks{0};
  std::atomic<SteadyClock::rep> real_origin{SteadyClock::now().time_since_epoch().count()};

  std::int64_t frame = 0;
  std::int64_t last_frame_ticks = 0;
  double time = 0, delta = 0, unscaled_time = 0, unscaled_delta = 0;
  double scale = 1;
  double max_delta = std::numeric_limits<double>::infinity();
};

State& S() {
  static State& state = *new State;  // never destroyed: read until the process ends
  return state;
}

void RequireFiniteNonNegative(double value, const char* name) {
  // isfinite refuses NaN as well, which would pass a bare comparison with zero.
  if (!std::isfinite(value) || value < 0)
    throw ArgumentOutOfRangeException(name, "Value must be a finite number, zero or more.");
}

}  // namespace

void Clock::Reset(bool manual) {
  State& s = S();
  s.manual = manual;
  s.manual_ticks = 0;
  s.real_origin = SteadyClock::now().time_since_epoch().count();
  s.frame = 0;
  s.last_frame_ticks = 0;
  s.time = s.delta = s.unscaled_time = s.unscaled_delta = 0;
  s.scale = 1;
  s.max_delta = std::numeric_limits<double>::infinity();
}

bool Clock::IsManual() { return S().manual; }

void Clock::Advance(double seconds) {
  if (!S().manual) throw InvalidOperationException("The real clock cannot be stepped.");
  RequireFiniteNonNegative(seconds, "seconds");
  // Rounds to the nearest tick: 1/60 of a second adds 16,666,667.
  S().manual_ticks += std::llround(seconds * kTicksPerSecond);
}

std::int64_t Clock::Ticks() {
  const State& s = S();
  if (s.manual) return s.manual_ticks;
  // The origin is kept in the steady clock's own units, so the difference is taken first and then
  // converted to nanoseconds.
  const auto now = SteadyClock::now().time_since_epoch().count() - s.real_origin;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::duration(now)).count();
}

double Clock::Now() { return static_cast<double>(Ticks()) / kTicksPerSecond; }

void Clock::BeginFrame() {
  State& s = S();
  const std::int64_t now = Ticks();
  // Reset puts the last sample at 0, so the first frame's delta covers all the time since the
  // Reset.
  s.unscaled_delta = static_cast<double>(now - s.last_frame_ticks) / kTicksPerSecond;
  s.last_frame_ticks = now;
  s.unscaled_time += s.unscaled_delta;
  // The limit applies before the scale: a 0.5 s frame with limit 0.1 and scale 2 gives a delta of
  // 0.2, while unscaled time still grows by 0.5.
  s.delta = std::min(s.unscaled_delta, s.max_delta) * s.scale;
  s.time += s.delta;
  ++s.frame;
}

std::int64_t Clock::FrameCount() { return S().frame; }
double Clock::Time() { return S().time; }
double Clock::DeltaTime() { return S().delta; }
double Clock::UnscaledTime() { return S().unscaled_time; }
double Clock::UnscaledDeltaTime() { return S().unscaled_delta; }
double Clock::TimeScale() { return S().scale; }
double Clock::MaximumDeltaTime() { return S().max_delta; }

void Clock::SetTimeScale(double scale) {
  RequireFiniteNonNegative(scale, "scale");
  S().scale = scale;
}

void Clock::SetMaximumDeltaTime(double seconds) {
  // NaN needs its own test because comparing it with zero is false. Infinity passes and means no
  // limit.
  if (std::isnan(seconds) || seconds <= 0)
    throw ArgumentOutOfRangeException("seconds", "Value must be greater than zero.");
  S().max_delta = seconds;
}

std::function<bool()> RealTimeReached(double seconds) {
  // Zero or negative seconds give a deadline that has already passed.
  const std::int64_t deadline = Clock::Ticks() + std::llround(seconds * Clock::kTicksPerSecond);
  return [deadline] { return Clock::Ticks() >= deadline; };
}

std::function<bool()> ScaledTimeReached(double seconds) {
  // Scaled time moves only in BeginFrame, so the answer changes at most once a frame, and a
  // positive wait stands still while the scale is 0.
  const double deadline = Clock::Time() + seconds - 1e-9;
  return [deadline] { return Clock::Time() >= deadline; };
}

}  // namespace corvane::host::tasks
