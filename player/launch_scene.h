// The launch scene, build index 0: "UIRoot" with the health-advice panel and its video, the
// launch object, and the startup console. The player's installer registers it with the plain
// catalog provider (the encrypted provider is not built yet).
// Threading: main thread.
#pragma once

#include <string_view>

namespace corvane::player {

inline constexpr std::string_view kLaunchSceneName = "Launch";
// Length of the demo's health-advice video.
inline constexpr double kHealthAdviceVideoSeconds = 3.0;

// Builds the scene's objects in the active scene.
void BuildLaunchScene();

}  // namespace corvane::player
