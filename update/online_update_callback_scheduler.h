// Defers the update flow's callbacks to a later frame, so that nobody is called back inside the
// call that asked for the result.
// Threading: any thread may schedule; the action always runs on the main thread.
#pragma once

#include <functional>

namespace corvane::update {

class OnlineUpdateCallbackScheduler {
 public:
  OnlineUpdateCallbackScheduler() = delete;

  // Runs `action` once, on the main thread, in the update phase of the next frame (of the frame
  // after the switch to the main thread, when scheduled from another thread). An empty action
  // is skipped; an error of the action is logged.
  static void CompleteNextFrame(std::function<void()> action);
};

}  // namespace corvane::update
