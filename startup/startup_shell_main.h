// The entry of the startup pipeline: reads the packaged configuration, hands the ColdStart
// request to the registered startup hooks and, once they let the startup go on, starts the
// code-pack gate. Threading: main thread only.
#pragma once

namespace corvane::startup {

class StartupShellMain {
 public:
  // Called once per start of the launch scene. An error of the packaged configuration passes to
  // the caller; then no hook runs and the gate never starts.
  static void Begin();

 private:
  static void ContinueAfterHooks();
};

}  // namespace corvane::startup
