/*
 * Both bounded and timed runs go through one Step, which does everything on the calling thread.
 */
#include "testing/frame_driver.h"

#include "host/engine/player_loop.h"
#include "host/tasks/clock.h"

namespace corvane::testing {

namespace {
void Step(double dt) {
  host::tasks::Clock::Advance(dt);
  host::engine::PlayerLoop::RunFrame();
}
}  // namespace

void RunFrames(int frames, double dt) {
  for (int i = 0; i < frames; ++i) Step(dt);
}

bool RunUntil(const std::function<bool()>& done, int max_frames, double dt) {
  for (int i = 0; i < max_frames; ++i) {
    if (done()) return true;
    Step(dt);
  }
  return done();
}

void RunFor(double seconds, double dt) {
  // The half-frame margin absorbs rounding in the summed clock: 1.0 s at 1/60 takes 60 frames, not
  // 61.
  const double end = host::tasks::Clock::Now() + seconds - dt / 2;
  while (host::tasks::Clock::Now() < end) Step(dt);
}

}  // namespace corvane::testing
