// Takes the startup shell through its target catalog decision as a start does, for the tests
// of the operations that wait for it.
#pragma once

#include <gtest/gtest.h>

#include "host/engine/game_object.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_catalog_test_support.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_shell_config_runtime.h"
#include "testing/frame_driver.h"

namespace corvane::update::testdata {

// The remote configuration accepted, the baseline ready, the loading view bound and the fake
// provider's target decision answered with `target`. Begins the flow trace.
inline void DecideTargetCatalog(startup::testing::FakeCatalogProvider& provider,
                                const startup::StartupAssetsCatalogPreparationResult& target) {
  using startup::ResourceSecurityFlowCheckpoint;
  using startup::ResourceSecurityFlowTrace;
  ResourceSecurityFlowTrace::Begin("test");
  startup::StartupCatalogTestPeer::AcceptRemoteConfig(startup::testing::kRemoteReply);
  ResourceSecurityFlowTrace::Checkpoint(ResourceSecurityFlowCheckpoint::BaselineCatalogReady,
                                        "test");
  ResourceSecurityFlowTrace::MarkLoadingViewStage(false);
  provider.baseline.SetResult(
      startup::StartupAssetsCatalogPreparationResult::Succeeded(true, "1.0.0", false, "baseline"));
  provider.current.SetResult(target);
  ASSERT_TRUE(
      startup::StartupLoadingService::BindLoadingView(host::engine::GameObject::Create("view")));
  ResourceSecurityFlowTrace::Checkpoint(ResourceSecurityFlowCheckpoint::LoadingViewBound, "test");
  auto decision = startup::StartupShellConfigRuntime::EnsureCurrentAssetsCatalogReadyAsync();
  ASSERT_TRUE(corvane::testing::RunUntil([&] { return decision.IsCompleted(); }, 10));
  ASSERT_EQ(decision.Result(), target);
}

}  // namespace corvane::update::testdata
