/*
 * Runs the wait-then-load sequence as a coroutine over one process-wide state that holds the
 * loader and the manifest. The loader is checked before the visual handover wait and again after
 * it, with different results: absent at the start it is a logged skip, absent after the wait it is
 * an error that ends the task. The manifest is read only after the wait, so a SetManifest call
 * made while the gate waits still counts. A failed load result is reported, and the task still
 * completes normally.
 */
#include "startup/startup_code_pack_runtime.h"

#include <string>
#include <utility>

#include "host/errors.h"
#include "host/log/log.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_report_trace_buffer.h"

namespace corvane::startup {

namespace {
constexpr std::string_view kNotRegistered = "Code pack loader is not registered.";
}

// Built on first use, so a registration made during static initialization finds it ready.
StartupCodePackRuntime::State& StartupCodePackRuntime::GetState() {
  static State state;
  return state;
}

void StartupCodePackRuntime::RegisterLoader(std::shared_ptr<IStartupCodePackLoader> loader) {
  if (!loader) throw host::ArgumentNullException("loader");
  GetState().loader = std::move(loader);
}

std::shared_ptr<IStartupCodePackLoader> StartupCodePackRuntime::GetLoader() {
  return GetState().loader;
}

void StartupCodePackRuntime::SetManifest(std::optional<StartupCodePackManifest> manifest) {
  GetState().manifest = std::move(manifest);
}

void StartupCodePackRuntime::ResetForTest() { GetState() = {}; }

host::tasks::Task<void> StartupCodePackRuntime::TryLoadRequiredCodePackAsync() {
  if (!GetState().loader) {
    ResourceSecurityFlowTrace::Step("CODEPACK_SKIPPED",
                                    "CodePack loader 未注册，启动链路停止在壳层。");
    StartupReportTraceBuffer::Record("CODEPACK_SKIPPED", "CodePack loader 未注册。");
    host::log::Error(std::string("[StartupShell] ").append(kNotRegistered));
    co_return;
  }

  ResourceSecurityFlowTrace::Step(
      "CODEPACK_WAIT_VISUAL_HANDOVER",
      "CodePack 等待健康提示淡出和 LoadingView 首帧渲染；完成前不请求 manifest 或 Blob。");
  if (!co_await StartupLoadingService::WaitForVisualHandoverAsync()) {
    ResourceSecurityFlowTrace::Step(
        "CODEPACK_VISUAL_HANDOVER_FAILED",
        "视觉交接失败，CodePack 未发起 manifest、Blob、AOT 或程序集加载。");
    host::log::Error("[StartupShell] Code pack skipped because visual handover failed.");
    co_return;
  }

  // Recorded after the wait has succeeded, so a pending or failed handover leaves no step in the
  // report.
  StartupReportTraceBuffer::Record("CODEPACK_WAIT_VISUAL", "等待启动视觉交接完成");

  State& state = GetState();
  // A copy, so the stored manifest stays in place for the next run.
  StartupCodePackManifest manifest = state.manifest.value_or(StartupCodePackManifest{});
  // Read again: the registration may have changed while the handover was pending.
  std::shared_ptr<IStartupCodePackLoader> loader = state.loader;
  if (!loader) throw host::InvalidOperationException(std::string(kNotRegistered));
  // The local `loader` keeps the object alive through the await, even if a new registration
  // replaces it in the state.
  StartupCodePackLoadResult result = co_await loader->LoadAsync(std::move(manifest));
  if (result.Success()) {
    ResourceSecurityFlowTrace::Step("CODEPACK_COMPLETED", "CodePack 加载流程完成。");
    host::log::Info("[StartupShell] Code pack load completed.");
  } else {
    ResourceSecurityFlowTrace::Step("CODEPACK_FAILED",
                                    "CodePack 加载失败。message=" + result.Message());
    StartupReportTraceBuffer::Record("CODEPACK_FAILED", result.Message());
    host::log::Error("[StartupShell] Code pack load failed. message=" + result.Message());
  }
}

}  // namespace corvane::startup
