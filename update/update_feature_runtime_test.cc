#include "update/update_feature_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <vector>

#include "update/update_coordinator.h"

namespace corvane::update {
namespace {

class UpdateFeatureRuntimeEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { UpdateFeatureRuntime::ResetSessionSubscriptions(); }
  void TearDown() override { UpdateFeatureRuntime::ResetSessionSubscriptions(); }

  // Publishes one result through a one-task flow.
  static void PublishOne() {
    class Provider final : public IUpdateProvider {
     public:
      std::vector<UpdateTaskPtr> Collect(const UpdateContextPtr&) override {
        return {std::make_shared<const UpdateTask>(UpdateTaskType::ResourceModule,
                                                   UpdateOperation::NotifyOnly, 0, "", "t")};
      }
    };
    auto registry = std::make_shared<UpdateRegistry>();
    registry->RegisterProvider(std::make_shared<Provider>());
    UpdateCoordinator::Create(registry, std::make_shared<UpdateContext>(), nullptr, false)->Run();
  }
};

TEST_F(UpdateFeatureRuntimeEventsTest, SubscribersRunInOrderOnTheListOfTheMoment) {
  auto& event = UpdateFeatureRuntime::ResultPublished();
  std::vector<std::string> calls;
  host::EventToken second = 0;
  event.Attach([&](const UpdateResultPtr&) {
    calls.push_back("first");
    // Changes made during a publication apply to the next one.
    event.Detach(second);
    event.Attach([&](const UpdateResultPtr&) { calls.push_back("added"); });
  });
  second = event.Attach([&](const UpdateResultPtr&) { calls.push_back("second"); });

  PublishOne();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(event.Detach(second));
  EXPECT_EQ(event.Count(), 2u);

  UpdateFeatureRuntime::FlowCompleted().Attach([](const UpdateFlowCompletedInfo&) {});
  UpdateFeatureRuntime::ResetSessionSubscriptions();
  EXPECT_EQ(event.Count(), 0u);
  EXPECT_EQ(UpdateFeatureRuntime::FlowCompleted().Count(), 0u);
}

TEST_F(UpdateFeatureRuntimeEventsTest, SubscriptionsFromOtherThreadsWhilePublishing) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::atomic<int> calls{0};
  UpdateFeatureRuntime::ResultPublished().Attach([&](const UpdateResultPtr&) { ++calls; });
  std::latch start(kThreads + 1);
  std::vector<std::future<void>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, [&start] {
      start.arrive_and_wait();
      auto& event = UpdateFeatureRuntime::ResultPublished();
      for (int i = 0; i < kRounds; ++i) {
        const host::EventToken token = event.Attach([](const UpdateResultPtr&) {});
        EXPECT_TRUE(event.Detach(token));
      }
      event.Attach([](const UpdateResultPtr&) {});
    }));
  }
  start.arrive_and_wait();
  for (int i = 0; i < kRounds; ++i) PublishOne();
  for (auto& worker : workers) {
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    worker.get();
  }

  EXPECT_EQ(calls, kRounds);
  EXPECT_EQ(UpdateFeatureRuntime::ResultPublished().Count(), 1u + kThreads);
}

}  // namespace
}  // namespace corvane::update
