// Moves work from other threads (Java listeners, the host's download threads) and the library's
// messages to the main thread: a locked first-in first-out queue of actions, of which Update
// runs one per call. The loop object calls Update once a frame after Prepare.
// Threading: EnqueueThreadHandle from any thread; Update on the main thread. The action is taken
// out under the lock and run outside it, so other threads never wait for a running action, and
// an action may queue further actions (they run on later calls).
#pragma once

#include <functional>

namespace corvane::update::mobile_upgrade {

class CrossThreadKit {
 public:
  static void EnqueueThreadHandle(std::function<void()> handle);
  // Runs the oldest queued action, if any; an error it raises is written as an error line.
  static void Update();
  // Drops the queued actions.
  static void ResetForTest();
};

}  // namespace corvane::update::mobile_upgrade
