// Plays a short looping clip without sound inside a UI screen: the video player decodes into a
// texture made for the playback (fitted inside maxRenderWidth x maxRenderHeight with its aspect
// kept, never enlarged), and the raw image shows it only once the first frame is in it. A clip
// whose first frame does not arrive within firstFrameTimeoutSeconds of real time is stopped with
// an error line. Events of an earlier playback are ignored. Every failure is logged and leaves
// the image hidden; nothing is retried.
// Threading: main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "host/engine/component.h"
#include "host/event.h"
#include "host/tasks/routine.h"
#include "host/ui/image.h"
#include "host/ui/render_texture.h"
#include "host/video/video_player.h"

namespace corvane::ui::media {

class UiVideoPlayer : public host::engine::ComponentOf<UiVideoPlayer> {
 public:
  using ClipPtr = std::shared_ptr<const host::video::VideoClip>;

  UiVideoPlayer() = default;
  // Copies the settings, not the playback.
  UiVideoPlayer(const UiVideoPlayer& other)
      : ComponentOf(other),
        videoPlayer(other.videoPlayer),
        rawImage(other.rawImage),
        clip(other.clip),
        playOnEnable(other.playOnEnable),
        maxRenderWidth(other.maxRenderWidth),
        maxRenderHeight(other.maxRenderHeight),
        firstFrameTimeoutSeconds(other.firstFrameTimeoutSeconds) {}

  // Set in the scene.
  host::engine::Ref<host::video::VideoPlayer> videoPlayer;
  host::engine::Ref<host::ui::RawImage> rawImage;
  ClipPtr clip;
  bool playOnEnable = true;
  int maxRenderWidth = 1280;
  int maxRenderHeight = 720;
  float firstFrameTimeoutSeconds = 12;

  void Play() { StartPlayback(clip); }
  // Stops the current playback, keeps `clip` and starts it when asked and active and enabled.
  void SetClip(ClipPtr clip, bool playImmediately = true);
  void Stop() { StopAndRelease(); }

  // The texture of the current playback; null while none.
  const std::shared_ptr<host::ui::RenderTexture>& runtimeTexture() const noexcept {
    return runtime_texture_;
  }
  bool firstFrameVisible() const noexcept { return first_frame_visible_; }

  // The size of the texture for a source of this size within these limits.
  static std::pair<int, int> FitSize(int sourceWidth, int sourceHeight, int maxWidth,
                                     int maxHeight);

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  void StartPlayback(ClipPtr clip);
  void StopAndRelease();
  void HideImage();
  void ConfigureVideoPlayer(const ClipPtr& clip);
  void BindEvents();
  void UnbindEvents();
  bool IsCurrentPlayback(const host::video::VideoPlayer& source) const;
  void OnPrepareCompleted(host::video::VideoPlayer& source);
  void OnFrameReady(host::video::VideoPlayer& source, std::int64_t frameIndex);
  void OnErrorReceived(host::video::VideoPlayer& source, std::string_view message);
  bool CreateRuntimeTexture(int sourceWidth, int sourceHeight);
  void ReleaseRuntimeTexture();
  host::tasks::Routine WaitForFirstFrameTimeout(ClipPtr expectedClip);
  void StopTimeout();

  std::shared_ptr<host::ui::RenderTexture> runtime_texture_;
  host::tasks::RoutineHandle first_frame_timeout_;
  bool events_bound_ = false;
  ClipPtr active_clip_;
  bool first_frame_visible_ = false;

  // The player the events were attached to, and the tokens.
  host::engine::Ref<host::video::VideoPlayer> bound_player_;
  host::EventToken prepare_token_ = 0;
  host::EventToken frame_token_ = 0;
  host::EventToken error_token_ = 0;
};

}  // namespace corvane::ui::media
