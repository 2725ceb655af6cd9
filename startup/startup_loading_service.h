// The loading view's process-wide facade: the one place through which the shell talks to the
// loading view. Holds the per-session visual handover, the signal that the health advice has
// faded out and the loading view has been drawn, which the code-pack gate waits for.
// Threading: main thread only; no locks. Waiters resume on the main thread when it is marked.
#pragma once

#include "host/tasks/task.h"

namespace corvane::startup {

class StartupLoadingService {
 public:
  // The current session's handover: completes with true when it completed, false when it failed.
  // A task taken before ResetForNewSession keeps the earlier session's outcome.
  static host::tasks::Task<bool> WaitForVisualHandoverAsync();
  // Complete the handover with true, or false; the first mark of a session wins.
  static void MarkVisualHandoverCompleted();
  static void MarkVisualHandoverFailed();

  // Starts a new startup session: a new, pending visual handover.
  static void ResetForNewSession();

 private:
  struct State {
    host::tasks::TaskCompletionSource<bool> visual_handover;
  };
  static State& GetState();
};

}  // namespace corvane::startup
