/*
 * Three installers register as this program starts, the middle one failing, and the test checks
 * that loading the application twice runs each once and in order. Counters and an order list
 * record the runs.
 */
#include "host/engine/static_installer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/engine/application.h"
#include "host/errors.h"
#include "testing/log_capture.h"

namespace corvane::host::engine {
namespace {

int g_first_runs = 0;
int g_second_runs = 0;
std::vector<int> g_order;

CORVANE_STATIC_INSTALLER(TestFirst) {
  ++g_first_runs;
  g_order.push_back(1);
}

// Globals in one source file are initialized from top to bottom, so this one sits between the
// other two and shows that a failure does not stop the next.
CORVANE_STATIC_INSTALLER(TestFailing) { throw InvalidOperationException("installer failed"); }

CORVANE_STATIC_INSTALLER(TestSecond) {
  ++g_second_runs;
  g_order.push_back(2);
}

TEST(StaticInstallerTest, RunOnceAtLoadInRegistrationOrderDespiteFailures) {
  const auto names = StaticInstallers::Names();
  EXPECT_NE(std::find(names.begin(), names.end(), "TestFirst"), names.end());
  EXPECT_EQ(g_first_runs, 0) << "nothing runs before the application loads";
  corvane::testing::LogCapture log;
  Application::Load();
  Application::Load();
  EXPECT_EQ(g_first_runs, 1);
  EXPECT_EQ(g_second_runs, 1);
  EXPECT_EQ(g_order, (std::vector<int>{1, 2}));
  // One message after two loads: a failed installer counts as having run.
  EXPECT_EQ(log.Count("installer failed"), 1u);
  StaticInstallers::RunAllForTest();
  EXPECT_EQ(g_first_runs, 2);
}

}  // namespace
}  // namespace corvane::host::engine
