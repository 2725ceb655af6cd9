/*
 * Runs each playback as a chain of callbacks. StartPlayback resets everything, sets up the player,
 * attaches the handlers, starts the time-out routine and asks the player to prepare;
 * OnPrepareCompleted then makes the texture and plays, and OnFrameReady reveals the image and ends
 * the time-out. Errors, time-outs, disabling and clip changes all meet in StopAndRelease, which
 * clears active_clip_. The callbacks compare the player's clip with active_clip_ to tell whether
 * an event belongs to the running playback.
 */
#include "ui/media/ui_video_player.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "host/engine/component_registry.h"
#include "host/engine/game_object.h"
#include "host/log/log.h"

namespace corvane::ui::media {

namespace {

using host::video::VideoPlayer;

[[maybe_unused]] const bool kRegistered =
    host::engine::ComponentRegistry::Register<UiVideoPlayer>("UiVideoPlayer");

int Nearest(float value) { return static_cast<int>(std::nearbyint(value)); }

// One decimal with halves away from zero, as the platform formats numbers ("2.3" for 2.25); the
// float times 10 is exact in double, so only true halves round up.
std::string OneDecimal(float value) {
  return fmt::format("{:.1f}", std::round(static_cast<double>(value) * 10) / 10);
}

}  // namespace

std::pair<int, int> UiVideoPlayer::FitSize(int sourceWidth, int sourceHeight, int maxWidth,
                                           int maxHeight) {
  // Sizes below 1 count as 1, which keeps the divisions below defined for a source that reports
  // 0x0.
  const float sw = static_cast<float>(std::max(sourceWidth, 1));
  const float sh = static_cast<float>(std::max(sourceHeight, 1));
  const float mw = static_cast<float>(std::max(maxWidth, 1));
  const float mh = static_cast<float>(std::max(maxHeight, 1));
  // The tighter ratio wins and 1.0 bars enlarging: 1080x1920 within 1280x720 gives min(1.185,
  // 0.375, 1), so the result is 405x720.
  const float scale = std::min({mw / sw, mh / sh, 1.0f});
  return {std::max(1, Nearest(sw * scale)), std::max(1, Nearest(sh * scale))};
}

void UiVideoPlayer::SetClip(ClipPtr new_clip, bool playImmediately) {
  StopAndRelease();
  clip = std::move(new_clip);
  if (playImmediately && isActiveAndEnabled()) StartPlayback(clip);
}

void UiVideoPlayer::OnEnable() {
  if (playOnEnable) StartPlayback(clip);
}

void UiVideoPlayer::OnDisable() { StopAndRelease(); }

void UiVideoPlayer::OnDestroy() { StopAndRelease(); }

void UiVideoPlayer::HideImage() {
  if (!rawImage) return;
  rawImage->SetTexture(nullptr);
  rawImage->SetEnabled(false);
}

void UiVideoPlayer::StartPlayback(ClipPtr play_clip) {
  // Allows a restart in the middle of a playback: the old handlers and time-out are gone before
  // new ones are made.
  StopAndRelease();
  HideImage();
  if (!videoPlayer || !rawImage) {
    host::log::Error("[UiVideoPlayer] video player 或 raw image 未绑定。");
    return;
  }
  if (!play_clip) {
    host::log::Error("[UiVideoPlayer] video clip 未绑定。");
    return;
  }
  active_clip_ = play_clip;
  first_frame_visible_ = false;
  ConfigureVideoPlayer(play_clip);
  BindEvents();
  first_frame_timeout_ = StartCoroutine(WaitForFirstFrameTimeout(play_clip));
  // The player can only prepare while it is active and enabled.
  if (videoPlayer->isActiveAndEnabled()) videoPlayer->Prepare();
}

void UiVideoPlayer::ConfigureVideoPlayer(const ClipPtr& play_clip) {
  VideoPlayer& player = *videoPlayer;
  player.SetPlayOnAwake(false);
  player.isLooping = true;
  player.waitForFirstFrame = true;
  player.skipOnDrop = true;
  player.renderMode = host::video::VideoRenderMode::RenderTexture;
  player.audioOutputMode = host::video::VideoAudioOutputMode::None;
  player.sendFrameReadyEvents = true;
  // No target yet: the size is known only after preparing, and OnPrepareCompleted sets it.
  player.targetTexture = nullptr;
  player.SetClip(play_clip);
}

void UiVideoPlayer::BindEvents() {
  if (events_bound_ || !videoPlayer) return;
  // The handlers hold a Ref and test it on each call, so an event that comes after the component
  // is gone does nothing.
  const host::engine::Ref<UiVideoPlayer> self(this);
  VideoPlayer& player = *videoPlayer;
  prepare_token_ = player.prepareCompleted().Attach([self](VideoPlayer& source) {
    if (self) self->OnPrepareCompleted(source);
  });
  frame_token_ = player.frameReady().Attach([self](VideoPlayer& source, std::int64_t frame) {
    if (self) self->OnFrameReady(source, frame);
  });
  error_token_ = player.errorReceived().Attach([self](VideoPlayer& source, std::string_view m) {
    if (self) self->OnErrorReceived(source, m);
  });
  // Remembered apart from videoPlayer, which is public and may be reassigned before UnbindEvents
  // has to detach from this same player.
  bound_player_ = videoPlayer;
  events_bound_ = true;
}

void UiVideoPlayer::UnbindEvents() {
  if (events_bound_ && bound_player_) {
    bound_player_->prepareCompleted().Detach(prepare_token_);
    bound_player_->frameReady().Detach(frame_token_);
    bound_player_->errorReceived().Detach(error_token_);
  }
  bound_player_ = nullptr;
  prepare_token_ = frame_token_ = error_token_ = 0;
  events_bound_ = false;
}

bool UiVideoPlayer::IsCurrentPlayback(const VideoPlayer& source) const {
  // The address check comes with a clip check because other code may put its own clip on the
  // player; its events then no longer match active_clip_.
  return source.IsAlive() && videoPlayer.get() == &source && active_clip_ &&
         source.clip() == active_clip_;
}

void UiVideoPlayer::OnPrepareCompleted(VideoPlayer& source) {
  if (!IsCurrentPlayback(source)) return;
  const int width = source.width() > 0 ? source.width() : active_clip_->width;
  const int height = source.height() > 0 ? source.height() : active_clip_->height;
  if (!CreateRuntimeTexture(width, height)) {
    host::log::Error("[UiVideoPlayer] 创建运行时 render texture 失败。");
    StopAndRelease();
    return;
  }
  source.targetTexture = runtime_texture_;
  source.Play();
}

bool UiVideoPlayer::CreateRuntimeTexture(int sourceWidth, int sourceHeight) {
  ReleaseRuntimeTexture();
  const auto [width, height] = FitSize(sourceWidth, sourceHeight, maxRenderWidth, maxRenderHeight);
  auto texture = std::make_shared<host::ui::RenderTexture>(
      fmt::format("UiVideoPlayer_{}_{}x{}", GetInstanceID(), width, height), width, height, 0,
      host::ui::RenderTextureFormat::ARGB32);
  texture->filterMode = host::ui::FilterMode::Bilinear;
  texture->wrapMode = host::ui::TextureWrapMode::Clamp;
  texture->useMipMap = false;
  texture->autoGenerateMips = false;
  // runtime_texture_ is assigned only after Create succeeds, so a texture that could not be
  // created never reaches the player or the image.
  if (!texture->Create()) return false;  // dropped here
  runtime_texture_ = std::move(texture);
  return true;
}

void UiVideoPlayer::ReleaseRuntimeTexture() {
  if (!runtime_texture_) return;
  runtime_texture_->Release();
  runtime_texture_.reset();
}

void UiVideoPlayer::OnFrameReady(VideoPlayer& source, std::int64_t) {
  if (!IsCurrentPlayback(source) || !runtime_texture_ || first_frame_visible_) return;
  first_frame_visible_ = true;
  source.sendFrameReadyEvents = false;
  // One frame is all that is needed, so the handler goes now, and the zero token records that it
  // is detached.
  if (events_bound_ && bound_player_.get() == &source) {
    source.frameReady().Detach(frame_token_);
    frame_token_ = 0;
  }
  StopTimeout();
  if (rawImage) {
    rawImage->SetTexture(runtime_texture_);
    rawImage->SetEnabled(true);
  }
}

void UiVideoPlayer::OnErrorReceived(VideoPlayer& source, std::string_view message) {
  if (!IsCurrentPlayback(source)) return;
  host::log::Error(
      fmt::format("[UiVideoPlayer] 视频播放错误。clip={}, error={}", active_clip_->name, message));
  StopAndRelease();
}

host::tasks::Routine UiVideoPlayer::WaitForFirstFrameTimeout(ClipPtr expectedClip) {
  // The wait is at least 0.1 s, while the log line below prints the setting as given: 0.04 waits
  // 0.1 s and prints 0.0.
  co_yield host::tasks::WaitForSecondsRealtime(std::max(firstFrameTimeoutSeconds, 0.1f));
  // The handle is dropped first so that StopAndRelease, through StopTimeout, does not try to stop
  // the routine it is being called from.
  first_frame_timeout_ = {};
  if (first_frame_visible_ || active_clip_ != expectedClip) co_return;
  host::log::Error(fmt::format("[UiVideoPlayer] 首帧等待超时。clip={}, timeout={}s",
                               expectedClip ? expectedClip->name : std::string(),
                               OneDecimal(firstFrameTimeoutSeconds)));
  StopAndRelease();
}

void UiVideoPlayer::StopTimeout() {
  if (first_frame_timeout_.IsRunning()) StopCoroutine(first_frame_timeout_);
  first_frame_timeout_ = {};
}

// Can be called again when nothing is playing, as happens when SetClip goes on to StartPlayback.
// The time-out and handlers go first, so that stopping the player cannot call back through them.
// The player's target and the image's texture are cleared before ReleaseRuntimeTexture, so neither
// still points at a texture that has been released.
void UiVideoPlayer::StopAndRelease() {
  StopTimeout();
  UnbindEvents();
  if (videoPlayer) {
    VideoPlayer& player = *videoPlayer;
    player.sendFrameReadyEvents = false;
    player.Stop();
    player.targetTexture = nullptr;
    player.SetClip(nullptr);
  }
  HideImage();
  ReleaseRuntimeTexture();
  active_clip_ = nullptr;
  first_frame_visible_ = false;
}

}  // namespace corvane::ui::media
