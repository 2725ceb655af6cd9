// Small value types of the scene: vectors, rectangles and affine matrices, in float like the
// engine's.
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
  // Exact comparison per component, with no tolerance: results that differ by rounding are
  // unequal, and a NaN component makes a vector unequal to itself.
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
  static constexpr float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  // Perpendicular to both inputs, and the order matters: (1,0,0) with (0,1,0) gives (0,0,1),
  // swapped it gives (0,0,-1).
  static constexpr Vector3 Cross(Vector3 a, Vector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  }
  friend constexpr bool operator==(Vector3, Vector3) = default;
};

// Four floats; rich-text margins read x left, y top, z right, w bottom.
struct Vector4 {
  float x = 0, y = 0, z = 0, w = 0;
  friend constexpr bool operator==(Vector4, Vector4) = default;
};

// x, y is the lower-left corner.
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  constexpr float xMin() const { return x; }
  constexpr float yMin() const { return y; }
  // Derived from the corner and the size, so a negative width puts xMax below xMin. For {10, 20,
  // 30, 40} xMax is 40 and yMax is 60.
  constexpr float xMax() const { return x + width; }
  constexpr float yMax() const { return y + height; }
  constexpr Vector2 position() const { return {x, y}; }
  constexpr Vector2 size() const { return {width, height}; }
  constexpr Vector2 center() const { return {x + width / 2, y + height / 2}; }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// An affine transformation: three rows of a 4x4 matrix whose last row is (0, 0, 0, 1).
struct Matrix4x4 {
  // Defaults to the identity; TRS relies on this when it skips the rotation.
  float m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

  static constexpr Matrix4x4 identity() { return {}; }
  // Translation, then rotation by Euler angles in degrees (z, then x, then y, as the engine
  // turns), then scale.
  static Matrix4x4 TRS(Vector3 position, Vector3 euler_degrees, Vector3 scale);

  // Treats p as having a fourth coordinate of 1, so the translation in column 3 is added.
  constexpr Vector3 MultiplyPoint(Vector3 p) const {
    return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
            m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
  }
  // Leaves column 3 out, so translation has no effect; meant for directions and offsets.
  constexpr Vector3 MultiplyVector(Vector3 v) const {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
            m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
  }
  // Columns 0 to 2 are where the x, y and z axes land, column 3 is the translation. `c` must be 0
  // to 3; it is not checked.
  constexpr Vector3 Column(int c) const { return {m[0][c], m[1][c], m[2][c]}; }
  // The product applies b first, then a. With a moving x by 5 and b scaling by 2, x = 1 becomes 2
  // and then 7.
  friend constexpr Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 r;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 4; ++j) {
        r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
      }
      // The unstored last row of b is (0, 0, 0, 1), so it adds a's translation to column 3 and
      // nothing to the others.
      r.m[i][3] += a.m[i][3];
    }
    return r;
  }
  // False (and `out` untouched) when the matrix collapses a dimension.
  bool TryInverse(Matrix4x4& out) const;
};

inline Matrix4x4 Matrix4x4::TRS(Vector3 t, Vector3 e, Vector3 s) {
  Matrix4x4 r;
  // With zero angles the rotation part stays the exact identity and the trigonometry is skipped.
  if (e.x != 0 || e.y != 0 || e.z != 0) {
    constexpr float kRad = 3.14159265358979323846f / 180;
    const float cx = std::cos(e.x * kRad), sx = std::sin(e.x * kRad);
    const float cy = std::cos(e.y * kRad), sy = std::sin(e.y * kRad);
    const float cz = std::cos(e.z * kRad), sz = std::sin(e.z * kRad);
    // Ry * Rx * Rz
    const float rot[3][3] = {{cy * cz + sy * sx * sz, -cy * sz + sy * sx * cz, sy * cx},
                             {cx * sz, cx * cz, -sx},
                             {-sy * cz + cy * sx * sz, sy * sz + cy * sx * cz, cy * cx}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.m[i][j] = rot[i][j];
  }
  const float scale[3] = {s.x, s.y, s.z};
  // Multiplies column j, not row j, so the scale acts along the object's own axes before the
  // rotation.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] *= scale[j];
  r.m[0][3] = t.x;
  r.m[1][3] = t.y;
  r.m[2][3] = t.z;
  return r;
}

// Inverts the 3x3 part as its transposed cofactors over the determinant, then derives the
// translation that undoes the original one.
inline bool Matrix4x4::TryInverse(Matrix4x4& out) const {
  const float a = m[0][0], b = m[0][1], c = m[0][2];
  const float d = m[1][0], e = m[1][1], f = m[1][2];
  const float g = m[2][0], h = m[2][1], i = m[2][2];
  // Cofactors of the first row; they give the determinant here and the first column of the inverse
  // below.
  const float c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
  const float det = a * c00 + b * c01 + c * c02;
  // The second test also rejects a NaN determinant and one so small that its reciprocal overflows
  // to infinity.
  if (det == 0 || !std::isfinite(1 / det)) return false;
  const float k = 1 / det;
  Matrix4x4 r;
  r.m[0][0] = c00 * k;
  r.m[0][1] = (c * h - b * i) * k;
  r.m[0][2] = (b * f - c * e) * k;
  r.m[1][0] = c01 * k;
  r.m[1][1] = (a * i - c * g) * k;
  r.m[1][2] = (c * d - a * f) * k;
  r.m[2][0] = c02 * k;
  r.m[2][1] = (b * g - a * h) * k;
  r.m[2][2] = (a * e - b * d) * k;
  // The inverse of p -> A*p + t is p -> A'*p - A'*t, with A' the inverse of A. For scale 2 and
  // translation (4,0,0), A' halves and the new translation is (-2,0,0): x = 1 maps to 6 and back
  // to 3 - 2 = 1.
  const Vector3 t = r.MultiplyVector({m[0][3], m[1][3], m[2][3]});
  r.m[0][3] = -t.x;
  r.m[1][3] = -t.y;
  r.m[2][3] = -t.z;
  // Written once everything has been read, so `out` may be this same matrix.
  out = r;
  return true;
}

}  // namespace corvane::host::engine
