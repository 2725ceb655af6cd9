// Small value types of the scene: vectors and rectangles, in float like the engine's.
#pragma once

#include <cmath>

namespace corvane::host::engine {

struct Vector2 {
  float x = 0, y = 0;
  friend constexpr Vector2 operator+(Vector2 a, Vector2 b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Vector2 operator-(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Vector2 operator*(Vector2 a, float k) { return {a.x * k, a.y * k}; }
  // Component-wise product.
  static constexpr Vector2 Scale(Vector2 a, Vector2 b) { return {a.x * b.x, a.y * b.y}; }
  friend constexpr bool operator==(Vector2, Vector2) = default;
};

struct Vector3 {
  float x = 0, y = 0, z = 0;
  friend constexpr Vector3 operator+(Vector3 a, Vector3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
  }
  friend constexpr Vector3 operator-(Vector3 a, Vector3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
  }
  friend constexpr Vector3 operator*(Vector3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
  static constexpr Vector3 Scale(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
  static constexpr Vector3 one() { return {1, 1, 1}; }
  friend constexpr bool operator==(Vector3, Vector3) = default;
};

// x, y is the lower-left corner.
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  constexpr float xMin() const { return x; }
  constexpr float yMin() const { return y; }
  constexpr float xMax() const { return x + width; }
  constexpr float yMax() const { return y + height; }
  constexpr Vector2 position() const { return {x, y}; }
  constexpr Vector2 size() const { return {width, height}; }
  constexpr Vector2 center() const { return {x + width / 2, y + height / 2}; }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace corvane::host::engine
