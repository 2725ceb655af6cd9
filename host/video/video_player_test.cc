/*
 * Drives a VideoPlayer frame by frame and checks its state, its clock and its events. The fixture
 * adds one player to a new object and records what its events report in events_, so a test can
 * compare the whole sequence, order included. A test sets a source, calls Prepare or Play and then
 * runs frames, because preparing ends on a later frame and not inside the call. Registered media
 * belong to the class, not to one player, so the fixture resets them around each test.
 */
#include "host/video/video_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/engine/game_object.h"
#include "host/engine/time.h"
#include "host/errors.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"

namespace corvane::host::video {
namespace {

using corvane::testing::RunFrames;
using engine::GameObject;

// 2 s at 30 frames a second.
std::shared_ptr<const VideoClip> TwoSeconds() {
  // 2.0 s times 30 frames a second gives the 60 frames. The last field is the error text: empty
  // here, while a clip that carries one fails to prepare.
  return std::make_shared<const VideoClip>(VideoClip{"two", 2.0, 60, 30.0, {}});
}

class VideoPlayerTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Reset on both sides of a test, so that media registered by one test cannot answer a URL in
    // the next. The engine is set up before this and torn down after it.
    VideoPlayer::ResetMediaForTest();
    video_ = GameObject::Create("video")->AddComponent<VideoPlayer>();
    video_->prepareCompleted().Attach([this](VideoPlayer&) { events_.push_back("prepared"); });
    video_->started().Attach([this](VideoPlayer&) { events_.push_back("started"); });
    video_->loopPointReached().Attach([this](VideoPlayer&) { events_.push_back("end"); });
    video_->errorReceived().Attach([this](VideoPlayer&, std::string_view message) {
      events_.push_back("error: " + std::string(message));
    });
  }
  void TearDown() override {
    VideoPlayer::ResetMediaForTest();
    EngineTest::TearDown();
  }

  // Set by SetUp; the fixture itself never deletes it.
  VideoPlayer* video_ = nullptr;
  std::vector<std::string> events_;
};

TEST_F(VideoPlayerTest, PreparesOnALaterFrameThenPlaysOnTheRealClockToTheEnd) {
  video_->SetClip(TwoSeconds());
  // A clip tells its length and frame count at once, before Prepare; a URL does not.
  EXPECT_EQ(video_->length(), 2.0);
  EXPECT_EQ(video_->frameCount(), 60u);
  video_->Prepare();
  EXPECT_FALSE(video_->isPrepared());
  RunFrames(1);
  EXPECT_TRUE(video_->isPrepared());
  EXPECT_FALSE(video_->isPlaying());
  // Frame -1 means that no frame is shown yet, even though the source is prepared.
  EXPECT_EQ(video_->frame(), -1);
  EXPECT_EQ(events_, std::vector<std::string>{"prepared"});

  engine::Time::SetTimeScale(0);  // the video keeps real pace
  video_->Play();
  RunFrames(1);
  EXPECT_TRUE(video_->isPlaying());
  EXPECT_EQ(video_->frame(), 0);
  RunFrames(30, 1.0 / 30);  // one second: frame 30 (floating sums may land one frame short)
  EXPECT_NEAR(static_cast<double>(video_->frame()), 30, 1);
  EXPECT_NEAR(video_->time(), 1.0, 1e-6);  // the clock counts nanoseconds
  // 30 + 31 steps of 1/30 s make about 2.03 s, just past the 2 s clip. The extra step absorbs
  // rounding in the summed times.
  RunFrames(31, 1.0 / 30);
  EXPECT_FALSE(video_->isPlaying());
  EXPECT_TRUE(video_->isPrepared());
  // The player rests on its last frame, index 59 of 60, and stays prepared.
  EXPECT_EQ(video_->frame(), 59);
  EXPECT_EQ(events_, (std::vector<std::string>{"prepared", "started", "end"}));
  RunFrames(10);
  EXPECT_EQ(events_.size(), 3u) << "the end is reached once";
}

