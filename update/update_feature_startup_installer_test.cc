/*
 * Runs the two startup hooks through the real registry and runner, with a local HTTP server
 * answering for the remote configuration. The fixture empties the process-wide registry and
 * subscriptions around each test and swaps the skin request for a counter. A third, lower-priority
 * hook and the startup continuation write to a journal, whose content and frame numbers show
 * whether the chain was held, resumed or stopped. The last test calls the session handlers
 * directly, without a startup run.
 */
#include "update/update_feature_startup_installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/engine/static_installer.h"
#include "host/engine/time.h"
#include "host/log/log.h"
#include "startup/startup_catalog_test_support.h"
#include "startup/startup_hook_registry.h"
#include "startup/startup_hook_runner.h"
#include "startup/startup_loading_test_views.h"
#include "startup/startup_request.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "update/update_feature_runtime.h"

namespace corvane::update {

// The hook's friend declaration names this struct, which opens the private skin request to the
// tests. It sits outside the unnamed namespace because the friend is a member of corvane::update.
struct StartupShellSessionHookTestPeer {
  static std::function<void()>& SkinRequest() { return StartupShellSessionHook::SkinRequest(); }
};

namespace {

using host::log::Level;
using startup::StartupHookRegistry;
using startup::StartupRequest;
using Context = startup::StartupHookContext<StartupRequest>;

std::int64_t Frame() { return host::engine::Time::frameCount(); }

// A hook after the update hook: shows that the chain goes on past it.
class LaterHook final : public startup::IStartupHook<StartupRequest> {
 public:
  explicit LaterHook(std::vector<std::string>& journal) : journal_(journal) {}
  // Below the update hook's 900, so this hook runs only if the chain is continued past it.
  std::int32_t Priority() const override { return 500; }
  void BeforeStartup(Context&) override { journal_.push_back("later hook"); }

 private:
  // Refers to the fixture's journal, so the registry must let go of the hook before the fixture is
  // destroyed; TearDown resets it.
  std::vector<std::string>& journal_;
};

// Describes the registered hooks in snapshot order as kind and priority, such as "update@900". The
// class is found by dynamic_cast, so a hook of an unrelated class shows up as "other".
std::vector<std::string> HookNames() {
  std::vector<std::string> names;
  for (const auto& hook : StartupHookRegistry::GetSnapshot<StartupRequest>()) {
    if (dynamic_cast<StartupShellSessionHook*>(hook.get())) {
      names.push_back("session@" + std::to_string(hook->Priority()));
    } else if (dynamic_cast<UpdateFeatureStartupHook*>(hook.get())) {
      names.push_back("update@" + std::to_string(hook->Priority()));
    } else {
      names.push_back("other@" + std::to_string(hook->Priority()));
    }
  }
  return names;
}

class UpdateFeatureStartupHooksTest : public startup::testing::CatalogTestBase {
 protected:
  void SetUp() override {
    CatalogTestBase::SetUp();
    // Points the packaged configuration at the local server, so the hook's request ends up at the
    // "/gm" reply served below.
    startup::testing::SetPackagedConfig(server_.Url("/gm"));
    startup::ResourceSecurityFlowTrace::Begin("test");
    server_.Serve("/gm", std::string(startup::testing::kRemoteReply), "application/json");
    // Drops whatever was registered at load, so each test sees only the hooks it registers itself.
    StartupHookRegistry::ResetForTest();
    UpdateFeatureRuntime::ResetSessionSubscriptions();
    // Counts requests instead of touching a real skin. The lambda captures this fixture and the
    // function it replaces is static, so TearDown has to put the original back before the fixture
    // goes away.
    StartupShellSessionHookTestPeer::SkinRequest() = [this] { ++skin_requests_; };
  }
  void TearDown() override {
    StartupShellSessionHookTestPeer::SkinRequest() = &startup::StartupLoadingBridge::TryApplySkin;
    StartupHookRegistry::ResetForTest();
    UpdateFeatureRuntime::ResetSessionSubscriptions();
    CatalogTestBase::TearDown();
  }

  // One ColdStart request through the registered hooks, as the shell runs it.
  void RunColdStart() {
    // Taken before the run, so that a continuation inside the same call gives an equal frame
    // number in continued_at_.
    started_at_ = Frame();
    startup::StartupHookRunner::Run(StartupRequest::CreateColdStart(), [this] {
      journal_.push_back("startup continues");
      continued_at_ = Frame();
    });
  }

