// The update feature's part in the startup shell's ColdStart request: two startup hooks that a
// static installer registers when the application loads. The session hook (priority 1000)
// renews the per-session state of the loading view, of its optional skin and of the update
// events' subscribers, and ties the skin's request to the update flow's results; the update
// hook (priority 900) holds the chain, and with it the whole start, until the shell's remote
// configuration is ready.
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "host/tasks/task.h"
#include "startup/startup_hook.h"
#include "startup/startup_request.h"
#include "update/update_records.h"

namespace corvane::update {

class UpdateFeatureStartupInstaller {
 public:
  UpdateFeatureStartupInstaller() = delete;

  // Registers both hooks, each replacing an earlier one of its class; the registry runs the
  // session hook first whatever the order. Run when the application loads.
  static void RegisterOnLoad();
};

class StartupShellSessionHook final : public startup::IStartupHook<startup::StartupRequest> {
 public:
  static constexpr std::int32_t kPriority = 1000;

  std::int32_t Priority() const override { return kPriority; }
  // Renews the session (loading facade, skin gate, update-event subscribers), subscribes the
  // two handlers below and shows 1 %; the chain goes on at once. Errors reach the runner.
  void BeforeStartup(startup::StartupHookContext<startup::StartupRequest>& context) override;

  // Asks for the loading skin after a successful resource-catalog result of the existing
  // pipeline.
  static void OnUpdateResultPublished(const UpdateResultPtr& result);
  // Asks for the loading skin after a flow that lets the startup continue.
  static void OnUpdateFlowCompleted(const UpdateFlowCompletedInfo& info);

 private:
  friend struct StartupShellSessionHookTestPeer;
  // StartupLoadingBridge::TryApplySkin; tests count the requests through it.
  static std::function<void()>& SkinRequest();
};

class UpdateFeatureStartupHook final : public startup::IStartupHook<startup::StartupRequest> {
 public:
  static constexpr std::int32_t kPriority = 900;

  std::int32_t Priority() const override { return kPriority; }
  // Takes over the chain (Handled, the later hooks not stopped) and continues it once the
  // remote configuration is ready: inside this call when it is already stored.
  void BeforeStartup(startup::StartupHookContext<startup::StartupRequest>& context) override;

  // Awaits the remote configuration, then runs `continue_next`. A failure of either is logged
  // and the chain is not continued: the start stops before the code-pack gate.
  static host::tasks::Task<void> PrepareRemoteConfigAsync(std::function<void()> continue_next);
};

}  // namespace corvane::update
