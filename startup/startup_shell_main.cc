/*
 * Chains the steps of a cold start so that each begins once the one before has let it:
 * configuration, hooks, code-pack gate.
 */
#include "startup/startup_shell_main.h"

#include "startup/resource_security_flow_trace.h"
#include "startup/startup_code_pack_runtime.h"
#include "startup/startup_hook_runner.h"
#include "startup/startup_request.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::startup {

void StartupShellMain::Begin() {
  // Traced before the read, so a configuration error leaves this as the last stage.
  ResourceSecurityFlowTrace::Step("STARTUP_MAIN",
                                  "StartupShellMain.Begin 开始读取本地配置并执行启动 Hook。");
  StartupShellConfigRuntime::InitializeFromLocalConfig();
  // ContinueAfterHooks may run inside this call or much later, when a hook holds the chain.
  StartupHookRunner::Run(StartupRequest::CreateColdStart(), &ContinueAfterHooks);
}

void StartupShellMain::ContinueAfterHooks() {
  ResourceSecurityFlowTrace::Step(
      "HOOKS_COMPLETED",
      "启动 Hook 已完成，CodePack 任务启动；manifest 请求由 LoadingView 绑定和目标 Catalog "
      "决策门禁控制。");
  // Nobody awaits the gate: its failures reach the task library's unobserved-failure log.
  StartupCodePackRuntime::TryLoadRequiredCodePackAsync().Forget();
}

}  // namespace corvane::startup
