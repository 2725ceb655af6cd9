// The player loop. One frame, in order: advance the clock's frame times; run work posted from
// other threads; run pending asynchronous scene loads; Start of components that have not
// started; Update by execution order, then tasks waiting for the update; resume routines;
// LateUpdate, then tasks waiting after the late update; rect size notices; end of frame (tasks and
// routines waiting for it); destroy the objects marked for it and release destroyed objects.
// Threading: main thread.
#pragma once

namespace corvane::host::engine {

class PlayerLoop {
 public:
  // Runs one frame. The manual clock is stepped by the caller before it.
  static void RunFrame();
  static bool InFrame();
};

// Puts the engine, its scenes, tasks, routines, clock, settings and in-memory resources back to
// a fresh state without calling any hooks, the clock manual (or real) at 0, the calling thread
// the main thread. Static installers are not run again.
void ResetEngineForTest(bool manual_clock = true);

}  // namespace corvane::host::engine
