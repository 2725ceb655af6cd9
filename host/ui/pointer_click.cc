#include "host/ui/pointer_click.h"

#include <vector>

namespace corvane::host::ui {

namespace {

// Handlers that are live components able to take events now.
std::vector<engine::Ref<engine::Component>> LiveHandlers(engine::GameObject& go) {
  std::vector<engine::Ref<engine::Component>> out;
  for (engine::Component* c : go.GetAllComponents())
    if (dynamic_cast<IPointerClickHandler*>(c) && c->isActiveAndEnabled()) out.emplace_back(c);
  return out;
}

}  // namespace

engine::GameObject* ExecutePointerClick(engine::GameObject* target,
                                        const PointerEventData& eventData) {
  if (!target || !target->IsAlive() || !target->activeInHierarchy()) return nullptr;
  for (engine::Transform* t = target->transform(); t; t = t->parent()) {
    engine::GameObject* go = t->gameObject();
    auto handlers = LiveHandlers(*go);
    if (handlers.empty()) continue;
    // A handler may destroy or disable the others; each is checked again before its call.
    for (auto& handler : handlers)
      if (handler && handler->isActiveAndEnabled())
        dynamic_cast<IPointerClickHandler*>(handler.get())->OnPointerClick(eventData);
    return go;
  }
  return nullptr;
}

}  // namespace corvane::host::ui
