/*
 * Finds the canvas that decides how a nested one draws, and forwards a forced layout update to the
 * rect transforms.
 */
#include "host/ui/canvas.h"

#include "host/engine/component_registry.h"
#include "host/engine/game_object.h"

namespace corvane::host::ui {

namespace {
[[maybe_unused]] const bool kRegistered = engine::ComponentRegistry::Register<Canvas>("Canvas");
}

const Canvas* Canvas::rootCanvas() const {
  const Canvas* root = this;
  // Goes on to the top without stopping at a match, so the last canvas found is the outermost.
  for (const engine::Transform* t = transform()->parent(); t; t = t->parent())
    if (const Canvas* c = t->gameObject()->GetComponent<Canvas>()) root = c;
  return root;
}

void Canvas::ForceUpdateCanvases() { engine::RectTransform::SendDimensionNotices(); }

}  // namespace corvane::host::ui
