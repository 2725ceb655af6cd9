// Transforms: every game object has one, holding its place in the hierarchy (parent, children in
// sibling order) and its local placement. UI objects have a RectTransform, which adds the
// anchored layout (anchors, pivot, anchored position, size delta, offsets, rect). World
// placement composes the local ones from the root down; a UI root measures itself against the
// screen, so screen-overlay UI is placed in screen pixels ((0, 0) at the lower left).
// Threading: main thread.
#pragma once

#include <string_view>
#include <vector>

#include "host/engine/component.h"
#include "host/engine/math.h"

namespace corvane::host::engine {

class Transform : public ComponentOf<Transform> {
 public:
  Transform() = default;
  Transform(const Transform&) = default;  // placement only; the hierarchy is not copied

  Transform* parent() const noexcept { return hierarchy_.parent; }
  // Moves this object under `parent` (or to the roots of its scene), last among the siblings,
  // keeping its local values. ArgumentException when `parent` is this object or below it;
  // InvalidOperationException between a template and a live object.
  void SetParent(Transform* parent);
  Transform* root();
  int childCount() const noexcept { return static_cast<int>(hierarchy_.children.size()); }
  // ArgumentOutOfRangeException outside 0..childCount()-1.
  Transform* GetChild(int index) const;
  int GetSiblingIndex() const;
  // Clamped to the sibling range.
  void SetSiblingIndex(int index);
  void SetAsFirstSibling() { SetSiblingIndex(0); }
  void SetAsLastSibling();
  // The descendant at a relative path of names ("a/b/c"), inactive objects included; the first
  // match at each level wins. Null when absent or the path is empty.
  Transform* Find(std::string_view path) const;
  // True for this transform and for any descendant of `ancestor`.
  bool IsChildOf(const Transform* ancestor) const;

  // The position in the parent's space. For a RectTransform x and y follow from the anchored
  // layout in the parent's rect and only z comes from the field localPosition; for any other
  // transform it is the field.
  Vector3 GetLocalPosition() const;
  // For a RectTransform this moves anchoredPosition (x, y) and localPosition.z.
  void SetLocalPosition(Vector3 value);
  // Position in the world, and setting it (through the local position).
  Vector3 position() const;
  void SetPosition(Vector3 world);
  // From this transform's space to the world: the parents' placements, then this one's.
  Matrix4x4 localToWorldMatrix() const;
  Vector3 TransformPoint(Vector3 local) const { return localToWorldMatrix().MultiplyPoint(local); }
  // The world point in this transform's space; false (and `local` untouched) when the transform
  // collapses a dimension, as a zero scale does.
  bool TryInverseTransformPoint(Vector3 world, Vector3& local) const;

  Vector3 localPosition;
  Vector3 localEulerAngles;
  Vector3 localScale = Vector3::one();

 private:
  friend struct EngineAccess;
  // Copies of a transform start without a place.
  struct Hierarchy {
    Hierarchy() = default;
    Hierarchy(const Hierarchy&) {}
    Hierarchy& operator=(const Hierarchy&) { return *this; }
    Transform* parent = nullptr;
    std::vector<Transform*> children;
  };
  Hierarchy hierarchy_;
};

class RectTransform : public ComponentOf<RectTransform, Transform> {
 public:
  RectTransform() = default;
  RectTransform(const RectTransform&) = default;

  Vector2 anchorMin{0.5f, 0.5f};
  Vector2 anchorMax{0.5f, 0.5f};
  Vector2 pivot{0.5f, 0.5f};
  // Pivot position relative to the anchors' reference point.
  Vector2 anchoredPosition;
  // Size beyond the distance between the anchors.
  Vector2 sizeDelta{100, 100};

  // Lower-left corner relative to the lower-left anchor, and upper-right relative to the
  // upper-right anchor; setting one keeps the other.
  Vector2 offsetMin() const;
  Vector2 offsetMax() const;
  void SetOffsetMin(Vector2 value);
  void SetOffsetMax(Vector2 value);
  // The rectangle in local space around the pivot; its size comes from the parent's rect (a
  // RectTransform parent) or the screen (any other parent).
  Rect rect() const;
  // Sets the size along one axis (0 = horizontal, 1 = vertical) through sizeDelta.
  void SetSizeWithCurrentAnchors(int axis, float size);

  // Tells each RectTransformDimensionsListener whose object's rect changed size since it was
  // last looked at (objects inactive in their hierarchy wait until they are active). The player
  // loop runs it after the late update. A listener's own calls are not nested.
  static void SendDimensionNotices();

 private:
  Vector2 ParentSize() const;
};

// A component that also derives from this hears when the rect of its object changes size.
class RectTransformDimensionsListener {
 public:
  virtual void OnRectTransformDimensionsChange() = 0;

 protected:
  ~RectTransformDimensionsListener() = default;
};

}  // namespace corvane::host::engine

#include "host/engine/game_object.h"
