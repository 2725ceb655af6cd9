/*
 * Drives the component through the engine's frame loop with clips whose size, first-frame delay
 * and error are set per test, and checks what the image, player, texture and log end up holding.
 * The fixture builds an inactive object with its references set; Start gives it a clip and
 * activates it, which makes OnEnable begin the playback. Tests then step frames or run for a time:
 * one frame is enough to prepare, and the first picture comes after the clip's delay.
 */
#include "ui/media/ui_video_player.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "host/engine/game_object.h"
#include "host/engine/time.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::ui::media {
namespace {

using host::engine::GameObject;
using host::video::VideoClip;
using host::video::VideoPlayer;

// `delay`: real seconds before the first frame is decoded.
std::shared_ptr<const VideoClip> Clip(std::string name, int width, int height, double delay = 0) {
  VideoClip clip{name, 2.0, 60, 30.0};
  clip.width = width;
  clip.height = height;
  clip.firstFrameDelay = delay;
  return std::make_shared<const VideoClip>(std::move(clip));
}

class UiVideoPlayerTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    go = GameObject::CreateUI("Video");
    go->SetActive(false);  // settings in place before it wakes, as a scene has them
    video = go->AddComponent<VideoPlayer>();
    raw = go->AddComponent<host::ui::RawImage>();
    ui = go->AddComponent<UiVideoPlayer>();
    ui->videoPlayer = video;
    ui->rawImage = raw;
  }
  // Activating runs OnEnable, which plays ui->clip because playOnEnable is true by default; later
  // clips in a test go through SetClip.
  void Start(std::shared_ptr<const VideoClip> clip) {
    ui->clip = std::move(clip);
    go->SetActive(true);
  }
  // Both halves count: HideImage clears the texture and disables the image, and OnFrameReady sets
  // both again.
  bool Shown() const { return raw->enabled() && raw->texture() != nullptr; }

  GameObject* go = nullptr;
  VideoPlayer* video = nullptr;
  host::ui::RawImage* raw = nullptr;
  UiVideoPlayer* ui = nullptr;
};

// Cases cover both limiting sides, no enlarging, sizes of zero and rounding. For 3x1 within 2x0
// the zero limit counts as 1, the scale is 2/3, and the height of 0.67 rounds to 1. For 1001x3 the
// scale is 0.999 and the height of 2.997 rounds to 3.
TEST_F(UiVideoPlayerTest, TextureFitsInsideTheLimitKeepingTheAspect) {
  struct Case {
    int width, height, max_width, max_height;
    std::pair<int, int> size;
  } cases[] = {
      {1920, 1080, 1280, 720, {1280, 720}},
      {1080, 1920, 1280, 720, {405, 720}},
      {640, 360, 1280, 720, {640, 360}},
      {0, 0, 1280, 720, {1, 1}},
      {3, 1, 2, 0, {2, 1}},
      {1001, 3, 1000, 720, {1000, 3}},
      {2000, 1001, 1000, 720, {1000, 500}},  // 500.5 rounds to the even neighbour
  };
  for (const Case& c : cases) {
    auto size = UiVideoPlayer::FitSize(c.width, c.height, c.max_width, c.max_height);
    EXPECT_EQ(size, c.size) << c.width << "x" << c.height;
  }
}

