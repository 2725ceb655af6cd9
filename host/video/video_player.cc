/*
 * Runs video playback as a state machine stepped by Update, with media looked up in a process-wide
 * table guarded by a mutex. Prepare moves Idle to Preparing, and a later frame's Update resolves
 * the source and makes it Prepared or reports an error. Play starts a prepared player or leaves a
 * request that is honoured once preparing completes. While playing, the time is the real clock
 * minus started_at_, and ShowFrame turns it into a frame, a loop or the end. Handlers run in the
 * middle of these steps and may change the state, so several steps check it again after an event.
 */
#include "host/video/video_player.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <mutex>

#include "host/engine/component_registry.h"
#include "host/engine/time.h"
#include "host/errors.h"
#include "host/text.h"

namespace corvane::host::video {

namespace {

[[maybe_unused]] const bool kRegistered =
    engine::ComponentRegistry::Register<VideoPlayer>("VideoPlayer");

struct MediaTable {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const VideoClip>, std::less<>> media;
};

MediaTable& Media() {
  static MediaTable table;
  return table;
}

}  // namespace

void VideoPlayer::RegisterMedia(std::string url, VideoClip media) {
  MediaTable& table = Media();
  std::lock_guard lock(table.mutex);
  // Replaces the table's pointer, not the clip behind it, so a player that has already prepared
  // the old media keeps it.
  table.media[std::move(url)] = std::make_shared<const VideoClip>(std::move(media));
}

void VideoPlayer::ResetMediaForTest() {
  MediaTable& table = Media();
  std::lock_guard lock(table.mutex);
  table.media.clear();
}

VideoPlayer::VideoPlayer(const VideoPlayer& other)
    : ComponentOf(other),
      isLooping(other.isLooping),
      waitForFirstFrame(other.waitForFirstFrame),
      skipOnDrop(other.skipOnDrop),
      sendFrameReadyEvents(other.sendFrameReadyEvents),
      renderMode(other.renderMode),
      audioOutputMode(other.audioOutputMode),
      targetTexture(other.targetTexture),
      clip_(other.clip_),
      url_(other.url_),
      play_on_awake_(other.play_on_awake_) {}

void VideoPlayer::SetClip(std::shared_ptr<const VideoClip> clip) {
  // The prepared media belongs to the old source, so it is dropped before the source changes.
  Stop();
  clip_ = std::move(clip);
}

void VideoPlayer::SetUrl(std::string url) {
  Stop();
  // ResolveMedia prefers a clip, so the URL is used only while the clip is null.
  url_ = std::move(url);
}

std::uint64_t VideoPlayer::frameCount() const noexcept {
  if (media_) return media_->frameCount;
  return clip_ ? clip_->frameCount : 0;
}

double VideoPlayer::length() const noexcept {
  if (media_) return media_->length;
  return clip_ ? clip_->length : 0;
}

void VideoPlayer::RequireActive(std::string_view action) const {
  if (!isActiveAndEnabled())
    throw InvalidOperationException(fmt::format("Cannot {} a disabled VideoPlayer.", action));
}

void VideoPlayer::Prepare() {
  RequireActive("prepare");
  // With no source this does nothing and raises no error event.
  if (state_ != State::Idle || (!clip_ && text::IsBlank(url_))) return;
  state_ = State::Preparing;
  prepare_frame_ = engine::Time::frameCount();
}

void VideoPlayer::Play() {
  RequireActive("play");
  if (state_ == State::Playing) return;
  if (state_ == State::Prepared) {
    if (time_ >= length()) time_ = 0;  // played to the end: from the start again
    state_ = State::Playing;
    // isPlaying is true from here on, but the started event waits until Update has seen the first
    // frame's delay pass.
    start_pending_ = true;
    play_at_ = engine::Time::realtimeSinceStartup();
    return;
  }
  // Kept while preparing runs; FinishPreparing starts playback when it finds this set.
  play_requested_ = true;
  Prepare();
}

void VideoPlayer::Stop() {
  state_ = State::Idle;
  media_.reset();
  play_requested_ = false;
  start_pending_ = false;
  time_ = 0;
  frame_ = -1;
}

// The shared pointer keeps the media alive after the lock is released, even if the table entry is
// replaced.
std::shared_ptr<const VideoClip> VideoPlayer::ResolveMedia() const {
  if (clip_) return clip_;
  MediaTable& table = Media();
  std::lock_guard lock(table.mutex);
  const auto it = table.media.find(url_);
  return it == table.media.end() ? nullptr : it->second;
}

void VideoPlayer::OnEnable() {
  if (play_on_awake_ && (clip_ || !text::IsBlank(url_))) Play();
}

void VideoPlayer::OnDisable() { Stop(); }

void VideoPlayer::FinishPreparing() {
  std::shared_ptr<const VideoClip> media = ResolveMedia();
  const std::string error = !media ? fmt::format("Cannot read the media at {}.", url_)
                            : !media->error.empty() ? media->error
                                                    : std::string();
  if (!error.empty()) {
    // Stops before raising the event, so a handler that calls Prepare or Play again is not undone.
    Stop();
    error_received_.Invoke(*this, error);
    return;
  }
  state_ = State::Prepared;
  // Set before the event, because a handler may read the length or call Play.
  media_ = std::move(media);
  prepare_completed_.Invoke(*this);
  // A handler may have stopped the player, or started it.
  if (state_ == State::Prepared && play_requested_) {
    state_ = State::Playing;
    start_pending_ = true;
    play_at_ = engine::Time::realtimeSinceStartup();
  }
}

void VideoPlayer::SetFrame(std::int64_t frame) {
  if (frame == frame_) return;
  frame_ = frame;
  if (sendFrameReadyEvents && frame >= 0) frame_ready_.Invoke(*this, frame);
}

void VideoPlayer::ShowFrame() {
  const double length = media_->length;
  const std::uint64_t count = media_->frameCount;
  if (time_ >= length && isLooping && length > 0) {
    // From the start again, keeping the time past the end.
    const double over = std::fmod(time_, length);
    // Moves the start by whole lengths: at 7.5 s in a 3 s clip, 1.5 s is left and the start moves
    // by 6 s. The loop event is raised once, however many lengths were passed.
    started_at_ += time_ - over;
    time_ = over;
    loop_point_reached_.Invoke(*this);
    // Stop also drops media_, which the frame step below reads.
    if (state_ != State::Playing) return;  // a handler stopped it
  }
  if (time_ >= length) {
    SetFrame(count > 0 ? static_cast<std::int64_t>(count - 1) : -1);
    // Prepared keeps the media, so Play can start again from 0 without preparing.
    state_ = State::Prepared;
    play_requested_ = false;
    loop_point_reached_.Invoke(*this);
    return;
  }
  // At 30 frames per second, 1.01 s gives floor(30.3) = frame 30. The cap holds the last frame
  // when the rate and length promise more frames than the count.
  const double at = std::floor(time_ * media_->frameRate);
  const double last = count > 0 ? static_cast<double>(count - 1) : 0;
  SetFrame(static_cast<std::int64_t>(at < last ? at : last));
}

void VideoPlayer::Update() {
  // Waits for a later frame than the one that called Prepare. If play was requested, the same
  // Update goes on to the start step below.
  if (state_ == State::Preparing && engine::Time::frameCount() > prepare_frame_) FinishPreparing();
  if (state_ != State::Playing) return;
  if (start_pending_) {
    if (engine::Time::realtimeSinceStartup() - play_at_ < media_->firstFrameDelay) return;
    start_pending_ = false;
    play_requested_ = false;
    // Counted from now and not from play_at_, so the first frame's delay takes nothing off the
    // clip.
    started_at_ = engine::Time::realtimeSinceStartup() - time_;
    // Set directly and not through SetFrame, so that started is raised before the first
    // frameReady.
    frame_ = 0;
    started_.Invoke(*this);
    if (state_ == State::Playing && sendFrameReadyEvents) frame_ready_.Invoke(*this, 0);
    return;
  }
  // Real time from the clock, not summed frame by frame, so a clip ends exactly on time.
  time_ = engine::Time::realtimeSinceStartup() - started_at_;
  ShowFrame();
}

}  // namespace corvane::host::video
