/*
 * Checks that messages wait for the next frame, keep their order and leave a warning when they
 * cannot be delivered. The Java thread is waited for before the second send, which makes the order
 * of the two certain.
 */
#include "host/android/player_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/android/java.h"
#include "host/engine/game_object.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::host::android {
namespace {

using ::testing::ElementsAre;

class Receiver final : public engine::ComponentOf<Receiver>, public MessageReceiver {
 public:
  bool ReceiveMessage(std::string_view method, const std::string& argument) override {
    // Refusing other names is what lets the case below provoke the warning about a missing
    // receiver.
    if (method != "OnStatus") return false;
    got.push_back(argument);
    return true;
  }
  std::vector<std::string> got;
};

class PlayerMessagesTest : public corvane::testing::EngineTest {
 protected:
  void TearDown() override {
    // The Java side is reset first, while the engine it posts to is still up.
    JavaRuntime::ResetForTest();
    EngineTest::TearDown();
  }
};

TEST_F(PlayerMessagesTest, DeliversJavaThreadMessagesOnTheMainThreadAtTheNextFrame) {
  auto* receiver = engine::GameObject::Create("Bridge")->AddComponent<Receiver>();
  JavaRuntime::StartThread([] { PlayerMessages::SendMessage("Bridge", "OnStatus", "2|1"); });
  ASSERT_TRUE(JavaRuntime::WaitForThreads());
  PlayerMessages::SendMessage("Bridge", "OnStatus", "");
  // Both messages are posted by now, even the one sent from the test's own thread, yet neither is
  // delivered before a frame runs.
  EXPECT_TRUE(receiver->got.empty());
  corvane::testing::RunFrames(1);
  EXPECT_THAT(receiver->got, ElementsAre("2|1", ""));

  corvane::testing::LogCapture log;
  PlayerMessages::SendMessage("Nobody", "OnStatus", "x");
  // The object exists and has a receiver, but the method is refused, so the second kind of warning
  // is expected.
  PlayerMessages::SendMessage("Bridge", "Other", "x");
  corvane::testing::RunFrames(1);
  EXPECT_EQ(log.Count("SendMessage: object Nobody not found!"), 1u);
  EXPECT_EQ(log.Count("SendMessage: Bridge has no receiver for Other"), 1u);
  EXPECT_THAT(receiver->got, ElementsAre("2|1", ""));
}

}  // namespace
}  // namespace corvane::host::android
