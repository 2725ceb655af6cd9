// The app runtime of the platform contracts: restart the app in the same process by reloading
// the first scene, which runs the launch sequence again as a new session, and quit unless a
// lifecycle handler takes the quit over. Nothing in the shell calls it; the game does.
// Threading: main thread only.
#pragma once

#include <string_view>

namespace corvane::startup {

class PlatformAppRuntime {
 public:
  static constexpr std::string_view EventSource = "PlatformAppRuntime";

  // Publishes AppRestartBegin, then, on the platform host, AppBeforeRestartReload, waits for the
  // end of the frame and loads the first scene (build index 0). Refused with a warning while a
  // restart runs; a restart runs until the first scene has loaded, or until its routine ends
  // in any other way (the host stopped or destroyed, the load failed), so a restart whose load
  // never comes does not block later ones.
  static void RestartApp();
  // Publishes AppQuit and quits the application unless a handler marked the event handled.
  static void Quit();
  // Ends a running restart's hold on later restarts and resets the platform startup registry.
  static void ResetForNewSession();
};

}  // namespace corvane::startup
