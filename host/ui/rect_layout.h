// Layout helpers over rectangle transforms.
// Threading: main thread.
#pragma once

#include "host/engine/transform.h"

namespace corvane::host::ui {

// Makes `rect` fill its parent: anchors (0, 0) to (1, 1), both offsets (0, 0), scale (1, 1, 1)
// and local position (0, 0, 0).
void StretchToParent(engine::RectTransform& rect);

}  // namespace corvane::host::ui
