/*
 * Checks the hand-off by publishing a fixed trace and a do-nothing store and reading them back by
 * pointer identity. The slot outlives a single test, so the fixture empties it first; the tests
 * then look at what stays in the slot and at what a failed read leaves in the outputs.
 */
#include "startup/startup_report_handoff.h"

#include <gtest/gtest.h>

#include <memory>

namespace corvane::startup {
namespace {

class NullStore final : public IStartupReportCheckpointStore {
 public:
  host::tasks::Task<std::optional<StartupReportCheckpointState>> LoadAsync() override {
    return host::tasks::FromResult(std::optional<StartupReportCheckpointState>());
  }
  host::tasks::Task<void> SaveAsync(std::optional<StartupReportCheckpointState>) override {
    return host::tasks::CompletedTask();
  }
};

class HandoffTest : public ::testing::Test {
 protected:
  // A pair left by an earlier test is taken out here. The members may then hold that old pair
  // until the test's first read overwrites them.
  void SetUp() override { StartupReportHandoff::Consume(trace_, store_); }

  std::shared_ptr<const StartupReportTrace> trace_;
  std::shared_ptr<IStartupReportCheckpointStore> store_;
  const std::shared_ptr<const StartupReportTrace> published_trace_ =
      std::make_shared<const StartupReportTrace>(StartupReportTrace{"abc", 1, {}});
  const std::shared_ptr<IStartupReportCheckpointStore> published_store_ =
      std::make_shared<NullStore>();
};

TEST_F(HandoffTest, AStoreWithoutATraceIsNotKept) {
  StartupReportHandoff::Publish(published_trace_, published_store_);
  StartupReportHandoff::Publish(nullptr, published_store_);
  EXPECT_FALSE(StartupReportHandoff::TryGet(trace_, store_));
  EXPECT_EQ(trace_, nullptr);
  EXPECT_EQ(store_, nullptr);
}

TEST_F(HandoffTest, TryGetLeavesTheSlotAndConsumeEmptiesIt) {
  StartupReportHandoff::Publish(published_trace_, published_store_);
  // Read twice, because a TryGet that emptied the slot would show up in the second round.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(StartupReportHandoff::TryGet(trace_, store_));
    EXPECT_EQ(trace_, published_trace_);
    EXPECT_EQ(store_, published_store_);
  }
  // Cleared so that the values checked next can come from Consume alone.
  trace_ = nullptr;
  store_ = nullptr;
  EXPECT_TRUE(StartupReportHandoff::Consume(trace_, store_));
  EXPECT_EQ(trace_, published_trace_);
  EXPECT_EQ(store_, published_store_);
  EXPECT_FALSE(StartupReportHandoff::TryGet(trace_, store_));
  EXPECT_EQ(trace_, nullptr);
  EXPECT_EQ(store_, nullptr);
  EXPECT_FALSE(StartupReportHandoff::Consume(trace_, store_));
}

TEST_F(HandoffTest, APublishOfALaterStartReplacesBothValues) {
  StartupReportHandoff::Publish(std::make_shared<const StartupReportTrace>(), published_store_);
  // The null store has to replace the old one too; otherwise the new trace would be paired with
  // the store of an earlier start.
  StartupReportHandoff::Publish(published_trace_, nullptr);
  EXPECT_TRUE(StartupReportHandoff::TryGet(trace_, store_));
  EXPECT_EQ(trace_, published_trace_);
  EXPECT_EQ(store_, nullptr);
}

}  // namespace
}  // namespace corvane::startup
