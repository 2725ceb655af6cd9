// A canvas scaler: marks the root of a UI canvas and how it scales to the screen. Interfaces
// built in code find the first one in the loaded scenes and build under its object.
// Threading: main thread.
#pragma once

#include "host/engine/component.h"
#include "host/engine/math.h"

namespace corvane::host::ui {

class CanvasScaler : public engine::ComponentOf<CanvasScaler> {
 public:
  // The resolution the layout was made for.
  engine::Vector2 referenceResolution{800, 600};
  // 0 scales with the width, 1 with the height.
  float matchWidthOrHeight = 0;
};

}  // namespace corvane::host::ui