TEST_F(VideoPlayerTest, PlayWithoutPrepareStartsOnceTheSourceIsPrepared) {
  video_->SetClip(TwoSeconds());
  video_->Play();
  // Play before preparing is kept as a request; playing begins once the source is prepared on the
  // next frame.
  EXPECT_FALSE(video_->isPlaying());
  RunFrames(1);
  EXPECT_TRUE(video_->isPlaying());
  EXPECT_EQ(events_, (std::vector<std::string>{"prepared", "started"}));

  // Played to the end, Play starts over.
  RunFrames(3, 1.0);
  // Three seconds have passed on a 2 s clip, so this Play begins from the end and must return to
  // frame 0.
  video_->Play();
  RunFrames(1);
  EXPECT_TRUE(video_->isPlaying());
  EXPECT_EQ(video_->frame(), 0);
}

TEST_F(VideoPlayerTest, UrlsPlayTheMediaRegisteredForThem) {
  VideoPlayer::RegisterMedia("file:///advice.mp4", VideoClip{"advice", 3.0, 90, 30.0, {}});
  video_->SetUrl("file:///advice.mp4");
  EXPECT_EQ(video_->length(), 0) << "unknown until prepared";
  video_->Prepare();
  RunFrames(1);
  EXPECT_TRUE(video_->isPrepared());
  EXPECT_EQ(video_->length(), 3.0);
  EXPECT_EQ(video_->frameCount(), 90u);
}

TEST_F(VideoPlayerTest, MediaThatCannotBeReadReportsAnErrorInsteadOfPreparing) {
  struct Case {
    std::shared_ptr<const VideoClip> clip;
    std::string url;
    std::string error;
  };
  VideoPlayer::RegisterMedia("file:///broken.mp4", VideoClip{"broken", 3, 90, 30, "codec gone"});
  const std::vector<Case> cases = {
      {std::make_shared<const VideoClip>(VideoClip{"bad", 1, 30, 30, "decode failed"}), "",
       "decode failed"},
      {nullptr, "file:///broken.mp4", "codec gone"},
      {nullptr, "file:///missing.mp4", "Cannot read the media at file:///missing.mp4."},
  };
  // One player goes through all the cases, so events_ is cleared for each. Two frames run after
  // Play, and the exact comparison shows that the error is reported once and not again on the
  // second frame.
  for (const Case& c : cases) {
    events_.clear();
    if (c.clip) video_->SetClip(c.clip);
    if (!c.url.empty()) {
      // The clip of an earlier case is dropped first, so that the URL is what gets prepared.
      video_->SetClip(nullptr);
      video_->SetUrl(c.url);
    }
    video_->Play();
    RunFrames(2);
    EXPECT_FALSE(video_->isPrepared()) << c.error;
    EXPECT_FALSE(video_->isPlaying()) << c.error;
    EXPECT_EQ(events_, std::vector<std::string>{"error: " + c.error});
  }
}

TEST_F(VideoPlayerTest, ADisabledPlayerRefusesToPrepareOrPlay) {
  video_->SetClip(TwoSeconds());
  video_->SetEnabled(false);
  EXPECT_THROW(video_->Prepare(), InvalidOperationException);
  EXPECT_THROW(video_->Play(), InvalidOperationException);
  video_->SetEnabled(true);
  // The component is enabled again here, so the refusal comes from the inactive object alone.
  video_->gameObject()->SetActive(false);
  EXPECT_THROW(video_->Prepare(), InvalidOperationException);
}

TEST_F(VideoPlayerTest, StopAndDisableDropWhatWasPrepared) {
  video_->SetClip(TwoSeconds());
  // Play on awake is off, so that enabling the player again below cannot start it by itself and
  // hide a request that was kept.
  video_->SetPlayOnAwake(false);
  video_->Play();
  RunFrames(3);
  video_->Stop();
  EXPECT_FALSE(video_->isPlaying());
  EXPECT_FALSE(video_->isPrepared());
  EXPECT_EQ(video_->frame(), -1);

  video_->Play();
  RunFrames(3);
  video_->SetEnabled(false);
  EXPECT_FALSE(video_->isPrepared());
  // Disabling dropped the request made by Play, so neither preparing nor playing resumes in the
  // next three frames.
  video_->SetEnabled(true);
  RunFrames(3);
  EXPECT_FALSE(video_->isPlaying()) << "the stop forgot the request to play";
}

