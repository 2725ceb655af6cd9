// The launch scene, build index 0: empty until the startup shell fills it.
#include "host/engine/scene_manager.h"
#include "host/engine/static_installer.h"

namespace corvane::player {

CORVANE_STATIC_INSTALLER(PlayerLaunchScene) {
  host::engine::SceneManager::Register("Launch", 0, [](host::engine::Scene) {});
}

}  // namespace corvane::player
