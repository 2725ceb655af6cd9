// Shared by the tests of the catalog operations and of the launch object: a catalog provider
// whose answers the test gives, the packaged configuration of a start, access to the service's
// private state, and the flow trace read back from the log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets/assets.h"
#include "host/engine/resources.h"
#include "host/fs/fs.h"
#include "host/tasks/task.h"
#include "startup/i_startup_catalog_provider.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_catalog_provider_registry.h"
#include "startup/startup_loading_bridge.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_shell_config_runtime.h"
#include "testing/engine_test.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::startup {

struct StartupCatalogTestPeer {
  // As a successful remote configuration request does, from its reply text.
  static void AcceptRemoteConfig(std::string_view reply) {
    StartupShellConfigRuntime::EnsureLocalInitialized();
    StartupShellConfigRuntime::ParseSecurityRemoteConfigResponse(reply, "GM HTTP", true);
  }
  // A remote configuration request that is running: callers wait frame by frame until
  // ArriveRemoteConfig.
  static void HoldRemoteConfig() { StartupShellConfigRuntime::GetState().remote_requesting = true; }
  static void ArriveRemoteConfig(std::string_view reply) {
    AcceptRemoteConfig(reply);
    StartupShellConfigRuntime::GetState().remote_requesting = false;
  }
  // The registry as at process start: nothing registered.
  static void Unregister() { StartupCatalogProviderRegistry::CurrentSlot().reset(); }
};

namespace testing {

using Result = StartupAssetsCatalogPreparationResult;

// Answers each operation with the task of its completion source (complete it before or after
// the call), or raises the error set for it.
class FakeCatalogProvider final : public IStartupCatalogProvider {
 public:
  std::string Name() const override { return "Fake"; }
  host::tasks::Task<Result> EnsureBaselineAsync(
      std::shared_ptr<const StartupRemoteConfig> remote) override {
    ++baseline_calls;
    remote_seen = std::move(remote);
    if (on_baseline) on_baseline();
    if (baseline_error) std::rethrow_exception(baseline_error);
    return baseline.task();
  }
  host::tasks::Task<Result> EnsureCurrentAsync(
      std::shared_ptr<const StartupRemoteConfig>) override {
    ++current_calls;
    if (current_error) std::rethrow_exception(current_error);
    return current.task();
  }
  host::tasks::Task<Result> RefreshAfterRuntimeAssembliesLoadedAsync() override {
    ++refresh_calls;
    if (refresh_error) std::rethrow_exception(refresh_error);
    return refresh.task();
  }
  void ResetForTest() override { ++resets; }

  host::tasks::TaskCompletionSource<Result> baseline, current, refresh;
  std::exception_ptr baseline_error, current_error, refresh_error;
  // Runs when the baseline is asked for.
  std::function<void()> on_baseline;
  std::shared_ptr<const StartupRemoteConfig> remote_seen;
  int baseline_calls = 0, current_calls = 0, refresh_calls = 0, resets = 0;
};

inline constexpr std::string_view kPackagedVersion = "1.0.0";
// A reply of the remote configuration service: resource version 2.0.0 under a CDN root, with a
// resource-security section of mode 2.
inline constexpr std::string_view kRemoteReply =
    R"({"code":"200","data":{"resVersion":"2.0.0","cdnRoot":"https://cdn.example/res/",)"
    R"("channelFeature":"{\"resourceSecurity\":{\"mode\":2,\"keyEpoch\":0}}"}})";

// The packaged configuration of a start; the remote configuration at `remote_config_url`.
inline void SetPackagedConfig(std::string_view remote_config_url) {
  host::engine::Resources::SetForTest("Startup/LocalResVersion", R"({"resVersion":"1.0.0"})");
  host::engine::Resources::SetForTest(
      "data", std::string(R"({"gameId":7,"clientChannel":"official","remoteConfigUrl":")") +
                  std::string(remote_config_url) + "\"}");
}

// The stage of every flow-trace line, in order.
inline std::vector<std::string> FlowStages(const corvane::testing::LogCapture& log) {
  std::vector<std::string> stages;
  for (const std::string& line : log.Texts()) {
    if (!line.starts_with(ResourceSecurityFlowTrace::Prefix)) continue;
    const std::size_t at = line.find(" stage=");
    if (at == std::string::npos) continue;
    const std::size_t begin = at + 7;
    stages.push_back(line.substr(begin, line.find(' ', begin) - begin));
  }
  return stages;
}

// The message of the flow-trace lines of `stage`, in order.
inline std::vector<std::string> FlowMessages(const corvane::testing::LogCapture& log,
                                             std::string_view stage) {
  std::vector<std::string> messages;
  const std::string marker = " stage=" + std::string(stage) + " ";
  for (const std::string& line : log.Texts()) {
    if (!line.starts_with(ResourceSecurityFlowTrace::Prefix)) continue;
    const std::size_t at = line.find(marker);
    if (at != std::string::npos) messages.push_back(line.substr(at + marker.size()));
  }
  return messages;
}

inline std::size_t CountOf(const std::vector<std::string>& items, std::string_view item) {
  return static_cast<std::size_t>(std::count(items.begin(), items.end(), item));
}

// A fresh engine, configuration service, asset system and loading session, the packaged
// configuration, and the fake provider registered.
class CatalogTestBase : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ResetServices();
    host::fs::SetPersistentDataPath(dir_ / "persistent");
    host::fs::SetPackagedDataPath(dir_ / "packaged");
    SetPackagedConfig("http://127.0.0.1:9/gm");
    StartupCatalogProviderRegistry::Register(provider_);
  }
  void TearDown() override {
    ResetServices();
    host::engine::Resources::ResetForTest();
    EngineTest::TearDown();
  }
  static void ResetServices() {
    StartupShellConfigRuntime::ResetForTest();
    StartupCatalogTestPeer::Unregister();
    StartupLoadingService::ResetForNewSession();
    StartupLoadingBridge::Reset();
    StartupLoadingBridge::SetAssetsRequestObserver({});
    host::assets::Assets::ResetForTest();
  }
  static void AcceptRemoteConfig() { StartupCatalogTestPeer::AcceptRemoteConfig(kRemoteReply); }

  corvane::testing::TempDir dir_;
  std::shared_ptr<FakeCatalogProvider> provider_ = std::make_shared<FakeCatalogProvider>();
  corvane::testing::LogCapture log_;
};

}  // namespace testing
}  // namespace corvane::startup
