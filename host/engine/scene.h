// A scene: a handle naming a loaded (or once loaded) scene, with its root objects.
// Threading: main thread.
#pragma once

#include <string>
#include <vector>

namespace corvane::host::engine {

class GameObject;

class Scene {
 public:
  Scene() = default;
  // False for a default handle.
  bool IsValid() const noexcept { return handle_ != 0; }
  // True until the scene is unloaded by the next scene load.
  bool isLoaded() const;
  // Empty for an unknown handle.
  std::string name() const;
  // -1 for the scene in use before any load and for the objects kept across loads.
  int buildIndex() const;
  int handle() const noexcept { return handle_; }
  std::vector<GameObject*> GetRootGameObjects() const;
  int rootCount() const;
  friend bool operator==(Scene, Scene) = default;

 private:
  friend struct EngineAccess;
  explicit Scene(int handle) : handle_(handle) {}
  int handle_ = 0;
};

}  // namespace corvane::host::engine