TEST_F(VideoPlayerTest, PlaysOnAwakeUnlessSwitchedOff) {
  for (const bool play_on_awake : {true, false}) {
    GameObject* go = GameObject::Create("later");
    // The object is inactive while the component is added and set up, so the clip and the flag are
    // in place before activation.
    go->SetActive(false);
    auto* video = go->AddComponent<VideoPlayer>();
    video->SetClip(TwoSeconds());
    video->SetPlayOnAwake(play_on_awake);
    go->SetActive(true);
    RunFrames(1);
    EXPECT_EQ(video->isPlaying(), play_on_awake);
  }
}

TEST_F(VideoPlayerTest, DetachedHandlersAndCopiesHearNothing) {
  // This is a second handler beside the one from SetUp. Detaching it by its token must leave the
  // first attached, hence one "started" and no "x" at the end.
  const EventToken token =
      video_->started().Attach([this](VideoPlayer&) { events_.push_back("x"); });
  EXPECT_TRUE(video_->started().Detach(token));
  video_->SetClip(TwoSeconds());
  video_->SetPlayOnAwake(false);
  auto* copy = engine::Object::Instantiate(video_);
  EXPECT_EQ(copy->clip(), video_->clip());
  EXPECT_FALSE(copy->playOnAwake());
  EXPECT_TRUE(copy->started().Empty());
  // The copy plays the same clip, but the handlers were not copied, so events_ holds the events of
  // video_ alone.
  copy->Play();
  video_->Play();
  RunFrames(1);
  EXPECT_EQ(events_, (std::vector<std::string>{"prepared", "started"}));
}

}  // namespace
}  // namespace corvane::host::video

namespace corvane::host::video {
namespace {

using corvane::testing::RunFor;

// The fixture is visible here because an unnamed namespace reopened in the same source file is the
// same namespace.
TEST_F(VideoPlayerTest, LoopsReportFramesAndTheStreamSize) {
  VideoClip clip{"loop", 1.0, 30, 30.0};
  clip.width = 640;
  clip.height = 360;
  clip.firstFrameDelay = 0.5;
  video_->SetClip(std::make_shared<const VideoClip>(clip));
  video_->isLooping = true;
  video_->sendFrameReadyEvents = true;
  std::vector<std::int64_t> frames;
  video_->frameReady().Attach([&](VideoPlayer&, std::int64_t f) { frames.push_back(f); });
  EXPECT_EQ(video_->width(), 0);  // not prepared yet
  video_->Play();
  // One frame is enough to prepare, which makes the size known although no picture has been
  // decoded yet.
  RunFrames(1);
  EXPECT_EQ(video_->width(), 640);
  EXPECT_EQ(video_->height(), 360);
  // The first frame takes half a second to decode.
  RunFor(0.45);
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(video_->frame(), -1);
  // 0.45 s falls short of the 0.5 s delay; with 0.1 s more, 0.55 s passes it and frame 0 arrives.
  RunFor(0.1);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0], 0);
  // Each new frame once; past the end it starts again.
  RunFor(1.5, 1.0 / 30);
  EXPECT_TRUE(video_->isPlaying());
  // About 1.55 s have run since the delay ended, which crosses the 1 s end once. Had the delay
  // counted as playing time, about 2.05 s would have crossed it twice.
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "end"), 1);
  // Comparing neighbours allows for the loop: frame 0 may follow 29 and numbers may come back, but
  // one frame is not reported twice in a row.
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_NE(frames[i], frames[i - 1]);
  EXPECT_LT(video_->frame(), 30);
  EXPECT_GT(frames.size(), 30u);
  // Off: no more events.
  video_->sendFrameReadyEvents = false;
  const std::size_t seen = frames.size();
  RunFor(0.5);
  EXPECT_EQ(frames.size(), seen);

  VideoClip sizeless = clip;
  // Width and height are still 640 and 360 in this clip, so the zeros below come from the flag.
  sizeless.reportsSize = false;
  video_->SetClip(std::make_shared<const VideoClip>(sizeless));
  video_->Prepare();
  RunFrames(1);
  EXPECT_TRUE(video_->isPrepared());
  EXPECT_EQ(video_->width(), 0);
  EXPECT_EQ(video_->height(), 0);
}

}  // namespace
}  // namespace corvane::host::video
