// Layout helpers over rectangle transforms, and conversions between screen pixels and a rect's
// space. Without a camera (a screen-overlay canvas) world x and y are screen pixels.
// Threading: main thread.
#pragma once

#include "host/engine/camera.h"
#include "host/engine/transform.h"

namespace corvane::host::ui {

class RectTransformUtility {
 public:
  // Where a world point shows on the screen: through `camera`, or its own x and y without one.
  static engine::Vector2 WorldToScreenPoint(const engine::Camera* camera, engine::Vector3 world);
  // Where the ray through a screen point (from `camera`, or straight into the screen without
  // one) meets the plane of `rect`. False when the ray runs along the plane, meets it behind the
  // camera, or the rect is collapsed to a line.
  static bool ScreenPointToWorldPointInRectangle(const engine::RectTransform& rect,
                                                 engine::Vector2 screen,
                                                 const engine::Camera* camera,
                                                 engine::Vector3& world);
  // The same meeting point in the rect's own space (x, y).
  static bool ScreenPointToLocalPointInRectangle(const engine::RectTransform& rect,
                                                 engine::Vector2 screen,
                                                 const engine::Camera* camera,
                                                 engine::Vector2& local);
};

// Makes `rect` fill its parent: anchors (0, 0) to (1, 1), both offsets (0, 0), scale (1, 1, 1)
// and local position (0, 0, 0).
void StretchToParent(engine::RectTransform& rect);

}  // namespace corvane::host::ui
