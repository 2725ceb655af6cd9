/*
 * Walks the application and screen settings through one cycle: defaults first, then changed values
 * and recorded requests, then a reset back to the defaults. The settings are process-wide, so the
 * first checks rely on no earlier test having left changes behind.
 */
#include "host/engine/application.h"

#include <gtest/gtest.h>

#include "testing/engine_test.h"

namespace corvane::host::engine {
namespace {

class ApplicationTest : public corvane::testing::EngineTest {};

TEST_F(ApplicationTest, DefaultsAndRecordedRequests) {
  EXPECT_EQ(Application::version(), "1.0.0");
  EXPECT_EQ(Application::platform(), RuntimePlatform::Android);
  EXPECT_TRUE(Application::isMobilePlatform());
  EXPECT_EQ(Application::targetFrameRate(), -1);
  EXPECT_EQ(Screen::sleepTimeout(), SleepTimeout::SystemSetting);
  EXPECT_FALSE(Application::quitRequested());
  EXPECT_EQ(Application::internetReachability(), NetworkReachability::ReachableViaLocalAreaNetwork);

  Application::SetInternetReachability(NetworkReachability::NotReachable);
  Application::SetPlatform(RuntimePlatform::WebGLPlayer);
  // WebGLPlayer is neither Android nor IPhonePlayer, the two platforms that count as mobile.
  EXPECT_FALSE(Application::isMobilePlatform());
  Screen::SetSleepTimeout(SleepTimeout::NeverSleep);
  EXPECT_EQ(Screen::sleepTimeout(), -1);
  Application::OpenURL("https://example.invalid/a");
  EXPECT_EQ(Application::openedURLs(), std::vector<std::string>{"https://example.invalid/a"});
  Application::Quit(3);
  Application::Quit(5);  // the first request decides
  EXPECT_TRUE(Application::quitRequested());
  EXPECT_EQ(Application::exitCode(), 3);

  // The two classes keep separate records, so each needs its own reset.
  Application::ResetForTest();
  Screen::ResetForTest();
  EXPECT_FALSE(Application::quitRequested());
  EXPECT_EQ(Application::platform(), RuntimePlatform::Android);
  EXPECT_EQ(Application::internetReachability(), NetworkReachability::ReachableViaLocalAreaNetwork);
  // No area was set, so this rectangle is computed from the default width and height.
  EXPECT_EQ(Screen::safeArea(), (Rect{0, 0, 1080, 1920}));
}

}  // namespace
}  // namespace corvane::host::engine