TEST_F(UiVideoPlayerTest, TheImageStaysHiddenUntilTheFirstFrame) {
  Start(Clip("intro", 1920, 1080, 0.5));
  EXPECT_FALSE(Shown());
  EXPECT_EQ(ui->runtimeTexture(), nullptr);  // preparing
  testing::RunFrames(1);                     // prepared: texture made, playing, no frame yet
  ASSERT_NE(ui->runtimeTexture(), nullptr);
  const auto& texture = *ui->runtimeTexture();
  EXPECT_EQ(texture.width(), 1280);
  EXPECT_EQ(texture.height(), 720);
  EXPECT_EQ(texture.name(), fmt::format("UiVideoPlayer_{}_1280x720", ui->GetInstanceID()));
  EXPECT_EQ(texture.depth, 0);
  EXPECT_EQ(texture.format, host::ui::RenderTextureFormat::ARGB32);
  EXPECT_EQ(texture.filterMode, host::ui::FilterMode::Bilinear);
  EXPECT_EQ(texture.wrapMode, host::ui::TextureWrapMode::Clamp);
  EXPECT_FALSE(texture.useMipMap);
  EXPECT_TRUE(texture.IsCreated());
  EXPECT_EQ(video->targetTexture, ui->runtimeTexture());
  EXPECT_TRUE(video->isLooping);
  EXPECT_EQ(video->audioOutputMode, host::video::VideoAudioOutputMode::None);
  EXPECT_EQ(video->renderMode, host::video::VideoRenderMode::RenderTexture);
  EXPECT_FALSE(Shown());
  testing::RunFor(0.4);
  EXPECT_FALSE(Shown());
  testing::RunFor(0.1);  // the first frame
  EXPECT_TRUE(Shown());
  EXPECT_EQ(raw->texture(), ui->runtimeTexture());
  EXPECT_FALSE(video->sendFrameReadyEvents);  // no per-frame events after the first
  EXPECT_EQ(video->frameReady().Count(), 0u);

  // It loops, and the time-out never fires once the frame is shown.
  testing::LogCapture log;
  // Longer than the default time-out of 12 s, so a time-out that was left running would show up in
  // the log.
  testing::RunFor(15);
  EXPECT_TRUE(video->isPlaying());
  EXPECT_TRUE(Shown());
  EXPECT_TRUE(log.Lines().empty());

  // Stopping releases the texture and hides the image.
  const auto kept = ui->runtimeTexture();
  ui->Stop();
  EXPECT_FALSE(Shown());
  EXPECT_FALSE(raw->enabled());
  // The copy taken above keeps the object alive, so the test can see that the texture itself was
  // released and not just that the pointer was dropped.
  EXPECT_FALSE(kept->IsCreated());
  EXPECT_EQ(ui->runtimeTexture(), nullptr);
  EXPECT_FALSE(video->isPlaying());
  EXPECT_EQ(video->clip(), nullptr);
}

TEST_F(UiVideoPlayerTest, ASizelessStreamTakesTheClipsSize) {
  VideoClip clip{"sizeless", 2.0, 60, 30.0};
  clip.width = 1080;
  clip.height = 1920;
  // The player then reports no width or height, and OnPrepareCompleted uses the clip's 1080x1920:
  // the scale is 720/1920 = 0.375, giving 405x720.
  clip.reportsSize = false;
  Start(std::make_shared<const VideoClip>(clip));
  testing::RunFrames(1);
  ASSERT_NE(ui->runtimeTexture(), nullptr);
  EXPECT_EQ(ui->runtimeTexture()->width(), 405);
  EXPECT_EQ(ui->runtimeTexture()->height(), 720);
}

TEST_F(UiVideoPlayerTest, ALateFirstFrameStopsWithTheTimeOutLine) {
  // Waits shorter than 0.1 s are raised to 0.1 s, but the line prints the setting itself, rounded
  // to one decimal: 0.04 prints 0.0, 0.05 prints 0.1 and 2.25 prints 2.3.
  struct Case {
    float setting;
    double waited;  // real seconds before the line
    std::string shown;
  } cases[] = {{12, 12, "12.0"}, {0.04f, 0.1, "0.0"}, {2.25f, 2.25, "2.3"}, {0.05f, 0.1, "0.1"}};
  for (const Case& c : cases) {
    VideoClip clip{"slow", 2.0, 60, 30.0};
    clip.width = 640;
    clip.height = 360;
    clip.firstFrameDelay = 30;
    ui->firstFrameTimeoutSeconds = c.setting;
    testing::LogCapture log;
    const double started = host::engine::Time::realtimeSinceStartup();
    // On the first pass the object is inactive: SetClip only stores the clip and the activation
    // below starts it. On later passes SetClip starts it at once.
    ui->SetClip(std::make_shared<const VideoClip>(clip));
    if (!go->activeSelf()) go->SetActive(true);
    ASSERT_TRUE(testing::RunUntil([&] { return !log.Lines().empty(); }, 2000, 0.01));
    EXPECT_NEAR(host::engine::Time::realtimeSinceStartup() - started, c.waited, 0.02);
    EXPECT_EQ(log.Texts(host::log::Level::Error),
              std::vector<std::string>{
                  fmt::format("[UiVideoPlayer] 首帧等待超时。clip=slow, timeout={}s", c.shown)});
    EXPECT_FALSE(Shown());
    EXPECT_EQ(ui->runtimeTexture(), nullptr);
    EXPECT_FALSE(video->isPlaying());
  }
}

