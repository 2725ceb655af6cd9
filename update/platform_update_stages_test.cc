/*
 * Runs both platform stages through a real registry and coordinator and compares the captured log
 * lines. One test answers the task with a complete result, the other with a result that has no
 * task, to show that a raising stage is logged and does not stop the flow. Executors answer inside
 * Execute, so the log can be checked as soon as Run returns.
 */
#include "update/platform_update_stages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/log/log.h"
#include "testing/log_capture.h"
#include "update/update_context.h"
#include "update/update_coordinator.h"

namespace corvane::update {
namespace {

using host::log::Level;

// Proposes one resource task, and `complete` answers it with a result that has no task.
class OneTask final : public IUpdateProvider, public IUpdateExecutor {
 public:
  std::vector<UpdateTaskPtr> Collect(const UpdateContextPtr&) override {
    return {std::make_shared<const UpdateTask>(UpdateTaskType::ResourceModule,
                                               UpdateOperation::ExistingResourcePipeline, 300, "",
                                               "catalog")};
  }
  bool CanExecute(const UpdateTaskPtr&) override { return true; }
  void Execute(const UpdateTaskPtr& task, const UpdateContextPtr&,
               UpdateCompletion complete) override {
    // The result carries the task it answers, from which the stages take the type and operation
    // they log.
    complete(std::make_shared<const UpdateResult>(task, UpdateResultCode::Skipped, "", false));
    complete(nullptr);  // ignored: only the first counts
  }
};

TEST(PlatformUpdateStagesTest, EachStageLogsEveryResultByMemberName) {
  corvane::testing::LogCapture log;
  auto registry = std::make_shared<UpdateRegistry>();
  auto one = std::make_shared<OneTask>();
  // One object plays both roles: it proposes the task and then executes it.
  registry->RegisterProvider(one);
  registry->RegisterExecutor(one);
  // Register ignores its context, so null is enough here.
  MiniGameUpdatePluginRegister().Register(*registry, nullptr);
  QQUpdatePluginRegister().Register(*registry, nullptr);
  ASSERT_EQ(registry->Stages().size(), 2u);
  EXPECT_TRUE(dynamic_cast<MiniGameUpdateStage*>(registry->Stages()[0].get()));
  EXPECT_TRUE(dynamic_cast<QQUpdateStage*>(registry->Stages()[1].get()));

  UpdateCoordinator::Create(registry, std::make_shared<UpdateContext>(), nullptr, false)->Run();
  // One line per stage, in the order of registration, even though the executor called `complete`
  // twice.
  EXPECT_EQ(log.Texts(Level::Info),
            (std::vector<std::string>{
                "OnlineUpdate MiniGame result: ResourceModule/ExistingResourcePipeline, Skipped",
                "OnlineUpdate QQ result: ResourceModule/ExistingResourcePipeline, Skipped"}));
  EXPECT_TRUE(log.Texts(Level::Error).empty());
}

TEST(PlatformUpdateStagesTest, AResultWithoutTaskIsAStageFailureTheFlowLogs) {
  corvane::testing::LogCapture log;
  // Accepts the task it is given but answers with a null one, which makes LogResult raise.
  class NoTask final : public IUpdateExecutor {
   public:
    bool CanExecute(const UpdateTaskPtr&) override { return true; }
    void Execute(const UpdateTaskPtr&, const UpdateContextPtr&,
                 UpdateCompletion complete) override {
      complete(std::make_shared<const UpdateResult>(nullptr, UpdateResultCode::Success, "", false));
    }
  };
  auto registry = std::make_shared<UpdateRegistry>();
  // Registered only as provider here, so the task goes to NoTask and not to OneTask's own Execute.
  registry->RegisterProvider(std::make_shared<OneTask>());
  registry->RegisterExecutor(std::make_shared<NoTask>());
  MiniGameUpdatePluginRegister().Register(*registry, nullptr);
  QQUpdatePluginRegister().Register(*registry, nullptr);
  // Starts false, so true below shows both that the callback ran and that the failing stages left
  // the verdict alone.
  bool verdict = false;
  UpdateCoordinator::Create(
      registry, std::make_shared<UpdateContext>(), [&](bool v) { verdict = v; }, true)
      ->Run();

  EXPECT_TRUE(verdict);
  EXPECT_TRUE(log.Texts(Level::Info).empty());
  // Two lines, so the error raised by the first stage did not keep the second from being called.
  EXPECT_EQ(log.Texts(Level::Error),
            (std::vector<std::string>{
                "OnlineUpdate stage failed: AfterResult, corvane::update::MiniGameUpdateStage, "
                "InvalidOperationException: The update result has no task.",
                "OnlineUpdate stage failed: AfterResult, corvane::update::QQUpdateStage, "
                "InvalidOperationException: The update result has no task."}));
}

}  // namespace
}  // namespace corvane::update
