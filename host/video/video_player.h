// The video player component: plays a clip, or the media at a URL, on the player clock. Preparing
// completes on a later frame; playback then advances with real time (not the time scale), one frame
// of the media per 1 / frameRate seconds, and stops at the end (end-reached event). There is no
// decoder: a clip only describes its media (length, frame count and rate), and URLs name media
// that the host has made known with RegisterMedia. Media that carries an error text fails to
// prepare with that message, which is how tests script a failure, as a first-frame delay scripts
// slow media. A looping player starts again at the end. With frame-ready events on, each new
// frame shown raises frameReady with its index.
//
//   auto* video = go->AddComponent<VideoPlayer>();
//   video->SetClip(std::make_shared<VideoClip>(VideoClip{"advice", 3.0, 90, 30.0}));
//   video->prepareCompleted().Attach([](VideoPlayer& v) { v.Play(); });
//   video->Prepare();
//
// Threading: main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/engine/component.h"
#include "host/event.h"
#include "host/ui/picture.h"

namespace corvane::host::video {

struct VideoClip {
  std::string name;
  double length = 0;  // seconds
  std::uint64_t frameCount = 0;
  double frameRate = 0;
  // Not empty: the media cannot be decoded; preparing it reports this message.
  std::string error;
  int width = 0;  // pixels
  int height = 0;
  // False: the stream carries no size, so the player reports 0 x 0.
  bool reportsSize = true;
  // Real seconds that decoding the first frame takes once playback starts.
  double firstFrameDelay = 0;
};

enum class VideoRenderMode {
  CameraFarPlane,
  CameraNearPlane,
  RenderTexture,
  MaterialOverride,
  APIOnly
};
enum class VideoAudioOutputMode { None, AudioSource, Direct, APIOnly };

class VideoPlayer : public engine::ComponentOf<VideoPlayer> {
 public:
  using PlayerEvent = Event<VideoPlayer&>;
  using ErrorEvent = Event<VideoPlayer&, std::string_view>;
  using FrameEvent = Event<VideoPlayer&, std::int64_t>;

  // Media reachable by URL, for the whole process. A URL registered again takes the new media.
  static void RegisterMedia(std::string url, VideoClip media);
  static void ResetMediaForTest();

  const std::shared_ptr<const VideoClip>& clip() const noexcept { return clip_; }
  // A new source stops the player.
  void SetClip(std::shared_ptr<const VideoClip> clip);
  const std::string& url() const noexcept { return url_; }
  void SetUrl(std::string url);
  bool playOnAwake() const noexcept { return play_on_awake_; }
  void SetPlayOnAwake(bool play_on_awake) { play_on_awake_ = play_on_awake; }

  // Settings (copied with the component).
  bool isLooping = false;
  bool waitForFirstFrame = true;
  bool skipOnDrop = true;
  bool sendFrameReadyEvents = false;
  VideoRenderMode renderMode = VideoRenderMode::CameraFarPlane;
  VideoAudioOutputMode audioOutputMode = VideoAudioOutputMode::AudioSource;
  // Where frames are drawn in VideoRenderMode::RenderTexture.
  std::shared_ptr<const ui::Texture> targetTexture;

  // Starts preparing the source; prepareCompleted (or errorReceived) follows on a later frame.
  // Nothing when already prepared or preparing. InvalidOperationException while the player is
  // not active and enabled.
  void Prepare();
  // Plays from the start, preparing first when needed; started follows when the
  // first frame is shown. InvalidOperationException while not active and enabled.
  void Play();
  // Stops and drops what was prepared: not playing, not prepared, back at the start.
  void Stop();

  bool isPlaying() const noexcept { return state_ == State::Playing; }
  bool isPrepared() const noexcept { return state_ == State::Prepared || isPlaying(); }
  // The frame shown; -1 when none.
  std::int64_t frame() const noexcept { return frame_; }
  // The source's frame count and length; a URL's only once prepared.
  std::uint64_t frameCount() const noexcept;
  double length() const noexcept;
  // Seconds into the media.
  double time() const noexcept { return time_; }
  // The size of the prepared stream; 0 x 0 before it is prepared or when it carries none.
  int width() const noexcept { return media_ && media_->reportsSize ? media_->width : 0; }
  int height() const noexcept { return media_ && media_->reportsSize ? media_->height : 0; }

  PlayerEvent& prepareCompleted() noexcept { return prepare_completed_; }
  PlayerEvent& started() noexcept { return started_; }
  PlayerEvent& loopPointReached() noexcept { return loop_point_reached_; }
  ErrorEvent& errorReceived() noexcept { return error_received_; }
  FrameEvent& frameReady() noexcept { return frame_ready_; }

  // Copies the settings (source, play on awake), not the playback or the attached handlers.
  VideoPlayer() = default;
  VideoPlayer(const VideoPlayer& other);

 protected:
  void OnEnable() override;
  void Update() override;
  void OnDisable() override;

 private:
  enum class State { Idle, Preparing, Prepared, Playing };

  void RequireActive(std::string_view action) const;
  // The media of the source, or null when a URL names none.
  std::shared_ptr<const VideoClip> ResolveMedia() const;
  void FinishPreparing();
  void ShowFrame();
  // Sets the frame shown, raising frameReady when it is a new one and the events are on.
  void SetFrame(std::int64_t frame);

  std::shared_ptr<const VideoClip> clip_;
  std::string url_;
  bool play_on_awake_ = true;

  State state_ = State::Idle;
  std::shared_ptr<const VideoClip> media_;  // what was prepared
  std::int64_t prepare_frame_ = 0;          // the frame in which preparing began
  bool play_requested_ = false;
  bool start_pending_ = false;  // started is due when the first frame is shown
  double time_ = 0;
  double started_at_ = 0;  // real time at which playback began
  double play_at_ = 0;     // real time at which the first frame was asked for
  std::int64_t frame_ = -1;

  PlayerEvent prepare_completed_;
  PlayerEvent started_;
  PlayerEvent loop_point_reached_;
  ErrorEvent error_received_;
  FrameEvent frame_ready_;
};

}  // namespace corvane::host::video
