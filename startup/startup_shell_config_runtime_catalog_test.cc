/*
 * Runs the catalog operations of the startup service against a fake provider whose answers each
 * test sets by hand. A provider task left unanswered holds an operation open, and RunFrames then
 * moves the polling callers on one frame at a time, so the tests can tell who waits, who decides
 * and who gets a stored result. Results, call counts, the installed rewrite and the ordered trace
 * stages are compared exactly. The service state is shared by the whole process, so each run has
 * to start from a reset.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/assets/assets.h"
#include "host/engine/game_object.h"
#include "host/errors.h"
#include "host/tasks/task.h"
#include "startup/startup_catalog_provider_registry.h"
#include "startup/startup_catalog_test_support.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_remote_config.h"
#include "startup/startup_shell_config_runtime.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"

namespace corvane::startup {
namespace {

using corvane::testing::RunFrames;
using host::tasks::Task;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Runtime = StartupShellConfigRuntime;
using testing::CountOf;
using testing::FlowMessages;
using testing::FlowStages;
using testing::Result;

// Succeeded takes packaged, version, activated and message; Failed takes message, packaged and
// version. Both constants stand for the packaged catalog at 1.0.0.
const Result kBaselineOk = Result::Succeeded(true, "1.0.0", false, "baseline ready");
const Result kBaselineFailed = Result::Failed("baseline broken", true, "1.0.0");

// What the installed rewrite makes of an internal id.
std::string Rewritten(const std::string& internal_id) {
  // Goes through the resource manager, so it checks the function really installed and not a route
  // object. The rewrite reads just the internal id; the other fields are fillers.
  return host::assets::Assets::GetResourceManager().TransformInternalId(
      std::make_shared<const host::assets::ResourceLocation>(
          internal_id, "provider", "key", std::string(host::assets::asset_types::AssetBundle)));
}

class CatalogOperationsTest : public testing::CatalogTestBase {
 protected:
  void SetUp() override {
    CatalogTestBase::SetUp();
    StartRun();
  }
  void TearDown() override {
    // Covers the log since its last Clear(), which StartRun and some of the tests call.
    EXPECT_FALSE(log_.Contains("FLOW_ORDER_VIOLATION"));
    CatalogTestBase::TearDown();
  }
  // A fresh service and provider, and the flow of a start up to the loading stage, so the
  // checkpoints of the decision come in their order.
  void StartRun() {
    // The reset has to come before the new fake is used, because the service would otherwise keep
    // the provider it fixed in an earlier run.
    Runtime::ResetForTest();
    StartupLoadingService::ResetForNewSession();
    provider_ = std::make_shared<testing::FakeCatalogProvider>();
    StartupCatalogProviderRegistry::Register(provider_);
    ResourceSecurityFlowTrace::Begin("test");
    AcceptRemoteConfig();
    // The operations under test do not record this checkpoint themselves, so the fixture supplies
    // it to keep the flow in order.
    ResourceSecurityFlowTrace::Checkpoint(ResourceSecurityFlowCheckpoint::BaselineCatalogReady,
                                          "test");
    ResourceSecurityFlowTrace::MarkLoadingViewStage(false);
    // Drops the lines of the preparation, so that exact stage lists hold just what the test itself
    // causes.
    log_.Clear();
  }
  // A bound loading view, as the launch object binds it.
  static void BindView() {
    // A failing ASSERT here leaves BindView, not the calling test.
    ASSERT_TRUE(StartupLoadingService::BindLoadingView(host::engine::GameObject::Create("view")));
    // The service merely traces a step when it sees the bound view, so the checkpoint is recorded
    // by hand.
    ResourceSecurityFlowTrace::Checkpoint(ResourceSecurityFlowCheckpoint::LoadingViewBound, "test");
  }
};

TEST_F(CatalogOperationsTest, BaselineIsSingleFlightAndItsResultIsReplayedFailuresIncluded) {
  // A failure goes through the same steps as a success, to show that it is stored and replayed and
  // not retried.
  for (const Result& answer : {kBaselineOk, kBaselineFailed}) {
    SCOPED_TRACE(answer.Message());
    StartRun();

    // An operation runs at once up to its first real wait. The first call therefore stops inside
    // the provider's task, and the second finds the running flag up and polls.
    Task<Result> first = Runtime::EnsureAssetsCatalogReadyAsync();
    Task<Result> second = Runtime::EnsureAssetsCatalogReadyAsync();
    RunFrames(3);
    EXPECT_EQ(provider_->baseline_calls, 1);
    EXPECT_FALSE(first.IsCompleted());
    EXPECT_FALSE(second.IsCompleted());
    ASSERT_TRUE(provider_->remote_seen);
    EXPECT_EQ(provider_->remote_seen->resVersion, "2.0.0");

    provider_->baseline.SetResult(answer);
    // Setting the answer resumes the first caller directly, so no frame is needed.
    EXPECT_EQ(first.Result(), answer);
    // The second caller waits on NextFrame and sees the lowered flag one frame later.
    RunFrames(1);
    ASSERT_TRUE(second.IsCompleted());
    EXPECT_EQ(second.Result(), answer);

    // The reason text has no influence: this call is answered from the same stored result.
    Task<Result> later = Runtime::EnsurePackagedAssetsCatalogAsync("any reason");
    ASSERT_TRUE(later.IsCompleted()) << "a stored result comes at once";
    EXPECT_EQ(later.Result(), answer);
    EXPECT_EQ(provider_->baseline_calls, 1);
  }
}

TEST_F(CatalogOperationsTest, BaselineInstallsThePackagedRouteAndTracesTheProvider) {
  // The provider's answer is still open here, so the stages listed next are those that come before
  // its work ends.
  Task<Result> baseline = Runtime::EnsureAssetsCatalogReadyAsync();
  EXPECT_THAT(FlowStages(log_),
              ElementsAre("CATALOG_PROVIDER_SELECTED", "PACKAGED_ASSETS_ROUTE_APPLIED",
                          "CATALOG_PROVIDER_BASELINE"));
  EXPECT_THAT(FlowMessages(log_, "CATALOG_PROVIDER_SELECTED"),
              ElementsAre("Catalog Provider 已固定。provider=Fake"));
  EXPECT_THAT(FlowMessages(log_, "PACKAGED_ASSETS_ROUTE_APPLIED"),
              ElementsAre("resourceVersion=1.0.0, packaged=true, remoteBaseConfigured=false"));
  EXPECT_THAT(FlowMessages(log_, "CATALOG_PROVIDER_BASELINE"),
              ElementsAre("开始由 Catalog Provider 准备基线。provider=Fake"));
  // The packaged route has an empty base, so the placeholder stays, while the "version" segment
  // becomes 1.0.0.
  EXPECT_EQ(Rewritten("{RemoteBaseUrl}/version/a.bundle"), "{RemoteBaseUrl}/1.0.0/a.bundle");
  provider_->baseline.SetResult(kBaselineOk);
  EXPECT_EQ(baseline.Result(), kBaselineOk);
}

TEST_F(CatalogOperationsTest, ABaselineProviderErrorIsStoredAsAFailedResult) {
  struct Case {
    bool raise_at_call;  // else the provider's task fails
  };
  // Both ways to fail must look the same to the caller: an exception thrown by the call itself,
  // and a task that ends with one.
  for (const Case c : {Case{true}, Case{false}}) {
    StartRun();
    const auto error = std::make_exception_ptr(host::IOException("disk gone"));
    if (c.raise_at_call) {
      provider_->baseline_error = error;
    } else {
      provider_->baseline.SetException(error);
    }
    Task<Result> baseline = Runtime::EnsureAssetsCatalogReadyAsync();
    ASSERT_TRUE(baseline.IsCompleted());
    // The task completes normally with a failed result. Its version is empty because the exception
    // path passes none.
    EXPECT_EQ(baseline.Result(),
              Result(false, true, "", false, "Assets Catalog 准备异常：disk gone"));
    // The second call replays the stored failure, which is why the provider's count stays at one.
    EXPECT_EQ(Runtime::EnsureAssetsCatalogReadyAsync().Result(), baseline.Result());
    EXPECT_EQ(provider_->baseline_calls, 1);
  }
}

TEST_F(CatalogOperationsTest, ConfigurationAndRegistryErrorsFailOnlyThatCall) {
  // No provider: the call fails, nothing is fixed or stored.
  StartupCatalogTestPeer::Unregister();
  Task<Result> without = Runtime::EnsureAssetsCatalogReadyAsync();
  // The registry error arises before the try block, so the task itself is faulted instead of
  // carrying a failed result.
  ASSERT_TRUE(without.IsFaulted());
  EXPECT_EQ(host::ErrorMessage(without.Exception()), "Startup Catalog Provider is not registered.");
  StartupCatalogProviderRegistry::Register(provider_);
  provider_->baseline.SetResult(kBaselineOk);
  // The same call now succeeds, which shows that the earlier error left neither a fixed provider
  // nor a stored result.
  EXPECT_EQ(Runtime::EnsureAssetsCatalogReadyAsync().Result(), kBaselineOk);
}

TEST_F(CatalogOperationsTest, ARemoteConfigurationFailureIsNotStored) {
  corvane::testing::HttpServer server;
  server.Serve("/gm", std::string(testing::kRemoteReply), "application/json");
  // Only the first request gets status 500, so the retry reaches the normal reply.
  server.SetFault("/gm", {.status = 500, .times = 1});
  // Forgets the configuration accepted in SetUp; without this the operation would have no need to
  // send a request.
  Runtime::ResetForTest();
  testing::SetPackagedConfig(server.Url("/gm"));
  ResourceSecurityFlowTrace::Begin("test");
  provider_->baseline.SetResult(kBaselineOk);

  Task<Result> failed = Runtime::EnsureAssetsCatalogReadyAsync();
  // The reply comes from a real HTTP exchange, so the number of frames is not known in advance.
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return failed.IsCompleted(); }));
  ASSERT_TRUE(failed.IsFaulted());
  EXPECT_THAT(host::ErrorMessage(failed.Exception()), HasSubstr("GM 配置请求失败"));
  // The configuration is awaited before the provider is used, so its failure leaves the provider
  // untouched.
  EXPECT_EQ(provider_->baseline_calls, 0);

  Task<Result> retried = Runtime::EnsureAssetsCatalogReadyAsync();
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return retried.IsCompleted(); }));
  EXPECT_EQ(retried.Result(), kBaselineOk);
  // One failed and one successful request: the second call asked again and did not replay the
  // error.
  EXPECT_EQ(server.RequestCount("/gm"), 2u);
}

TEST_F(CatalogOperationsTest, AFailedBaselineIsTheTargetResultAtOnceWithoutWaitingOrRecording) {
  provider_->baseline.SetResult(kBaselineFailed);
  Task<Result> target = Runtime::EnsureCurrentAssetsCatalogReadyAsync();
  // No view is bound, yet the task is complete, because a failed baseline returns before the wait
  // begins.
  ASSERT_TRUE(target.IsCompleted());
  EXPECT_EQ(target.Result(), kBaselineFailed);
  EXPECT_EQ(provider_->current_calls, 0);
  const std::vector<std::string> stages = FlowStages(log_);
  EXPECT_EQ(CountOf(stages, "WAIT_LOADING_VIEW"), 0u);
  EXPECT_EQ(CountOf(stages, "TARGET_CATALOG_DECISION_COMPLETED"), 0u);
}

TEST_F(CatalogOperationsTest, TargetWaitsForTheBoundViewDecidesOnceAndReplays) {
  provider_->baseline.SetResult(kBaselineOk);
  // The empty version is deliberate: the trace below must show the packaged 1.0.0 in its place,
  // while the returned result keeps the empty string.
  const Result decided = Result::Succeeded(true, "", false, "packaged kept");
  provider_->current.SetResult(decided);

  // Both calls pass the first check for a stored decision and then wait for the view side by side.
  Task<Result> first = Runtime::EnsureCurrentAssetsCatalogReadyAsync();
  Task<Result> second = Runtime::EnsureCurrentAssetsCatalogReadyAsync();
  RunFrames(5);
  EXPECT_FALSE(first.IsCompleted()) << "no decision before the view is bound";
  EXPECT_EQ(provider_->current_calls, 0);
  EXPECT_THAT(FlowMessages(log_, "WAIT_LOADING_VIEW"),
              ::testing::Each("mode=2(PACKAGED_KEY)，等待基础 LoadingView Bound/Failed "
                              "终态后再进入目标 Catalog/CodePack 阶段。"));

  BindView();
  // In this one frame the first waiter decides without pausing, as the provider's answer is
  // already set. The second then finds the decision stored at the check after its wait.
  RunFrames(1);
  ASSERT_TRUE(first.IsCompleted());
  ASSERT_TRUE(second.IsCompleted());
  EXPECT_EQ(first.Result(), decided);
  EXPECT_EQ(second.Result(), decided);
  EXPECT_EQ(provider_->current_calls, 1) << "callers waiting in the same frame share one decision";
  EXPECT_THAT(FlowMessages(log_, "TARGET_CATALOG_DECISION_COMPLETED"),
              ElementsAre("mode=2(PACKAGED_KEY)，目标 Catalog 决策完成。packaged=True, "
                          "targetActivated=False, resourceVersion=1.0.0, message=packaged kept"));
  EXPECT_EQ(CountOf(FlowStages(log_), "LOADING_VIEW_BOUND_OBSERVED"), 2u) << "one for each waiter";

  Task<Result> later = Runtime::EnsureCurrentAssetsCatalogReadyAsync();
  ASSERT_TRUE(later.IsCompleted());
  EXPECT_EQ(later.Result(), decided);
  EXPECT_EQ(provider_->current_calls, 1);
  EXPECT_EQ(CountOf(FlowStages(log_), "TARGET_CATALOG_DECISION_COMPLETED"), 1u);
}

// Each case starts from a new run, since a decision is made once per reset and later calls would
// replay it.
TEST_F(CatalogOperationsTest, TheDecisionSelectsTheRoute) {
  struct Case {
    Result answer;
    StartupAssetsRoute route;
    std::string route_stage;
    std::string route_message;
  };
  // The trace texts differ in case between the two routes: the remote one formats its flags as
  // True and False, the packaged one writes them in lower case.
  const std::vector<Case> cases = {
      {Result::Succeeded(false, "2.0.0", true, "activated"),
       StartupAssetsRoute("2.0.0", "https://cdn.example/res/android/"), "ASSETS_ROUTE_APPLIED",
       "resourceVersion=2.0.0, packaged=False, remoteBaseConfigured=True"},
      // A failed result is stored and applied like any other.
      {Result::Failed("target broken", false, "2.0.0"),
       StartupAssetsRoute("2.0.0", "https://cdn.example/res/android/"), "ASSETS_ROUTE_APPLIED",
       "resourceVersion=2.0.0, packaged=False, remoteBaseConfigured=True"},
      // An empty version selects the packaged one.
      {Result::Succeeded(false, " ", false, "no version"),
       StartupAssetsRoute("1.0.0", "https://cdn.example/res/android/"), "ASSETS_ROUTE_APPLIED",
       "resourceVersion=1.0.0, packaged=False, remoteBaseConfigured=True"},
      {Result::Succeeded(true, "1.0.0", false, "packaged"), StartupAssetsRoute("1.0.0", ""),
       "PACKAGED_ASSETS_ROUTE_APPLIED",
       "resourceVersion=1.0.0, packaged=true, remoteBaseConfigured=false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.Message());
    StartRun();
    BindView();
    provider_->baseline.SetResult(kBaselineOk);
    provider_->current.SetResult(c.answer);
    EXPECT_EQ(Runtime::GetAssetsRoute(), StartupAssetsRoute("1.0.0", ""))
        << "packaged before any decision";
    // The baseline applies the packaged route itself. Running it first and clearing the log leaves
    // the decision's own route stage as the single match, which matters for the packaged case.
    EXPECT_TRUE(Runtime::EnsureAssetsCatalogReadyAsync().Result().Success());
    log_.Clear();
    EXPECT_EQ(Runtime::EnsureCurrentAssetsCatalogReadyAsync().Result(), c.answer);
    EXPECT_EQ(Runtime::GetAssetsRoute(), c.route);
    EXPECT_THAT(FlowMessages(log_, c.route_stage), ElementsAre(c.route_message));
    // Checks that the route was installed as well as reported, by comparing the live rewrite with
    // that of the expected route.
    EXPECT_EQ(Rewritten("{RemoteBaseUrl}/version/a.bundle"),
              c.route.TransformInternalId("{RemoteBaseUrl}/version/a.bundle"));
  }
}

TEST_F(CatalogOperationsTest, AFailedViewDecidesForThePackagedCatalogWithoutTheProvider) {
  provider_->baseline.SetResult(kBaselineOk);
  Task<Result> target = Runtime::EnsureCurrentAssetsCatalogReadyAsync();
  // Lets the operation settle into its wait, so the failure below reaches a caller that is already
  // polling.
  RunFrames(2);
  StartupLoadingService::MarkLoadingViewFailed("no view");
  // Removes the baseline's stages, so the list below starts with the frame that notices the
  // failure.
  log_.Clear();
  RunFrames(1);

  ASSERT_TRUE(target.IsCompleted());
  EXPECT_EQ(
      target.Result(),
      Result(false, true, "1.0.0", false,
             "基础 LoadingView 已进入 Failed 终态，保留健康提示并阻断目标 Catalog/CodePack。"));
  EXPECT_EQ(provider_->current_calls, 0);
  // The failure is observed and recorded first, then the packaged route is applied, and the
  // completed decision comes last.
  EXPECT_THAT(FlowStages(log_),
              ElementsAre("LOADING_VIEW_FAILED_OBSERVED", "LOADING_VIEW_FAILED",
                          "PACKAGED_ASSETS_ROUTE_APPLIED", "TARGET_CATALOG_DECISION_COMPLETED"));
  EXPECT_THAT(FlowMessages(log_, "TARGET_CATALOG_DECISION_COMPLETED"),
              ElementsAre("mode=2(PACKAGED_KEY)，LoadingView Failed，目标 Catalog 不请求并阻断 "
                          "CodePack。"));
  EXPECT_EQ(Runtime::GetAssetsRoute(), StartupAssetsRoute("1.0.0", ""));
  // The blocked decision is final for this run: a further call gets the same failed result.
  EXPECT_EQ(Runtime::EnsureCurrentAssetsCatalogReadyAsync().Result(), target.Result());
}

TEST_F(CatalogOperationsTest, AProviderErrorInTheDecisionSelectsThePackagedCatalog) {
  provider_->baseline.SetResult(kBaselineOk);
  provider_->current_error = std::make_exception_ptr(host::TimeoutException("too slow"));
  BindView();
  const Result target = Runtime::EnsureCurrentAssetsCatalogReadyAsync().Result();
  // The packaged version comes from the service's own state, as an exception brings no result to
  // read a version from.
  EXPECT_EQ(target, Result(false, true, "1.0.0", false,
                           "目标密文 Catalog 切换异常，当前 Catalog 未形成可证明结果：too slow"));
  EXPECT_EQ(Runtime::GetAssetsRoute(), StartupAssetsRoute("1.0.0", ""));
  EXPECT_THAT(FlowMessages(log_, "TARGET_CATALOG_DECISION_COMPLETED"),
              ElementsAre("mode=2(PACKAGED_KEY)，目标 Catalog 决策异常并阻断 CodePack。error=too "
                          "slow"));
  EXPECT_EQ(Runtime::EnsureCurrentAssetsCatalogReadyAsync().Result(), target);
  // Still one call after the replay, so a provider error is not a reason to decide again.
  EXPECT_EQ(provider_->current_calls, 1);
}

TEST_F(CatalogOperationsTest, RefreshAsksTheProviderOnlyAfterASuccessfulDecision) {
  provider_->baseline.SetResult(kBaselineOk);
  BindView();
  provider_->current.SetResult(Result::Failed("target broken", true, "1.0.0"));
  // The failed decision comes back unchanged, and the count of zero below shows that no refresh
  // was tried.
  EXPECT_EQ(Runtime::RefreshAssetsCatalogAfterRuntimeAssembliesLoadedAsync().Result(),
            Result::Failed("target broken", true, "1.0.0"));
  EXPECT_EQ(provider_->refresh_calls, 0);

  // The failed decision above is stored, so a successful one needs a new run, which also brings a
  // new fake with its counts at zero.
  StartRun();
  BindView();
  provider_->baseline.SetResult(kBaselineOk);
  provider_->current.SetResult(Result::Succeeded(false, "2.0.0", true, "activated"));
  provider_->refresh.SetResult(Result::Succeeded(false, "2.0.0", false, "refreshed"));
  EXPECT_EQ(Runtime::RefreshAssetsCatalogAfterRuntimeAssembliesLoadedAsync().Result().Message(),
            "refreshed");
  // Nothing stored: each call asks; an error becomes a failure of that call.
  provider_->refresh_error = std::make_exception_ptr(host::InvalidOperationException("no types"));
  // Packaged=false and version 2.0.0 are carried over from the decision; success and activation
  // are both false.
  EXPECT_EQ(
      Runtime::RefreshAssetsCatalogAfterRuntimeAssembliesLoadedAsync().Result(),
      Result(false, false, "2.0.0", false, "Assets Catalog 运行时类型索引刷新异常：no types"));
  // One call returned "refreshed" and one raised the error; both reached the provider.
  EXPECT_EQ(provider_->refresh_calls, 2);
}

TEST_F(CatalogOperationsTest, TheFirstOperationFixesTheProviderUntilReset) {
  // A null provider is refused, and the check below shows that the one already registered stays in
  // place.
  EXPECT_THROW(StartupCatalogProviderRegistry::Register(nullptr), host::ArgumentNullException);
  EXPECT_EQ(StartupCatalogProviderRegistry::Current(), provider_);

  provider_->baseline.SetResult(kBaselineOk);
  EXPECT_TRUE(Runtime::EnsureAssetsCatalogReadyAsync().Result().Success());
  auto other = std::make_shared<testing::FakeCatalogProvider>();
  // By now the baseline has fixed the first provider, so this registration changes the registry
  // but not the service.
  StartupCatalogProviderRegistry::Register(other);
  // Both fakes are named Fake, but the log was cleared after the first registration, so this line
  // belongs to the second.
  EXPECT_TRUE(log_.Contains("[StartupCatalog] Provider registered: Fake"));
  BindView();
  provider_->current.SetResult(kBaselineOk);
  EXPECT_TRUE(Runtime::EnsureCurrentAssetsCatalogReadyAsync().Result().Success());
  EXPECT_EQ(provider_->current_calls, 1);
  EXPECT_EQ(other->current_calls, 0);

  // The reset resets the registered provider and forgets the fixed one and every result.
  Runtime::ResetForTest();
  // The reset reaches the provider registered at that moment, not the one the service had fixed.
  EXPECT_EQ(other->resets, 1);
  // The reset also dropped the configuration and the flow, so both are set up again before the
  // next operation.
  ResourceSecurityFlowTrace::Begin("test");
  AcceptRemoteConfig();
  // A failed answer is used because the earlier baseline succeeded: getting the failure back
  // proves that the old result is gone and the new provider was asked.
  other->baseline.SetResult(kBaselineFailed);
  EXPECT_EQ(Runtime::EnsureAssetsCatalogReadyAsync().Result(), kBaselineFailed);
  EXPECT_EQ(other->baseline_calls, 1);
}

}  // namespace
}  // namespace corvane::startup
