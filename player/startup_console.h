// The player's view of a start: prints the report trace's steps as they are recorded (the flow
// trace prints itself through the log) and ends the run once the start is over: when the code
// pack's load has ended (the game entry's RunAsync completed, or the load failed), one frame
// later, with exit code 0 when it succeeded and 1 when it failed; when the visual handover
// failed, which keeps the code-pack gate from loading anything, with 1; and without a code-pack
// loader, one frame after the handover, with 0.
// Threading: main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/engine/component.h"
#include "host/tasks/task.h"
#include "startup/startup_report_records.h"

namespace corvane::player {

class StartupConsole : public host::engine::ComponentOf<StartupConsole> {
 public:
  // After the launch object, so the handover it waits for is the session's.
  int ExecutionOrder() const override { return 1000; }

  // Puts a watch around the registered code-pack loader, which tells the console when a load
  // has ended. Run when the application loads, after the code-pack loader's installer.
  static void WatchCodePackLoader();

 protected:
  void Start() override;
  void LateUpdate() override;

 private:
  void PrintNewReportSteps();
  void Stop(int exit_code, std::string_view why);

  host::tasks::Task<bool> handover_;
  std::int64_t loads_ended_at_start_ = 0;
  std::optional<startup::StartupReportStep> last_printed_;
  std::optional<int> stopping_with_;
};

}  // namespace corvane::player