  corvane::testing::HttpServer server_;
  std::vector<std::string> journal_;
  std::int64_t started_at_ = -1;
  // Stays -1 until the startup continuation has run.
  std::int64_t continued_at_ = -1;
  int skin_requests_ = 0;
};

TEST_F(UpdateFeatureStartupHooksTest, TheInstallerRegistersBothHooksAtLoadInPriorityOrder) {
  // Checks that the static installer is known by name, which is separate from what it does when
  // run.
  const auto installers = host::engine::StaticInstallers::Names();
  EXPECT_NE(std::find(installers.begin(), installers.end(), "UpdateFeatureStartupInstaller"),
            installers.end());
  // SetUp emptied the registry, so the installers are run again to fill it.
  host::engine::StaticInstallers::RunAllForTest();
  const auto installed = HookNames();
  // Searched for instead of comparing the whole list, because every installer has just run and
  // others may have added hooks.
  EXPECT_NE(std::find(installed.begin(), installed.end(), "session@1000"), installed.end());
  EXPECT_NE(std::find(installed.begin(), installed.end(), "update@900"), installed.end());

  // Registered the other way round, and again: one of each, the session hook first.
  StartupHookRegistry::ResetForTest();
  // Registered with priorities 500, 900 and 1000, the reverse of the running order. RegisterOnLoad
  // then replaces two of them, so three entries remain instead of five.
  StartupHookRegistry::RegisterOrReplace<StartupRequest>(std::make_shared<LaterHook>(journal_));
  StartupHookRegistry::RegisterOrReplace<StartupRequest>(
      std::make_shared<UpdateFeatureStartupHook>());
  StartupHookRegistry::RegisterOrReplace<StartupRequest>(
      std::make_shared<StartupShellSessionHook>());
  UpdateFeatureStartupInstaller::RegisterOnLoad();
  EXPECT_EQ(HookNames(), (std::vector<std::string>{"session@1000", "update@900", "other@500"}));
}

TEST_F(UpdateFeatureStartupHooksTest, TheUpdateHookHoldsTheStartUntilTheConfigurationArrives) {
  UpdateFeatureStartupInstaller::RegisterOnLoad();
  StartupHookRegistry::RegisterOrReplace<StartupRequest>(std::make_shared<LaterHook>(journal_));
  // Built before the run because the session hook's first progress update binds to the view in the
  // scene.
  host::engine::GameObject* view = startup::testing::BuildLoadingView();
  // A request in flight, answered when the test says so.
  startup::StartupCatalogTestPeer::HoldRemoteConfig();

  RunColdStart();
  // The session hook ran: 1 % shown (binding the scene's view), both handlers subscribed.
  EXPECT_EQ(startup::testing::PercentOf(view), "1%");
  EXPECT_EQ(UpdateFeatureRuntime::ResultPublished().Count(), 1u);
  EXPECT_EQ(UpdateFeatureRuntime::FlowCompleted().Count(), 1u);
  // Gives the chain several frames in which it could wrongly go on while the request is still
  // unanswered.
  corvane::testing::RunFrames(5);
  EXPECT_TRUE(journal_.empty()) << "held by the update hook";

  startup::StartupCatalogTestPeer::ArriveRemoteConfig(startup::testing::kRemoteReply);
  // The frame of the answer. The continuation must have a later number, which shows that it did
  // not run inside the arrival call.
  const std::int64_t arrived = Frame();
  ASSERT_TRUE(corvane::testing::RunUntil([&] { return !journal_.empty(); }, 3));
  EXPECT_EQ(journal_, (std::vector<std::string>{"later hook", "startup continues"}));
  EXPECT_GT(continued_at_, arrived) << "in the frame loop";
  EXPECT_TRUE(log_.Texts(Level::Error).empty());
}

TEST_F(UpdateFeatureStartupHooksTest, TheUpdateHookAsksForTheConfigurationWhenNoneIsThere) {
  UpdateFeatureStartupInstaller::RegisterOnLoad();
  StartupHookRegistry::RegisterOrReplace<StartupRequest>(std::make_shared<LaterHook>(journal_));

  RunColdStart();
  // Here the request really goes to the server, so the test runs frames until the reply has come
  // through.
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return !journal_.empty(); }));
  EXPECT_EQ(journal_, (std::vector<std::string>{"later hook", "startup continues"}));
  EXPECT_EQ(server_.RequestCount("/gm"), 1u);
  // Reading the configuration would throw if it had not been stored by the time the chain went on.
  EXPECT_NO_THROW(startup::StartupShellConfigRuntime::GetRemoteConfig());
  EXPECT_TRUE(log_.Texts(Level::Error).empty());
}

