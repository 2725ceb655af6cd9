/*
 * Checks that audio calls do nothing before a registration and afterwards reach only the presenter
 * registered last, with arguments and order intact. The presenter is process-wide, so the fixture
 * puts the default back after each test.
 */
#include "foundation/audio_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/errors.h"

namespace corvane::foundation {
namespace {

class MockPresenter : public IAudioPresenter {
 public:
  MOCK_METHOD(void, PlayMusicByScene, (std::int32_t, std::int32_t, std::int32_t), (override));
  MOCK_METHOD(void, StopCurrMusic, (), (override));
  MOCK_METHOD(void, PlaySound, (std::int32_t), (override));
  MOCK_METHOD(void, StopSound, (std::int32_t), (override));
};

class AudioServiceTest : public ::testing::Test {
 protected:
  // Also releases the service's reference to a mock, so the mock is destroyed and its expectations
  // are verified before the next test.
  void TearDown() override { AudioService::ResetForTest(); }
};

// Has no assertions: it passes when the calls return without a crash or an exception.
TEST_F(AudioServiceTest, DoesNothingUntilAPresenterIsRegistered) {
  AudioService::PlaySound(3);
  AudioService::PlayMusicByScene(1);
  AudioService::StopCurrMusic();
  AudioService::StopSound(3);
}

TEST_F(AudioServiceTest, ForwardsToTheLastRegisteredPresenter) {
  auto first = std::make_shared<MockPresenter>();
  // Strict, so a call that was not expected fails the test instead of only giving a warning.
  auto presenter = std::make_shared<::testing::StrictMock<MockPresenter>>();
  AudioService::RegisterPresenter(first);
  AudioService::RegisterPresenter(presenter);
  ::testing::InSequence order;
  // The two zeros are the default arguments for gameId and id.
  EXPECT_CALL(*presenter, PlayMusicByScene(4, 0, 0));
  EXPECT_CALL(*presenter, PlayMusicByScene(4, 2, 9));
  EXPECT_CALL(*presenter, StopCurrMusic());
  EXPECT_CALL(*presenter, PlaySound(7));
  EXPECT_CALL(*presenter, StopSound(7));
  AudioService::PlayMusicByScene(4);
  AudioService::PlayMusicByScene(4, 2, 9);
  AudioService::StopCurrMusic();
  AudioService::PlaySound(7);
  AudioService::StopSound(7);

  // Null is refused and the presenter stays.
  try {
    AudioService::RegisterPresenter(nullptr);
    ADD_FAILURE();
  } catch (const host::ArgumentNullException& error) {
    EXPECT_EQ(error.ParamName(), "presenter");
  }
  // The sequence object is still in scope, so this call must come after the ones above.
  EXPECT_CALL(*presenter, PlaySound(8));
  AudioService::PlaySound(8);
}

}  // namespace
}  // namespace corvane::foundation
