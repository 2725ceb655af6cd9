// A code image the load-flow tests load for real: a game entry and two on-load initializers.
// Each logs a line, so the test sees what ran and how often.
#include <memory>
#include <string>

#include "host/code/code_image.h"
#include "host/log/log.h"
#include "startup/startup_hot_update_context.h"

namespace {

int initialized = 0;

class FlowInitializers {
 public:
  static void Configure() {
    ++initialized;
    corvane::host::log::Info("[FlowImage] Configure ran");
  }
  static void Warm() {
    ++initialized;
    corvane::host::log::Info("[FlowImage] Warm ran");
  }
};

class FlowEntry final : public corvane::startup::IStartupHotUpdateEntrypoint {
 public:
  corvane::host::tasks::Task<corvane::startup::StartupHotUpdateResult> RunAsync(
      std::shared_ptr<const corvane::startup::StartupHotUpdateContext> context) override {
    context->Log()("flow entry ran. codePackVersion=" + context->CodePackVersion() +
                   ", initialized=" + std::to_string(initialized));
    context->Log()("flow entry report:\n" + context->LoadReport());
    co_return corvane::startup::StartupHotUpdateResult::Ok();
  }
};

}  // namespace

CORVANE_CODE_IMAGE(assembly, "Corvane.HotCodeTest.FlowEntry") {
  assembly.Type<FlowInitializers>("HotCodeTest.FlowEntry.Initializers")
      .Method<&FlowInitializers::Configure>("Configure")
      .Method<&FlowInitializers::Warm>("Warm");
  assembly.Type<FlowEntry>("HotCodeTest.FlowEntry.Entry")
      .Interface<corvane::startup::IStartupHotUpdateEntrypoint>();
}
