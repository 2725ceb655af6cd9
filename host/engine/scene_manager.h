// Scenes: builders registered by name and build index make a scene's objects when it loads.
// Loading a scene destroys every object not kept across scene loads (OnDisable and OnDestroy
// run), makes the new scene active and runs its builder. Before any load an empty, unnamed scene
// is active. Reloading the first scene (index 0) restarts it in the same process.
// Threading: main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/engine/scene.h"
#include "host/event.h"
#include "host/tasks/async_operation.h"

namespace corvane::host::engine {

class SceneManager {
 public:
  // Creates the scene's objects; they go into `scene`, the active one.
  using Builder = std::function<void(Scene scene)>;

  // A name or index registered under another index or name raises InvalidOperationException;
  // registering the same pair again replaces the builder.
  static void Register(std::string name, int build_index, Builder builder);
  static bool IsRegistered(std::string_view name);
  static int sceneCountInBuildSettings();

  // Loads now. ArgumentException for an unregistered scene; InvalidOperationException from
  // inside a builder. An error raised by the builder is raised here, the scene loaded so far.
  static void LoadScene(std::string_view name);
  static void LoadScene(int build_index);
  // Loads at the start of the next frame (after the posted work); the operation is done then.
  // ArgumentException at once for an unregistered scene.
  static tasks::AsyncOperationPtr LoadSceneAsync(std::string_view name);
  static tasks::AsyncOperationPtr LoadSceneAsync(int build_index);

  static Scene GetActiveScene();
  // Raised after a scene's builder has run.
  static Event<Scene>& sceneLoaded();

  // The player loop's step for the asynchronous loads.
  static void RunPendingLoads();
  // Forgets registrations and pending loads.
  static void ResetForTest();
};

}  // namespace corvane::host::engine
