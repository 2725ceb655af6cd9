// A camera: looks along its transform's forward axis (+z) and maps world points to screen pixels
// ((0, 0) at the lower left, the whole screen as its viewport) and screen points to rays.
// Threading: main thread.
#pragma once

#include "host/engine/component.h"
#include "host/engine/math.h"

namespace corvane::host::engine {

struct Ray {
  Vector3 origin;
  Vector3 direction;  // unit length
};

class Camera : public ComponentOf<Camera> {
 public:
  bool orthographic = false;
  float orthographicSize = 5;  // half the view's height in world units
  float fieldOfView = 60;      // vertical, in degrees
  float nearClipPlane = 0.3f;

  // x, y in screen pixels; z the distance in front of the camera along its forward axis.
  Vector3 WorldToScreenPoint(Vector3 world) const;
  // The ray from the near plane through the screen point.
  Ray ScreenPointToRay(Vector2 screen) const;

 private:
  // The camera's space without scale: right, up, forward and its position.
  Matrix4x4 ViewToWorld() const;
};

}  // namespace corvane::host::engine
