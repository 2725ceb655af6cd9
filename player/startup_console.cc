#include "player/startup_console.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "host/engine/application.h"
#include "host/log/log.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_report_trace_buffer.h"

namespace corvane::player {

void StartupConsole::Start() {
  handover_ = startup::StartupLoadingService::WaitForVisualHandoverAsync();
}

void StartupConsole::LateUpdate() {
  PrintNewReportSteps();
  if (!handover_.IsValid() || !handover_.IsCompleted()) return;
  if (!stopping_) {
    stopping_ = true;  // one frame more for what the gate writes
    return;
  }
  const bool completed = handover_.Result();
  host::log::Info(fmt::format("[Player] startup stopped at the code-pack gate; visual handover {}",
                              completed ? "completed" : "failed"));
  host::engine::Application::Quit(completed ? 0 : 1);
}

void StartupConsole::PrintNewReportSteps() {
  const std::vector<startup::StartupReportStep> steps =
      startup::StartupReportTraceBuffer::GetTraceSnapshot().Steps;
  // The trace keeps the last steps only: continue after the last one printed.
  auto next = steps.begin();
  if (last_printed_) {
    const auto found = std::find(steps.rbegin(), steps.rend(), *last_printed_);
    if (found != steps.rend()) next = found.base();
  }
  for (; next != steps.end(); ++next) {
    host::log::Info(fmt::format("[Player] report step={} source={} message={}", next->StepId,
                                next->Source, next->Message));
    last_printed_ = *next;
  }
}

}  // namespace corvane::player
