/*
 * Exercises the built-in update parts singly, as a registered set, and inside whole update flows.
 * Tasks and results are flattened to strings by the Describe overloads, so one comparison covers
 * several fields and a mismatch is readable. Effects are read back from the log capture and from
 * the engine's Application, whose list of opened URLs is shared by the whole process and therefore
 * reset where it matters. Executors that answer at once go through the Execute helper; the catalog
 * executor has its own fixture because its answer needs a catalog decision and another frame.
 */
#include "update/common_update_plugin_register.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/engine/application.h"
#include "host/log/log.h"
#include "startup/startup_catalog_test_support.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"
#include "update/platform_update_stages.h"
#include "update/testdata/catalog_decision.h"
#include "update/testdata/scan_scope.h"
#include "update/update_context.h"
#include "update/update_coordinator.h"
#include "update/update_feature_runtime.h"
#include "update/update_plugin_scanner.h"

namespace corvane::update {
namespace {

using host::log::Level;
using T = UpdateTaskType;
using O = UpdateOperation;
using C = UpdateResultCode;

// Priority 0 and the text "reason" are fixed, since the tests that use this helper look at the
// type, the operation and the URL.
UpdateTaskPtr Task(T type, O operation, std::string url = "") {
  return std::make_shared<const UpdateTask>(type, operation, 0, std::move(url), "reason");
}

// An empty URL shows up as two slashes in a row, as in "AppPackage/PlatformExternal/100//Package
// update requires external channel."
std::string Describe(const UpdateTaskPtr& task) {
  return fmt::format("{}/{}/{}/{}/{}", MemberName(task->Type()), MemberName(task->Operation()),
                     task->Priority(), task->Url(), task->Reason());
}

// The ":restart" suffix appears only when a restart is required, so an expected string without it
// also asserts that none is.
std::string Describe(const UpdateResultPtr& result) {
  return fmt::format("{}:{}{}", MemberName(result->Code()), result->Message(),
                     result->RequiresRestart() ? ":restart" : "");
}

std::shared_ptr<UpdateRegistry> CommonRegistry() {
  auto registry = std::make_shared<UpdateRegistry>();
  // A null context will do because Register does not read it. The tests index the registry by the
  // order of registration.
  CommonUpdatePluginRegister().Register(*registry, nullptr);
  return registry;
}

// What an executor answers for `task`, and whether it answered before returning.
struct Answer {
  // Reads "pending" when the executor had not answered by the time it returned.
  std::string result;
  bool at_once;
};
Answer Execute(IUpdateExecutor& executor, const UpdateTaskPtr& task,
               const UpdateContextPtr& context = std::make_shared<UpdateContext>()) {
  std::optional<std::string> result;
  // The callback refers to a local of this function, so the helper suits only executors that
  // answer before they return.
  executor.Execute(task, context, [&](UpdateResultPtr r) { result = Describe(r); });
  return {result.value_or("pending"), result.has_value()};
}

class CommonUpdatePluginsTest : public corvane::testing::EngineTest {
 protected:
  testdata::ScanScope scan_scope_{{}, /*with_built_ins=*/true};
  corvane::testing::LogCapture log_;
};

TEST_F(CommonUpdatePluginsTest, TheScannerFindsTheBuiltInAssembliesAndTheirParts) {
  UpdateRegistry registry;
  UpdatePluginScanner::RegisterPlugins(registry, std::make_shared<UpdateContext>());

  // An ASSERT rather than an EXPECT, because the lines below index the list and must not run when
  // it is shorter.
  ASSERT_EQ(registry.Providers().size(), 2u);
  EXPECT_TRUE(dynamic_cast<AppPackageUpdateProvider*>(registry.Providers()[0].get()));
  EXPECT_TRUE(dynamic_cast<ResourceCatalogUpdateProvider*>(registry.Providers()[1].get()));
  ASSERT_EQ(registry.Executors().size(), 3u);
  EXPECT_TRUE(dynamic_cast<OpenUrlAppUpdateExecutor*>(registry.Executors()[0].get()));
  EXPECT_TRUE(dynamic_cast<ExternalAppUpdateExecutor*>(registry.Executors()[1].get()));
  EXPECT_TRUE(dynamic_cast<ResourceCatalogUpdateExecutor*>(registry.Executors()[2].get()));
  // Stages are counted by type, not checked by position, so the order in which the assemblies are
  // scanned does not matter. Each stage adds at most 1, so a sum equal to the size of 3 leaves no
  // room for a stage of another type.
  int resource = 0, mini_game = 0, qq = 0;
  for (const auto& stage : registry.Stages()) {
    resource += dynamic_cast<ResourceUpdateStage*>(stage.get()) != nullptr;
    mini_game += dynamic_cast<MiniGameUpdateStage*>(stage.get()) != nullptr;
    qq += dynamic_cast<QQUpdateStage*>(stage.get()) != nullptr;
  }
  EXPECT_EQ(registry.Stages().size(), 3u);
  EXPECT_EQ(resource + mini_game + qq, 3);
  ASSERT_EQ(registry.Notifiers().size(), 1u);
  EXPECT_TRUE(dynamic_cast<LogOnlyUpdateNotifier*>(registry.Notifiers()[0].get()));
  EXPECT_TRUE(log_.Texts(Level::Error).empty());
}

TEST_F(CommonUpdatePluginsTest, ProposalTable) {
  // This version stands in when the local resource version does not parse. In the last case "dev"
  // is thus taken as 1.0.0 against 2.0.0-rc1, and 1 < 2 yields both tasks. The 9.0.0 passed to the
  // context below plays no part in that: a local major of 9 would have suppressed the package
  // task.
  host::engine::Application::SetVersion("1.0.0");
  const std::string external =
      "AppPackage/PlatformExternal/100//Package update requires external channel.";
  // The URL is the base address joined with the platform name and a closing slash.
  const std::string catalog =
      "ResourceModule/ExistingResourcePipeline/300/https://cdn.example/android/"
      "/Update Assets catalog only.";
  const struct {
    const char* name;
    std::string local, remote;
    std::vector<std::string> proposed;
  } cases[] = {
      {"major newer: external app package, then the catalog",
       "1.9.0",
       "2.0.0",
       {external, catalog}},
      {"equal once the missing fourth number counts as 0", "1.2.3", "1.2.3.0", {}},
      {"older remote: the catalog all the same", "1.3.0", "1.2.9", {catalog}},
      {"minor newer: the catalog only", "1.2.3", "1.3.0", {catalog}},
      {"major older: the catalog only", "2.0.0", "1.9.9", {catalog}},
      {"remote that does not parse", "1.2.3", "beta", {}},
      {"blank remote", "1.2.3", " ", {}},
      {"local that does not parse takes the app version", "dev", "2.0.0-rc1", {external, catalog}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // None of these values is an update URL, which is why a newer major is expected as
    // PlatformExternal and not as OpenUrl.
    const UpdateContextPtr context = UpdateContext::FromRuntimeValues(
        "", c.local, "9.0.0", c.remote, "https://cdn.example/", "android");
    std::vector<std::string> proposed;
    const auto registry = CommonRegistry();
    // The proposals are joined in the order of the providers, without sorting by priority, so the
    // expected lists follow the order of registration.
    for (const auto& provider : registry->Providers())
      for (const UpdateTaskPtr& task : provider->Collect(context))
        proposed.push_back(Describe(task));
    EXPECT_EQ(proposed, c.proposed);
  }
}

TEST_F(CommonUpdatePluginsTest, ExecutorsTakeTheirOwnTasksOnly) {
  const auto registry = CommonRegistry();
  // The rows vary one half of the pair at a time: AppPackage with NotifyOnly shows that the type
  // alone is not enough, and NativeLibrary or ResourceModule with OpenUrl that the operation alone
  // is not.
  const struct {
    UpdateTaskPtr task;
    std::vector<bool> accepted;  // open url, external, catalog
  } cases[] = {
      {Task(T::AppPackage, O::OpenUrl), {true, false, false}},
      {Task(T::AppPackage, O::PlatformExternal), {false, true, false}},
      {Task(T::AppPackage, O::NotifyOnly), {false, false, false}},
      {Task(T::NativeLibrary, O::OpenUrl), {false, false, false}},
      {Task(T::ResourceModule, O::ExistingResourcePipeline), {false, false, true}},
      {Task(T::ResourceModule, O::OpenUrl), {false, false, false}},
      {Task(T::NativeLibrary, O::PackageSoLib), {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.task));
    std::vector<bool> accepted;
    for (const auto& executor : registry->Executors())
      accepted.push_back(executor->CanExecute(c.task));
    // Comparing the whole vector also catches a second executor that accepts the same task.
    EXPECT_EQ(accepted, c.accepted);
  }
}

TEST_F(CommonUpdatePluginsTest, TheOpenUrlExecutorOpensOnlyWebAddresses) {
  OpenUrlAppUpdateExecutor executor;
  const struct {
    std::string url;
    std::string result;
    std::optional<std::string> opened;
  } cases[] = {
      {" https://store.example/app?id=7 ", "Success:Open update url.",
       "https://store.example/app?id=7"},
      {"HTTP://store.example/", "Success:Open update url.", "HTTP://store.example/"},
      {"", "Failed:Empty update url.", std::nullopt},
      {" \t", "Failed:Empty update url.", std::nullopt},
      {"http://", "Failed:Update url is not an http or https address.", std::nullopt},
      {"file:///data/app.apk", "Failed:Update url is not an http or https address.", std::nullopt},
      {"intent://scan/#Intent;end", "Failed:Update url is not an http or https address.",
       std::nullopt},
      {"javascript:alert(1)", "Failed:Update url is not an http or https address.", std::nullopt},
      {"store.example/app", "Failed:Update url is not an http or https address.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Opened URLs pile up in Application, so without the reset a failing row would still see the
    // address of an earlier one.
    host::engine::Application::ResetForTest();
    const Answer answer = Execute(executor, Task(T::AppPackage, O::OpenUrl, c.url));
    EXPECT_EQ(answer.result, c.result);
    EXPECT_TRUE(answer.at_once);
    // For a refused URL the expected list is empty, so the row checks that nothing was opened and
    // not just that the result says Failed.
    EXPECT_EQ(host::engine::Application::openedURLs(),
              c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{});
  }
  // Index 1 is the external executor, by the order in which Register adds the three.
  const Answer external =
      Execute(*CommonRegistry()->Executors()[1], Task(T::AppPackage, O::PlatformExternal));
  EXPECT_EQ(external.result, "Failed:Please update through the channel.");
  EXPECT_TRUE(external.at_once);
}

TEST_F(CommonUpdatePluginsTest, AStartupFlowWithANewMajorStopsAtTheChannelUpdate) {
  // The major goes from 1 to 2 and no update URL is given, so the plan holds the external package
  // task at priority 100 and the catalog task at 300.
  const UpdateContextPtr context = UpdateContext::FromRuntimeValues(
      "1.0.0", "1.9.0", "", "2.0.0", "https://cdn.example/", "android");
  std::vector<std::string> published;
  UpdateFeatureRuntime::ResetSessionSubscriptions();
  UpdateFeatureRuntime::ResultPublished().Attach(
      [&](const UpdateResultPtr& result) { published.push_back(Describe(result)); });

  auto verdict = UpdateFeatureRuntime::RunWithContextAsync(context);
  // The subscriber refers to the local vector above, so it must be detached before this test
  // returns, even when an assertion below ends it early.
  UpdateFeatureRuntime::ResetSessionSubscriptions();
  // No frame is driven here: the external executor fails inside Execute, so the flow reaches its
  // verdict during the call.
  ASSERT_TRUE(verdict.IsCompleted());
  EXPECT_FALSE(verdict.Result());
  // The catalog task after it does not run.
  EXPECT_EQ(published, std::vector<std::string>{"Failed:Please update through the channel."});
  EXPECT_EQ(log_.Texts(Level::Error),
            std::vector<std::string>{
                "OnlineUpdate failed: AppPackage/PlatformExternal, Please update through the "
                "channel."});
  // One failed task leaves one error line from the notifier and an information line from each of
  // the two platform stages. The lines are counted instead of comparing the full list, which
  // leaves room for other information lines.
  const auto infos = log_.Texts(Level::Info);
  for (const char* line : {"OnlineUpdate resource update is handled by existing module pipeline.",
                           "OnlineUpdate MiniGame result: AppPackage/PlatformExternal, Failed",
                           "OnlineUpdate QQ result: AppPackage/PlatformExternal, Failed"}) {
    EXPECT_EQ(std::count(infos.begin(), infos.end(), line), 1) << line;
  }
}

TEST_F(CommonUpdatePluginsTest, AnOpenedAppPackageRequiresARestartAndATaskWithoutExecutorIsLogged) {
  class Proposals final : public IUpdateProvider {
   public:
    std::vector<UpdateTaskPtr> Collect(const UpdateContextPtr&) override {
      // Both tasks have priority 0. The first has an executor; no built-in executor accepts the
      // second, since AppPackage is taken only with OpenUrl or PlatformExternal.
      return {Task(T::AppPackage, O::OpenUrl, "https://store.example/"),
              Task(T::AppPackage, O::NotifyOnly)};
    }
  };
  host::engine::Application::ResetForTest();
  auto registry = std::make_shared<UpdateRegistry>();
  registry->RegisterProvider(std::make_shared<Proposals>());
  // The registry is filled by hand and not by the scanner, so the platform stages are absent and
  // the information lines can be compared as a full list below.
  CommonUpdatePluginRegister().Register(*registry, nullptr);
  std::vector<std::string> published;
  UpdateFeatureRuntime::ResetSessionSubscriptions();
  UpdateFeatureRuntime::ResultPublished().Attach(
      [&](const UpdateResultPtr& result) { published.push_back(Describe(result)); });
  std::optional<bool> verdict;
  UpdateCoordinator::Create(
      registry, std::make_shared<UpdateContext>(), [&](bool v) { verdict = v; }, false)
      ->Run();
  UpdateFeatureRuntime::ResetSessionSubscriptions();

  // The executor's own result asks for no restart, as the table of URLs above shows. The suffix
  // here is therefore added on the way from the executor to the subscribers.
  EXPECT_EQ(published, (std::vector<std::string>{"Success:Open update url.:restart",
                                                 "MissingExecutor:No executor registered."}));
  EXPECT_EQ(verdict, false);
  EXPECT_EQ(host::engine::Application::openedURLs(),
            std::vector<std::string>{"https://store.example/"});
  EXPECT_EQ(log_.Texts(Level::Info),
            (std::vector<std::string>{
                "OnlineUpdate resource update is handled by existing module pipeline.",
                "OnlineUpdate result: AppPackage/OpenUrl, Success"}));
  // The missing executor reaches the notifier as a result of its own, so the task that nobody
  // could run is logged as an error along with its type and operation.
  EXPECT_EQ(log_.Texts(Level::Error),
            std::vector<std::string>{
                "OnlineUpdate failed: AppPackage/NotifyOnly, No executor registered."});
}

TEST_F(CommonUpdatePluginsTest, TheNotifierLogsEveryResultAndToleratesOneWithoutTask) {
  LogOnlyUpdateNotifier notifier;
  const auto result = [](UpdateTaskPtr task, UpdateResultCode code, std::string message) {
    return std::make_shared<const UpdateResult>(std::move(task), code, std::move(message), false);
  };
  notifier.Notify(result(Task(T::AppPackage, O::PlatformExternal), C::Failed, "through channel"));
  notifier.Notify(result(Task(T::ResourceModule, O::ExistingResourcePipeline), C::Success, "m"));
  notifier.Notify(result(Task(T::NativeLibrary, O::PackageSoLib), C::MissingExecutor, "none"));
  notifier.Notify(result(Task(T::ResourceModule, O::NotifyOnly), C::Skipped, "m"));
  // Values outside the enumerations are printed as their numbers, giving "9/-1, 7". A code that is
  // neither Failed nor MissingExecutor takes the information branch, and an unlisted one does too.
  notifier.Notify(result(Task(static_cast<T>(9), static_cast<O>(-1)), static_cast<C>(7), "m"));
  // Without a task both names are empty and only the slash between them remains. The code alone
  // still chooses the level, so this line is an error and the next one is information.
  notifier.Notify(result(nullptr, C::Failed, "no task"));
  notifier.Notify(result(nullptr, C::Success, "no task"));
  // Adds no line to either list below; both are compared in full.
  notifier.Notify(nullptr);

  EXPECT_EQ(log_.Texts(Level::Error),
            (std::vector<std::string>{"OnlineUpdate failed: AppPackage/PlatformExternal, through "
                                      "channel",
                                      "OnlineUpdate failed: NativeLibrary/PackageSoLib, none",
                                      "OnlineUpdate failed: /, no task"}));
  EXPECT_EQ(log_.Texts(Level::Info),
            (std::vector<std::string>{
                "OnlineUpdate result: ResourceModule/ExistingResourcePipeline, Success",
                "OnlineUpdate result: ResourceModule/NotifyOnly, Skipped",
                "OnlineUpdate result: 9/-1, 7", "OnlineUpdate result: /, Success"}));
}

// The catalog executor over the startup shell's target catalog decision.
class ResourceCatalogExecutorTest : public startup::testing::CatalogTestBase {};

// Each row fixes the catalog decision in advance, runs the executor once and expects the answer
// after exactly one frame. Success replaces the decision's own text with the executor's fixed
// message, whereas a failure passes its message through unchanged, including non-ASCII text.
TEST_F(ResourceCatalogExecutorTest, AnswersWithTheDecisionOnALaterFrame) {
  using Result = startup::StartupAssetsCatalogPreparationResult;
  const struct {
    const char* name;
    Result decision;
    std::string answer;
  } cases[] = {
      {"activated", Result::Succeeded(false, "2.0.0", true, "activated"),
       "Success:Catalog update complete; Active committed by ResourceSecurity Coordinator."},
      {"unsuccessful", Result::Failed("目标 Catalog 下载失败。", true, "1.0.0"),
       "Failed:目标 Catalog 下载失败。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already called SetUp before the body and will call TearDown after it.
    // Taking the fixture down first and setting it up again with a new provider gives each row a
    // fresh state and leaves the fixture up for that last TearDown.
    TearDown();
    provider_ = std::make_shared<startup::testing::FakeCatalogProvider>();
    SetUp();
    // The decision has to be in place before Execute, which starts the catalog work.
    testdata::DecideTargetCatalog(*provider_, c.decision);
    ResourceCatalogUpdateExecutor executor;
    std::optional<std::string> answer;
    const auto context = UpdateContext::FromRuntimeValues("1.0.0", "1.0.0", "", "2.0.0",
                                                          "https://cdn.example/", "android");
    executor.Execute(Task(T::ResourceModule, O::ExistingResourcePipeline), context,
                     [&](UpdateResultPtr r) { answer = Describe(r); });
    // An answer inside Execute would break callers that count on the later frame, so the test
    // looks before any frame has run.
    EXPECT_FALSE(answer) << "never inside Execute";
    corvane::testing::RunFrames(1);
    EXPECT_EQ(answer, c.answer);
  }
}

}  // namespace
}  // namespace corvane::update
