/*
 * Every load ends in the same routine, which destroys the loaded regular scenes, makes a new scene
 * active, runs its builder and then raises the loaded event. The immediate calls enter it
 * directly; the asynchronous ones look the scene up at once but queue a copy of its registration
 * until RunPendingLoads. The registrations, the queue and the event live in one state object,
 * while the scenes themselves belong to the World. A Scene holds only a handle and finds its
 * record again on each call.
 */
#include "host/engine/scene_manager.h"

#include <fmt/format.h>

#include <vector>

#include "host/engine/world.h"
#include "host/errors.h"
#include "host/log/log.h"

namespace corvane::host::engine {

namespace {

struct Registration {
  std::string name;
  int build_index;
  SceneManager::Builder builder;
};

// The registration is a copy, so replacing the builder after the load was queued does not affect
// that load.
struct PendingLoad {
  Registration registration;
  tasks::AsyncOperationPtr operation;
};

struct State {
  std::vector<Registration> registrations;
  std::vector<PendingLoad> pending;
  Event<Scene> loaded;
};

State& S() {
  static State& state = *new State;
  return state;
}

// The reference points into the registrations vector and may dangle after the next Register; the
// callers copy from it straight away.
const Registration& Lookup(std::string_view name) {
  for (const auto& r : S().registrations)
    if (r.name == name) return r;
  throw ArgumentException(
      fmt::format("Scene '{}' couldn't be loaded because it has not been added to the build "
                  "settings.",
                  name),
      "sceneName");
}

const Registration& Lookup(int build_index) {
  for (const auto& r : S().registrations)
    if (r.build_index == build_index) return r;
  throw ArgumentException(
      fmt::format("Scene with build index {} couldn't be loaded because it has not been added "
                  "to the build settings.",
                  build_index),
      "sceneBuildIndex");
}

// Taken by value because the builder may call Register, which can move the stored registrations or
// replace the very builder that is running.
void Load(Registration registration) {
  World& w = W();
  if (w.loading_scene) throw InvalidOperationException("A scene cannot load while another loads.");
  w.loading_scene = true;
  // Clears the flag on every way out. Without it a builder that throws would leave all later loads
  // refused.
  struct Done {
    ~Done() { W().loading_scene = false; }
  } done;
  // Everything in the loaded scenes goes, roots in order.
  std::vector<SceneRecord*> unloading;
  // Scenes of another kind are passed over, which is how objects kept across loads survive.
  // Gathering the records first keeps OnDestroy code from running during the walk over the scenes.
  for (auto& scene : w.scenes)
    if (scene->kind == SceneRecord::Kind::Regular && scene->loaded)
      unloading.push_back(scene.get());
  // The front root is read afresh each time, because destroying it takes it off the list and its
  // callbacks may change the other roots.
  for (SceneRecord* scene : unloading) {
    while (!scene->roots.empty()) EngineAccess::DestroyNow(*scene->roots.front()->gameObject());
    scene->loaded = false;
  }
  SceneRecord* scene =
      NewScene(registration.name, registration.build_index, SceneRecord::Kind::Regular);
  // Set before the builder runs, since new objects go into the active scene. If the builder
  // throws, this scene stays active and the loaded event is not raised.
  w.active = scene;
  const Scene handle = EngineAccess::MakeScene(scene->handle);
  if (registration.builder) registration.builder(handle);
  S().loaded.Invoke(handle);
}

// The caller and the queue share the operation, so it can still be settled if the caller drops its
// pointer.
tasks::AsyncOperationPtr Queue(const Registration& registration) {
  auto operation = std::make_shared<tasks::AsyncOperation>();
  S().pending.push_back({registration, operation});
  return operation;
}

}  // namespace

void SceneManager::Register(std::string name, int build_index, Builder builder) {
  // Names and indices both stay unique. With ("Launch", 0) stored, ("Launch", 5) and ("Other", 0)
  // throw, and ("Launch", 0) only swaps the builder.
  for (auto& r : S().registrations) {
    const bool same_name = r.name == name;
    const bool same_index = r.build_index == build_index;
    if (same_name && same_index) {
      r.builder = std::move(builder);
      return;
    }
    if (same_name || same_index)
      throw InvalidOperationException(
          fmt::format("Scene '{}' with build index {} clashes with scene '{}' with build index {}.",
                      name, build_index, r.name, r.build_index));
  }
  S().registrations.push_back({std::move(name), build_index, std::move(builder)});
}

bool SceneManager::IsRegistered(std::string_view name) {
  for (const auto& r : S().registrations)
    if (r.name == name) return true;
  return false;
}

int SceneManager::sceneCountInBuildSettings() { return static_cast<int>(S().registrations.size()); }

void SceneManager::LoadScene(std::string_view name) { Load(Lookup(name)); }
void SceneManager::LoadScene(int build_index) { Load(Lookup(build_index)); }
tasks::AsyncOperationPtr SceneManager::LoadSceneAsync(std::string_view name) {
  return Queue(Lookup(name));
}
tasks::AsyncOperationPtr SceneManager::LoadSceneAsync(int build_index) {
  return Queue(Lookup(build_index));
}

Scene SceneManager::GetActiveScene() { return EngineAccess::MakeScene(W().active->handle); }
Event<Scene>& SceneManager::sceneLoaded() { return S().loaded; }

void SceneManager::RunPendingLoads() {
  // The queue is emptied before the walk, so a builder that calls LoadSceneAsync adds to the next
  // run instead of growing the vector being walked.
  auto pending = std::move(S().pending);
  S().pending.clear();
  for (auto& load : pending) {
    // A failure is logged and handed to its own operation, and the remaining loads still run.
    try {
      Load(std::move(load.registration));
      load.operation->Complete();
    } catch (...) {
      log::Exception(std::current_exception());
      load.operation->Fail(std::current_exception());
    }
  }
}

// Event handlers go as well. Operations still queued are dropped without being completed or
// failed, and scenes in the World are not touched.
void SceneManager::ResetForTest() {
  State& s = S();
  s.registrations.clear();
  s.pending.clear();
  s.loaded.Clear();
}

// ---- Scene ----

bool Scene::isLoaded() const {
  const SceneRecord* s = FindScene(handle_);
  return s && s->loaded;
}

std::string Scene::name() const {
  const SceneRecord* s = FindScene(handle_);
  return s ? s->name : std::string();
}

int Scene::buildIndex() const {
  const SceneRecord* s = FindScene(handle_);
  return s ? s->build_index : -1;
}

// The result is a snapshot, so objects created later do not appear in it, and an unknown handle
// gives an empty list.
std::vector<GameObject*> Scene::GetRootGameObjects() const {
  std::vector<GameObject*> out;
  if (const SceneRecord* s = FindScene(handle_))
    for (Transform* t : s->roots) out.push_back(t->gameObject());
  return out;
}

int Scene::rootCount() const {
  const SceneRecord* s = FindScene(handle_);
  return s ? static_cast<int>(s->roots.size()) : 0;
}

}  // namespace corvane::host::engine