TEST_F(UiVideoPlayerTest, FailuresAreLoggedAndLeaveTheImageHidden) {
  {
    VideoClip bad{"broken", 2.0, 60, 30.0};
    bad.error = "codec not supported";
    testing::LogCapture log;
    Start(std::make_shared<const VideoClip>(bad));
    testing::RunFrames(3);
    EXPECT_EQ(log.Texts(host::log::Level::Error),
              std::vector<std::string>{
                  "[UiVideoPlayer] 视频播放错误。clip=broken, error=codec not supported"});
    EXPECT_FALSE(Shown());
    testing::RunFor(13);  // the time-out was stopped with the playback
    EXPECT_EQ(log.Lines().size(), 1u);
  }
  {
    testing::LogCapture log;
    ui->maxRenderWidth = 20000;  // wider than the device holds
    // Under the default limit of 1280 this clip would shrink to 1280x1; with 20000 the scale stays
    // 1 and Create is asked for the full width.
    ui->SetClip(Clip("huge", 20000, 10));
    testing::RunFrames(2);
    EXPECT_TRUE(log.Contains("[UiVideoPlayer] 创建运行时 render texture 失败。"));
    EXPECT_EQ(ui->runtimeTexture(), nullptr);
    EXPECT_FALSE(video->isPlaying());
  }
  {
    testing::LogCapture log;
    ui->SetClip(nullptr);
    EXPECT_TRUE(log.Contains("[UiVideoPlayer] video clip 未绑定。"));
    // The stored clip is still null here, but StartPlayback checks the two references first, so
    // this line is logged and not the one about the clip.
    ui->videoPlayer = nullptr;
    ui->Play();
    EXPECT_TRUE(log.Contains("[UiVideoPlayer] video player 或 raw image 未绑定。"));
  }
}

TEST_F(UiVideoPlayerTest, SetClipWithoutPlayingShowsNothingAndOldEventsAreIgnored) {
  Start(Clip("first", 640, 360));
  testing::RunFrames(2);
  ASSERT_TRUE(Shown());
  ui->SetClip(Clip("second", 320, 180), false);
  EXPECT_FALSE(Shown());
  testing::RunFrames(3);
  EXPECT_FALSE(Shown());
  EXPECT_EQ(ui->runtimeTexture(), nullptr);

  // Playing the second clip, then events of a clip someone else put on the player are ignored.
  testing::LogCapture log;
  // The 1 s delay holds the playback between preparing and its first frame, while the frame
  // handler is still attached.
  ui->SetClip(Clip("third", 320, 180, 1), false);
  ui->Play();
  testing::RunFrames(1);
  ASSERT_NE(ui->runtimeTexture(), nullptr);
  EXPECT_EQ(ui->runtimeTexture()->width(), 320);
  // The player's clip no longer equals active_clip_, so IsCurrentPlayback turns both events down,
  // and the playback is neither stopped nor shown.
  video->SetClip(Clip("other", 1920, 1080));
  video->errorReceived().Invoke(*video, "not ours");
  video->frameReady().Invoke(*video, 0);
  EXPECT_FALSE(Shown());
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_NE(ui->runtimeTexture(), nullptr);
}

TEST_F(UiVideoPlayerTest, DisablingStopsAndEnablingStartsAgain) {
  Start(Clip("loop", 640, 360));
  testing::RunFrames(2);
  ASSERT_TRUE(Shown());
  ui->SetEnabled(false);
  EXPECT_FALSE(Shown());
  EXPECT_EQ(ui->runtimeTexture(), nullptr);
  ui->SetEnabled(true);
  // Enabling starts from nothing: the player has to prepare again and a new texture is made before
  // the image returns.
  EXPECT_FALSE(Shown());
  testing::RunFrames(2);
  EXPECT_TRUE(Shown());
  // Read only in OnEnable, so it takes effect with the next enabling.
  ui->playOnEnable = false;
  ui->SetEnabled(false);
  ui->SetEnabled(true);
  testing::RunFrames(2);
  EXPECT_FALSE(Shown());
}

}  // namespace
}  // namespace corvane::ui::media
