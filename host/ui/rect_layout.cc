/*
 * Converts between screen pixels and the plane of a rectangle, and stretches a rectangle over its
 * parent. The local-point call builds on the world-point one: a ray from the screen is met with
 * the rectangle's plane, and the hit then goes through the inverse of the rectangle's transform.
 * The output points are written only on success.
 */
#include "host/ui/rect_layout.h"

#include <cmath>

namespace corvane::host::ui {

using engine::Vector2;
using engine::Vector3;

Vector2 RectTransformUtility::WorldToScreenPoint(const engine::Camera* camera, Vector3 world) {
  if (!camera) return {world.x, world.y};
  const Vector3 screen = camera->WorldToScreenPoint(world);
  return {screen.x, screen.y};
}

bool RectTransformUtility::ScreenPointToWorldPointInRectangle(const engine::RectTransform& rect,
                                                              Vector2 screen,
                                                              const engine::Camera* camera,
                                                              Vector3& world) {
  engine::Ray ray{{screen.x, screen.y, 0}, {0, 0, 1}};
  if (camera) ray = camera->ScreenPointToRay(screen);
  const engine::Matrix4x4 m = rect.localToWorldMatrix();
  // Zero when a scale of 0 collapses the x or y axis, which the check on the dot product then
  // refuses. Its length need not be 1, as it divides out of the distance.
  const Vector3 normal = Vector3::Cross(m.Column(0), m.Column(1));
  const float along = Vector3::Dot(ray.direction, normal);
  if (along == 0 || !std::isfinite(along)) return false;
  const Vector3 origin = m.MultiplyPoint({});
  // For a ray from z -10 along +z and a plane at z 5 facing it, this is 15.
  const float distance = Vector3::Dot(origin - ray.origin, normal) / along;
  // Without a camera every depth is on the screen; with one only what lies ahead of it.
  if (!std::isfinite(distance) || (camera && distance < 0)) return false;
  world = ray.origin + ray.direction * distance;
  return true;
}

bool RectTransformUtility::ScreenPointToLocalPointInRectangle(const engine::RectTransform& rect,
                                                              Vector2 screen,
                                                              const engine::Camera* camera,
                                                              Vector2& local) {
  Vector3 world;
  if (!ScreenPointToWorldPointInRectangle(rect, screen, camera, world)) return false;
  Vector3 point;
  if (!rect.TryInverseTransformPoint(world, point)) return false;
  local = {point.x, point.y};
  return true;
}

void StretchToParent(engine::RectTransform& rect) {
  rect.anchorMin = {0, 0};
  rect.anchorMax = {1, 1};
  // Both offsets zero, exactly, whatever the pivot.
  rect.anchoredPosition = {0, 0};
  // With the anchors on the parent's corners the size delta is the difference from the parent's
  // size, so 0 gives 800 by 600 in a parent of 800 by 600.
  rect.sizeDelta = {0, 0};
  rect.localScale = engine::Vector3::one();
  rect.localPosition = {};
}

}  // namespace corvane::host::ui
