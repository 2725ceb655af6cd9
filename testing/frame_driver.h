// Drives the player loop over the manual clock: each frame first makes `dt` seconds pass, then
// runs the frame, so tests make time pass without sleeping.
#pragma once

#include <functional>

namespace corvane::testing {

inline constexpr double kFrameTime = 1.0 / 60;

void RunFrames(int frames, double dt = kFrameTime);
// Runs frames until `done` holds (tested before each frame and after the last), at most
// `max_frames`; returns whether it held.
bool RunUntil(const std::function<bool()>& done, int max_frames, double dt = kFrameTime);
// Runs frames until `seconds` of manual time have passed.
void RunFor(double seconds, double dt = kFrameTime);

}  // namespace corvane::testing
