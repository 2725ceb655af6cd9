/*
 * Holds the single loop component in a process-wide reference, which is tested for life before
 * each use because the engine can destroy the component on its own. Instance creates on demand,
 * Clear destroys, and the engine's frame call runs the registered actions.
 */
#include "update/mobile_upgrade/engine_single.h"

#include "host/engine/game_object.h"

namespace corvane::update::mobile_upgrade {
namespace {

host::engine::Ref<EngineSingle>& MInstance() {
  static host::engine::Ref<EngineSingle>& instance = *new host::engine::Ref<EngineSingle>;
  return instance;
}

}  // namespace

EngineSingle* EngineSingle::Instance() {
  auto& instance = MInstance();
  if (!instance.IsAlive()) {
    auto* go = host::engine::GameObject::Create(kObjectName);
    // Without this a scene change would destroy the object, and the registered actions and running
    // routines with it.
    host::engine::Object::DontDestroyOnLoad(go);
    instance = go->AddComponent<EngineSingle>();
  }
  return instance.get();
}

void EngineSingle::Clear() {
  auto& instance = MInstance();
  if (instance.IsAlive()) host::engine::Object::DestroyImmediate(instance.get());
  instance = nullptr;
}

void EngineSingle::Update() {
  if (!loop_event_.Empty()) loop_event_.Invoke();
}

}  // namespace corvane::update::mobile_upgrade
