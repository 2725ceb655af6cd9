// A scroll view: a content rectangle moved inside a viewport that clips it. The content's
// anchored position is the scroll offset (y grows as the content moves up, showing what lies
// lower); the value-changed event is raised in the late update of a frame in which the offset or
// the content's size changed (from zero before the first), with the normalized position (0 to 1
// along each axis, y 1 at the top). Threading: main thread.
#pragma once

#include "host/engine/component.h"
#include "host/engine/math.h"
#include "host/event.h"

namespace corvane::host::ui {

class ScrollRect : public engine::ComponentOf<ScrollRect> {
 public:
  ScrollRect() = default;
  // The settings are copied; the event's handlers are not.
  ScrollRect(const ScrollRect& other)
      : ComponentOf(other),
        content(other.content),
        viewport(other.viewport),
        horizontal(other.horizontal),
        vertical(other.vertical) {}

  engine::Ref<engine::RectTransform> content;
  engine::Ref<engine::RectTransform> viewport;
  bool horizontal = false;
  bool vertical = true;

  Event<engine::Vector2>& onValueChanged() noexcept { return on_value_changed_; }
  engine::Vector2 normalizedPosition() const;

 protected:
  void LateUpdate() override;

 private:
  Event<engine::Vector2> on_value_changed_;
  engine::Vector2 last_position_;
  engine::Vector2 last_size_;
};

}  // namespace corvane::host::ui
