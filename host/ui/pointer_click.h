// Pointer clicks: components that derive from IPointerClickHandler receive the clicks on their
// object. ExecutePointerClick delivers one the way the event system does: to the clicked object,
// or, when it has no handler, to the nearest parent that has one.
// Threading: main thread.
#pragma once

#include "host/engine/game_object.h"
#include "host/engine/math.h"

namespace corvane::host::ui {

struct PointerEventData {
  engine::Vector2 position;  // screen pixels
  int clickCount = 1;
};

class IPointerClickHandler {
 public:
  virtual void OnPointerClick(const PointerEventData& eventData) = 0;

 protected:
  ~IPointerClickHandler() = default;
};

// Calls every active and enabled click handler of the first object, from `target` up through its
// parents, that has one; returns the object that handled the click, or null.
engine::GameObject* ExecutePointerClick(engine::GameObject* target,
                                        const PointerEventData& eventData = {});

}  // namespace corvane::host::ui
