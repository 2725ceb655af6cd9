#include "player/startup_console.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "host/engine/application.h"
#include "host/engine/static_installer.h"
#include "host/log/log.h"
#include "startup/startup_code_pack_loader.h"
#include "startup/startup_code_pack_runtime.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_report_trace_buffer.h"

namespace corvane::player {

namespace {

// The outcome of the loads that ended in this process, the last one's success.
struct LoadsEnded {
  std::int64_t count = 0;
  bool last_succeeded = false;
};
LoadsEnded& Ended() {
  static LoadsEnded ended;
  return ended;
}

// Passes the load on and notes when it has ended. A raised error ends it too (as a failure),
// and still reaches the gate.
class CodePackLoadWatch final : public startup::IStartupCodePackLoader {
 public:
  explicit CodePackLoadWatch(std::shared_ptr<startup::IStartupCodePackLoader> inner)
      : inner_(std::move(inner)) {}

  host::tasks::Task<startup::StartupCodePackLoadResult> LoadAsync(
      startup::StartupCodePackManifest manifest) override {
    return Watch(inner_, std::move(manifest));
  }

 private:
  static host::tasks::Task<startup::StartupCodePackLoadResult> Watch(
      std::shared_ptr<startup::IStartupCodePackLoader> inner,
      startup::StartupCodePackManifest manifest) {
    struct Note {
      bool succeeded = false;
      ~Note() { Ended() = {Ended().count + 1, succeeded}; }
    } note;
    startup::StartupCodePackLoadResult result = co_await inner->LoadAsync(std::move(manifest));
    note.succeeded = result.Success();
    co_return result;
  }

  std::shared_ptr<startup::IStartupCodePackLoader> inner_;
};

}  // namespace

void StartupConsole::WatchCodePackLoader() {
  std::shared_ptr<startup::IStartupCodePackLoader> loader =
      startup::StartupCodePackRuntime::GetLoader();
  if (!loader || std::dynamic_pointer_cast<CodePackLoadWatch>(loader)) return;
  startup::StartupCodePackRuntime::RegisterLoader(
      std::make_shared<CodePackLoadWatch>(std::move(loader)));
}

void StartupConsole::Start() {
  handover_ = startup::StartupLoadingService::WaitForVisualHandoverAsync();
  loads_ended_at_start_ = Ended().count;
}

void StartupConsole::LateUpdate() {
  PrintNewReportSteps();
  if (stopping_with_) {
    host::engine::Application::Quit(*stopping_with_);
    return;
  }
  if (!handover_.IsValid() || !handover_.IsCompleted()) return;
  if (!handover_.Result()) {
    Stop(1, "visual handover failed; the code-pack gate loads nothing");
  } else if (!startup::StartupCodePackRuntime::GetLoader()) {
    Stop(0, "stopped at the code-pack gate: no code-pack loader");
  } else if (Ended().count > loads_ended_at_start_) {
    Stop(Ended().last_succeeded ? 0 : 1, Ended().last_succeeded
                                             ? "code pack loaded; the game entry has completed"
                                             : "code pack load failed");
  }
}

// One frame more for what the gate writes after the load.
void StartupConsole::Stop(int exit_code, std::string_view why) {
  host::log::Info(fmt::format("[Player] startup over: {}", why));
  stopping_with_ = exit_code;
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

// After the code-pack loader's installer: its library loads before the player's.
CORVANE_STATIC_INSTALLER(PlayerCodePackWatch) { StartupConsole::WatchCodePackLoader(); }

}  // namespace corvane::player
