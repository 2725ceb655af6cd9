// AudioService: the game's audio calls, forwarded to the presenter the game registers; until
// then to one that does nothing.
// Threading: main thread.
#pragma once

#include <cstdint>
#include <memory>

namespace corvane::foundation {

class IAudioPresenter {
 public:
  virtual ~IAudioPresenter() = default;
  virtual void PlayMusicByScene(std::int32_t sceneId, std::int32_t gameId, std::int32_t id) = 0;
  virtual void StopCurrMusic() = 0;
  virtual void PlaySound(std::int32_t id) = 0;
  virtual void StopSound(std::int32_t id) = 0;
};

class AudioService {
 public:
  class NullAudioPresenter final : public IAudioPresenter {
   public:
    static const std::shared_ptr<NullAudioPresenter>& Instance();
    void PlayMusicByScene(std::int32_t, std::int32_t, std::int32_t) override {}
    void StopCurrMusic() override {}
    void PlaySound(std::int32_t) override {}
    void StopSound(std::int32_t) override {}
  };

  AudioService() = delete;

  // Null raises ArgumentNullException and keeps the previous presenter.
  static void RegisterPresenter(std::shared_ptr<IAudioPresenter> presenter);
  static void PlayMusicByScene(std::int32_t sceneId, std::int32_t gameId = 0, std::int32_t id = 0);
  static void StopCurrMusic();
  static void PlaySound(std::int32_t id);
  static void StopSound(std::int32_t id);

  // Back to the presenter that does nothing.
  static void ResetForTest();
};

}  // namespace corvane::foundation
