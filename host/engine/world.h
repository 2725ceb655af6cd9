// Internal to host/engine: the state of the scene world and the lifecycle steps the public types
// share. Not for use outside this folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/engine/game_object.h"
#include "host/tasks/async_operation.h"

namespace corvane::host::engine {

struct SceneRecord {
  enum class Kind { Regular, Persistent, Templates };
  int handle = 0;
  std::string name;
  int build_index = -1;
  Kind kind = Kind::Regular;
  bool loaded = false;
  std::vector<Transform*> roots;
};

struct BehaviourEntry {
  int order;
  std::uint64_t sequence;
  std::shared_ptr<detail::Life> life;
};

struct World {
  std::unordered_map<const GameObject*, std::unique_ptr<GameObject>> objects;
  std::vector<std::unique_ptr<SceneRecord>> scenes;
  SceneRecord* active = nullptr;
  SceneRecord* persistent = nullptr;
  SceneRecord* templates = nullptr;
  int next_scene_handle = 1;
  std::vector<BehaviourEntry> behaviours;  // sorted by (order, sequence)
  std::vector<Ref<Object>> marked;         // Destroy() waits for the end of the frame
  std::vector<std::unique_ptr<Object>> graveyard;
  std::uint64_t next_sequence = 1;
  bool in_frame = false;
  bool loading_scene = false;
};

World& W();
// Starts watching the rect size for a component that is a RectTransformDimensionsListener.
void WatchRectDimensions(Component& c);
// Frees everything without callbacks and starts over with one empty active scene.
void ResetWorld();
SceneRecord* NewScene(std::string name, int build_index, SceneRecord::Kind kind);
SceneRecord* FindScene(int handle);

// Friend of the engine types: the steps that reach into them.
struct EngineAccess {
  static SceneRecord* SceneOf(const GameObject& go) { return static_cast<SceneRecord*>(go.scene_); }
  static void SetScene(GameObject& go, SceneRecord* scene);  // the whole tree
  static std::vector<Transform*>& Children(Transform& t) { return t.hierarchy_.children; }
  static Transform*& Parent(Transform& t) { return t.hierarchy_.parent; }
  static const std::shared_ptr<detail::Life>& LifeOf(const Object& o) { return o.life_; }
  static Scene MakeScene(int handle) { return Scene(handle); }

  static GameObject* NewObject(std::string name, Transform* parent, SceneRecord* scene, bool ui);
  // Puts a detached root under `parent` or among the roots of its scene, last.
  static void Place(GameObject& go, Transform* parent, SceneRecord* scene);
  // Removes a game object from its parent or from its scene's roots.
  static void Detach(GameObject& go);
  static void Register(Component& c);
  // Awake (once) and OnEnable (when enabled) of a component on an active object.
  static void Wake(Component& c);
  static void Activate(GameObject& root);
  // Destroy() of a game object or a component: at the end of the frame.
  static void Mark(Object& object);
  static void Deactivate(GameObject& root, bool destroying);
  static void DestroyNow(GameObject& go);
  static void DestroyNow(Component& c);
  static void RunStart();
  static void RunUpdate(bool late);
  static void FinishFrame();
  static GameObject* Clone(const GameObject& original, Transform* parent, const Component* wanted,
                           Component** wanted_copy);
};

}  // namespace corvane::host::engine
