#include "host/ui/scroll_rect.h"

#include "host/engine/component_registry.h"

namespace corvane::host::ui {

namespace {

[[maybe_unused]] const bool kRegistered =
    engine::ComponentRegistry::Register<ScrollRect>("ScrollRect");

// 0 to 1 of the part of `content` that lies beyond `view`; 0 when nothing does.
float Normalize(float offset, float content, float view) {
  const float hidden = content - view;
  return hidden > 0 ? offset / hidden : 0;
}

}  // namespace

engine::Vector2 ScrollRect::normalizedPosition() const {
  if (!content) return {};
  const engine::Vector2 size = content->rect().size();
  const engine::Vector2 view = viewport ? viewport->rect().size() : size;
  const engine::Vector2 at = content->anchoredPosition;
  return {Normalize(-at.x, size.x, view.x), 1 - Normalize(at.y, size.y, view.y)};
}

void ScrollRect::LateUpdate() {
  if (!content) return;
  const engine::Vector2 position = content->anchoredPosition;
  const engine::Vector2 size = content->rect().size();
  // Starts from zero, so the first late update after the content got a size reports it.
  const bool changed = position != last_position_ || size != last_size_;
  last_position_ = position;
  last_size_ = size;
  if (changed) on_value_changed_.Invoke(normalizedPosition());
}

}  // namespace corvane::host::ui
