/*
 * Attaches a one-shot component that brings its own subtree into the flip of a screen above it.
 */
#include "ui/flip/ui_flip_node_helper.h"

#include "host/engine/component_registry.h"
#include "host/engine/game_object.h"
#include "ui/flip/ui_flip_component.h"

namespace corvane::ui::flip {

namespace {
[[maybe_unused]] const bool kRegistered =
    host::engine::ComponentRegistry::Register<UIFlipNodeHelper>("UIFlipNodeHelper");
}

void UIFlipNodeHelper::TrgAddUIFlipNodeHelper(host::engine::GameObject* object) {
  if (!object || !object->IsAlive()) return;
  if (object->GetComponent<UIFlipComponent>() || object->GetComponent<UIFlipNodeHelper>()) return;
  object->AddComponent<UIFlipNodeHelper>();
}

void UIFlipNodeHelper::Start() {
  // Waiting for Start lets the caller finish building the subtree first. Without a flip component
  // above, nothing happens.
  if (auto* component = GetComponentInParent<UIFlipComponent>(true))
    component->AddNodeUIFlip(transform());
}

}  // namespace corvane::ui::flip
