/*
 * Builds the launch scene's objects in code and hands that builder to the scene manager from a
 * static installer, so the scene is known by the time the player loads index 0.
 */
#include "player/launch_scene.h"

#include <memory>

#include "host/engine/game_object.h"
#include "host/engine/scene_manager.h"
#include "host/engine/static_installer.h"
#include "host/ui/ui_group.h"
#include "host/video/video_player.h"
#include "player/startup_console.h"
#include "startup/startup_shell_launch.h"

namespace corvane::player {

void BuildLaunchScene() {
  using host::engine::GameObject;
  GameObject* ui_root = GameObject::CreateUI("UIRoot");
  GameObject* advice = GameObject::CreateUI("HealthAdvice", ui_root->transform());
  // Shown by the launch object, once it has taken over the video.
  advice->SetActive(false);
  auto* panel = advice->AddComponent<host::ui::UIGroup>();
  auto* video = GameObject::CreateUI("HealthAdviceVideo", advice->transform())
                    ->AddComponent<host::video::VideoPlayer>();
  // The frame count is derived from the length at 30 frames a second, 3.0 * 30 = 90, so the factor
  // and the 30.0 rate below must change together.
  video->SetClip(std::make_shared<const host::video::VideoClip>(
      host::video::VideoClip{"HealthAdvice",
                             kHealthAdviceVideoSeconds,
                             static_cast<std::uint64_t>(kHealthAdviceVideoSeconds * 30),
                             30.0,
                             {}}));
  // The component takes the panel as its constructor argument, so the advice objects have to be
  // built first.
  GameObject::Create("StartupShellLaunch")->AddComponent<startup::StartupShellLaunch>(panel);
  GameObject::Create("StartupConsole")->AddComponent<StartupConsole>();
}

CORVANE_STATIC_INSTALLER(PlayerLaunchScene) {
  host::engine::SceneManager::Register(std::string(kLaunchSceneName), 0,
                                       [](host::engine::Scene) { BuildLaunchScene(); });
}

}  // namespace corvane::player
