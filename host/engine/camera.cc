/*
 * Maps between world space and screen pixels with no stored projection matrix. ViewToWorld builds
 * a scale-free camera frame; WorldToScreenPoint goes through its inverse, ScreenPointToRay through
 * the frame itself. Both pass by normalized coordinates from -1 to 1 and read the screen size on
 * each call.
 */
#include "host/engine/camera.h"

#include <cmath>

#include "host/engine/application.h"
#include "host/engine/game_object.h"

namespace corvane::host::engine {

namespace {

Vector3 Normalized(Vector3 v) {
  const float length = std::sqrt(Vector3::Dot(v, v));
  // A zero vector comes back unchanged instead of being divided by zero.
  return length > 0 ? v * (1 / length) : v;
}

float Aspect() {
  return static_cast<float>(Screen::width()) / static_cast<float>(Screen::height());
}

// Dividing by 360 halves the angle and turns it into radians: 90 degrees gives tan(45 degrees) =
// 1.
float HalfHeightAt1(float field_of_view) {
  return std::tan(field_of_view * 3.14159265358979323846f / 360);
}

}  // namespace

Matrix4x4 Camera::ViewToWorld() const {
  const Matrix4x4 world = transform()->localToWorldMatrix();
  Matrix4x4 view;
  const Vector3 axes[3] = {Normalized(world.Column(0)), Normalized(world.Column(1)),
                           Normalized(world.Column(2))};
  for (int c = 0; c < 3; ++c) {
    view.m[0][c] = axes[c].x;
    view.m[1][c] = axes[c].y;
    view.m[2][c] = axes[c].z;
  }
  for (int r = 0; r < 3; ++r) view.m[r][3] = world.m[r][3];
  return view;
}

Vector3 Camera::WorldToScreenPoint(Vector3 world) const {
  Matrix4x4 to_view;
  // A zero scale leaves a zero axis, so there may be no inverse; the result is then (0, 0, 0).
  if (!ViewToWorld().TryInverse(to_view)) return {};
  const Vector3 p = to_view.MultiplyPoint(world);
  float nx, ny;
  if (orthographic) {
    nx = p.x / (orthographicSize * Aspect());
    ny = p.y / orthographicSize;
  } else {
    const float h = HalfHeightAt1(fieldOfView) * p.z;
    nx = p.x / (h * Aspect());
    ny = p.y / h;
  }
  return {(nx + 1) / 2 * static_cast<float>(Screen::width()),
          (ny + 1) / 2 * static_cast<float>(Screen::height()), p.z};
}

Ray Camera::ScreenPointToRay(Vector2 screen) const {
  const float nx = screen.x / static_cast<float>(Screen::width()) * 2 - 1;
  const float ny = screen.y / static_cast<float>(Screen::height()) * 2 - 1;
  const Matrix4x4 view = ViewToWorld();
  if (orthographic) {
    const Vector3 origin{nx * orthographicSize * Aspect(), ny * orthographicSize, nearClipPlane};
    return {view.MultiplyPoint(origin), Normalized(view.Column(2))};
  }
  const float h = HalfHeightAt1(fieldOfView);
  // With z at 1, scaling by nearClipPlane puts the origin on the near plane.
  const Vector3 through{nx * h * Aspect(), ny * h, 1};
  return {view.MultiplyPoint(through * nearClipPlane), Normalized(view.MultiplyVector(through))};
}

}  // namespace corvane::host::engine