TEST_F(UpdateFeatureStartupHooksTest, ASecondSessionStartsOverAndContinuesAtOnce) {
  UpdateFeatureStartupInstaller::RegisterOnLoad();
  StartupHookRegistry::RegisterOrReplace<StartupRequest>(std::make_shared<LaterHook>(journal_));
  host::engine::GameObject* view = startup::testing::BuildLoadingView();
  RunColdStart();
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return !journal_.empty(); }));
  // Moves the view away from 1 %, so that the second session's reset is visible.
  startup::StartupLoadingService::UpdateProgress(0.6f);
  ASSERT_EQ(startup::testing::PercentOf(view), "60%");

  // The launch scene restarts in the same process; the configuration is stored.
  journal_.clear();
  // No frames are run after this call: the journal must already be full when it returns, because
  // the stored configuration lets the coroutine finish without suspending.
  RunColdStart();
  EXPECT_EQ(journal_, (std::vector<std::string>{"later hook", "startup continues"}))
      << "inside the run";
  EXPECT_EQ(continued_at_, started_at_);
  EXPECT_EQ(startup::testing::PercentOf(view), "1%") << "the session's progress starts over";
  EXPECT_EQ(UpdateFeatureRuntime::ResultPublished().Count(), 1u) << "the handlers never pile up";
  EXPECT_EQ(UpdateFeatureRuntime::FlowCompleted().Count(), 1u);
  // Still one request after two sessions, so the second was served from the stored configuration.
  EXPECT_EQ(server_.RequestCount("/gm"), 1u);
}

TEST_F(UpdateFeatureStartupHooksTest, AFailedConfigurationStopsTheStartBeforeTheCodePackGate) {
  UpdateFeatureStartupInstaller::RegisterOnLoad();
  StartupHookRegistry::RegisterOrReplace<StartupRequest>(std::make_shared<LaterHook>(journal_));
  // The server answers 503, which makes the configuration request fail.
  server_.SetFault("/gm", corvane::testing::HttpFault{.status = 503});

  RunColdStart();
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] {
    return log_.Contains("[OnlineUpdate] startup session config failed before CodePack.");
  }));
  // Extra frames after the error was logged, to catch a continuation that would come late.
  corvane::testing::RunFrames(5);
  EXPECT_TRUE(journal_.empty()) << "neither the later hooks nor the startup continue";
  const auto errors = log_.Texts(Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with(
      "[OnlineUpdate] startup session config failed before CodePack. ex=InvalidOperationException: "
      "[StartupShell.Config] GM 配置请求失败。"))
      << errors[0];

  // Failures are not stored: the next session asks again and goes on.
  server_.ClearFaults();
  RunColdStart();
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return !journal_.empty(); }));
  EXPECT_EQ(journal_, (std::vector<std::string>{"later hook", "startup continues"}));
  // One request from the failed session and one from this one.
  EXPECT_EQ(server_.RequestCount("/gm"), 2u);
}

TEST_F(UpdateFeatureStartupHooksTest, TheSessionHandlersAskForTheSkinAfterWhatLetsStartupGoOn) {
  // The handler reads only the type and operation, so the other task fields are left blank.
  const auto task = [](UpdateTaskType type, UpdateOperation operation) {
    return std::make_shared<const UpdateTask>(type, operation, 0, "", "");
  };
  const auto result = [](UpdateTaskPtr t, UpdateResultCode code) {
    return std::make_shared<const UpdateResult>(std::move(t), code, "", false);
  };
  using T = UpdateTaskType;
  using O = UpdateOperation;
  using C = UpdateResultCode;
  // The first row passes every condition; each later row breaks one of them: the code, the
  // operation, the type, the task or the result itself.
  const struct {
    const char* name;
    UpdateResultPtr result;
    int requests;
  } cases[] = {
      {"catalog success", result(task(T::ResourceModule, O::ExistingResourcePipeline), C::Success),
       1},
      {"catalog skipped", result(task(T::ResourceModule, O::ExistingResourcePipeline), C::Skipped),
       0},
      {"catalog failed", result(task(T::ResourceModule, O::ExistingResourcePipeline), C::Failed),
       0},
      {"resource task of another operation",
       result(task(T::ResourceModule, O::NotifyOnly), C::Success), 0},
      {"app package success", result(task(T::AppPackage, O::ExistingResourcePipeline), C::Success),
       0},
      {"no task", result(nullptr, C::Success), 0},
      {"null result", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each row, so that the expected count is the row's own.
    skin_requests_ = 0;
    StartupShellSessionHook::OnUpdateResultPublished(c.result);
    EXPECT_EQ(skin_requests_, c.requests);
  }
  skin_requests_ = 0;
  // The handler reads only the flag, so the first argument can be null.
  StartupShellSessionHook::OnUpdateFlowCompleted(UpdateFlowCompletedInfo(nullptr, false));
  EXPECT_EQ(skin_requests_, 0);
  StartupShellSessionHook::OnUpdateFlowCompleted(UpdateFlowCompletedInfo(nullptr, true));
  EXPECT_EQ(skin_requests_, 1);
}

}  // namespace
}  // namespace corvane::update
