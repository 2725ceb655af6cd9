/*
 * Checks that native calls are recorded in order with null arguments made visible, and that
 * messages from different threads wait for the next frame before they reach a component or end in
 * a warning.
 */
#include "host/ios/ios_native.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "host/engine/game_object.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::host::ios {
namespace {

using ::testing::ElementsAre;

class Receiver final : public engine::ComponentOf<Receiver>, public MessageReceiver {
 public:
  bool ReceiveMessage(std::string_view method, const std::string& argument) override {
    if (method != "onUnZip") return false;
    got.push_back(argument);
    return true;
  }
  std::vector<std::string> got;
};

class IosNativeTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The record outlives each test, so calls left by an earlier one would break the exact
    // comparison.
    NativeSide::ResetForTest();
  }
};

TEST_F(IosNativeTest, RecordsNativeCalls) {
  pCallAssetUnZip("a.zip", "/out");
  pGotoUrl("tip", "ok", nullptr);
  pSdkQuitGame("");
  EXPECT_THAT(NativeSide::Calls(), ElementsAre(NativeCall{"pCallAssetUnZip", {"a.zip", "/out"}},
                                               NativeCall{"pGotoUrl", {"tip", "ok", "null"}},
                                               NativeCall{"pSdkQuitGame", {""}}));
}

TEST_F(IosNativeTest, DeliversMessagesOnTheMainThreadAtTheNextFrame) {
  auto* receiver = engine::GameObject::Create("[ Receiver ]")->AddComponent<Receiver>();
  // Joining first fixes the order: "1|37" is posted before "2".
  std::thread([] { NativeSide::SendMessage("[ Receiver ]", "onUnZip", "1|37"); }).join();
  NativeSide::SendMessage("[ Receiver ]", "onUnZip", "2");
  // Even a message sent from the main thread is not delivered inline.
  EXPECT_TRUE(receiver->got.empty());
  corvane::testing::RunFrames(1);
  EXPECT_THAT(receiver->got, ElementsAre("1|37", "2"));

  corvane::testing::LogCapture log;
  // A missing object and an unknown method give different warnings, each logged once.
  NativeSide::SendMessage("[ Nobody ]", "onUnZip", "2");
  NativeSide::SendMessage("[ Receiver ]", "other", "x");
  corvane::testing::RunFrames(1);
  EXPECT_EQ(log.Count("not found"), 1u);
  EXPECT_EQ(log.Count("no receiver for other"), 1u);
}

}  // namespace
}  // namespace corvane::host::ios
