/*
 * Forwards each audio call to one process-wide presenter held in a function-local static. The slot
 * starts with the shared do-nothing presenter, so it is never null and the calls need no check.
 */
#include "foundation/audio_service.h"

#include <utility>

#include "host/errors.h"

namespace corvane::foundation {

namespace {
std::shared_ptr<IAudioPresenter>& Presenter() {
  // Built on first use, so a call made during static initialisation elsewhere still finds a
  // presenter.
  static std::shared_ptr<IAudioPresenter> presenter = AudioService::NullAudioPresenter::Instance();
  return presenter;
}
}  // namespace

const std::shared_ptr<AudioService::NullAudioPresenter>&
AudioService::NullAudioPresenter::Instance() {
  static const auto instance = std::make_shared<NullAudioPresenter>();
  return instance;
}

void AudioService::RegisterPresenter(std::shared_ptr<IAudioPresenter> presenter) {
  if (!presenter) throw host::ArgumentNullException("presenter");
  // Drops the service's reference to the previous presenter, which is destroyed here if nobody
  // else holds it.
  Presenter() = std::move(presenter);
}

void AudioService::PlayMusicByScene(std::int32_t sceneId, std::int32_t gameId, std::int32_t id) {
  Presenter()->PlayMusicByScene(sceneId, gameId, id);
}
void AudioService::StopCurrMusic() { Presenter()->StopCurrMusic(); }
void AudioService::PlaySound(std::int32_t id) { Presenter()->PlaySound(id); }
void AudioService::StopSound(std::int32_t id) { Presenter()->StopSound(id); }

void AudioService::ResetForTest() { Presenter() = NullAudioPresenter::Instance(); }

}  // namespace corvane::foundation
