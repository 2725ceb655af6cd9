// The player's view of a start: prints the report trace's steps as they are recorded (the flow
// trace prints itself through the log) and ends the run once the start has stopped at the
// code-pack gate: one frame after the visual handover, with exit code 0 when it completed and 1
// when it failed.
// Threading: main thread.
#pragma once

#include <cstddef>
#include <optional>

#include "host/engine/component.h"
#include "host/tasks/task.h"
#include "startup/startup_report_records.h"

namespace corvane::player {

class StartupConsole : public host::engine::ComponentOf<StartupConsole> {
 public:
  // After the launch object, so the handover it waits for is the session's.
  int ExecutionOrder() const override { return 1000; }

 protected:
  void Start() override;
  void LateUpdate() override;

 private:
  void PrintNewReportSteps();

  host::tasks::Task<bool> handover_;
  std::optional<startup::StartupReportStep> last_printed_;
  bool stopping_ = false;
};

}  // namespace corvane::player
