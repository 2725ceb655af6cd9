// The demo's game code, shipped in its code pack: two on-load initializers and the game entry.
// The entry tells what the shell handed it (never the configuration texts, which may hold key
// material), asks the update gate whether the start may go on, and ends the demo's game.
#include <fmt/format.h>

#include <memory>

#include "host/code/code_image.h"
#include "host/log/log.h"
#include "player/demo/demo_code_pack.h"
#include "startup/startup_hot_update_context.h"
#include "update/update_feature_runtime.h"

namespace {

using corvane::startup::StartupHotUpdateContext;
using corvane::startup::StartupHotUpdateResult;

int initializers_run = 0;

class SmokeInitializers {
 public:
  SmokeInitializers() = delete;

  static void RegisterServices() {
    ++initializers_run;
    corvane::host::log::Info("[Smoke] on-load initializer RegisterServices ran");
  }
  static void WarmUp() {
    ++initializers_run;
    corvane::host::log::Info("[Smoke] on-load initializer WarmUp ran");
  }
};

class HotUpdateSmokeEntry final : public corvane::startup::IStartupHotUpdateEntrypoint {
 public:
  corvane::host::tasks::Task<StartupHotUpdateResult> RunAsync(
      std::shared_ptr<const StartupHotUpdateContext> context) override {
    const auto& trace = context->StartupReportTrace();
    const auto resolver = context->AssemblyResolver();
    context->Log()(fmt::format(
        "game entry reached. releaseVersion={}, codePackVersion={}, appVersion={}, "
        "localResVersion={}, platform={}, manifest={}, baseline={}, reportSession={}, "
        "reportSteps={}, assemblies={}, initializersRun={}",
        context->ReleaseVersion(), context->CodePackVersion(), context->AppVersion(),
        context->LocalResVersion(), context->PlatformSegment(), context->ManifestAddress(),
        context->UsedLocalBaseline() ? "True" : "False", trace ? trace->SessionId : "",
        trace ? trace->Steps.size() : 0,
        resolver ? resolver->GetLoadedAssembliesSnapshot().size() : 0, initializers_run));
    // The game, not the shell, asks the gate; its verdict comes on a later frame.
    corvane::host::tasks::TaskCompletionSource<bool> gate;
    corvane::update::UpdateFeatureRuntime::BeginForStartup(
        [gate](bool can_continue) mutable { gate.TrySetResult(can_continue); });
    const bool can_continue = co_await gate.task();
    context->Log()(fmt::format("update gate verdict: canContinueStartup={}",
                               can_continue ? "True" : "False"));
    co_return StartupHotUpdateResult::Ok();
  }
};

}  // namespace

CORVANE_CODE_IMAGE(assembly, corvane::player::demo::kAssemblyName) {
  namespace demo = corvane::player::demo;
  assembly.Type<SmokeInitializers>(demo::kInitializersTypeName)
      .Method<&SmokeInitializers::RegisterServices>(demo::kRegisterServicesMethod)
      .Method<&SmokeInitializers::WarmUp>(demo::kWarmUpMethod);
  assembly.Type<HotUpdateSmokeEntry>(demo::kEntryTypeName)
      .Interface<corvane::startup::IStartupHotUpdateEntrypoint>();
}
