#include "startup/startup_loading_service.h"

#include <gtest/gtest.h>

#include <optional>

#include "host/tasks/task.h"
#include "testing/engine_test.h"

namespace corvane::startup {
namespace {

using host::tasks::Task;

class StartupLoadingServiceTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    StartupLoadingService::ResetForNewSession();
  }
  void TearDown() override {
    StartupLoadingService::ResetForNewSession();
    EngineTest::TearDown();
  }
};

TEST_F(StartupLoadingServiceTest, FirstMarkOfASessionWins) {
  struct Case {
    const char* name;
    bool complete_first;
    bool expected;
  };
  for (const Case c :
       {Case{"completed, then failed", true, true}, Case{"failed, then completed", false, false}}) {
    SCOPED_TRACE(c.name);
    StartupLoadingService::ResetForNewSession();
    Task<bool> handover = StartupLoadingService::WaitForVisualHandoverAsync();
    EXPECT_FALSE(handover.IsCompleted());
    if (c.complete_first) {
      StartupLoadingService::MarkVisualHandoverCompleted();
      StartupLoadingService::MarkVisualHandoverFailed();
    } else {
      StartupLoadingService::MarkVisualHandoverFailed();
      StartupLoadingService::MarkVisualHandoverCompleted();
    }
    ASSERT_TRUE(handover.IsCompleted());
    EXPECT_EQ(handover.Result(), c.expected);
    EXPECT_EQ(StartupLoadingService::WaitForVisualHandoverAsync().Result(), c.expected);
  }
}

TEST_F(StartupLoadingServiceTest, WaiterResumesWhenMarked) {
  std::optional<bool> seen;
  auto wait = [&seen]() -> Task<void> {
    seen = co_await StartupLoadingService::WaitForVisualHandoverAsync();
  };
  Task<void> waiting = wait();
  EXPECT_FALSE(seen.has_value());
  StartupLoadingService::MarkVisualHandoverCompleted();
  EXPECT_EQ(seen, true);
  EXPECT_TRUE(waiting.IsCompletedSuccessfully());
}

TEST_F(StartupLoadingServiceTest, NewSessionStartsPendingAndOldWaitersKeepTheirTask) {
  Task<bool> first = StartupLoadingService::WaitForVisualHandoverAsync();
  StartupLoadingService::MarkVisualHandoverCompleted();
  StartupLoadingService::ResetForNewSession();

  Task<bool> second = StartupLoadingService::WaitForVisualHandoverAsync();
  EXPECT_FALSE(second.IsCompleted());
  Task<bool> pending_then_reset = second;
  StartupLoadingService::ResetForNewSession();
  StartupLoadingService::MarkVisualHandoverFailed();

  EXPECT_TRUE(first.Result());
  // The mark of the third session does not reach a waiter of the second.
  EXPECT_FALSE(pending_then_reset.IsCompleted());
  EXPECT_FALSE(StartupLoadingService::WaitForVisualHandoverAsync().Result());
}

}  // namespace
}  // namespace corvane::startup
