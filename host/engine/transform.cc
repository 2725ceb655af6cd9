/*
 * Transforms form a tree whose roots are listed in their scene, and the first half edits and
 * searches that tree. World placement is not cached: each query climbs to the root and combines a
 * rect and a matrix per level on the way back down. A RectTransform takes x and y from its
 * anchors, pivot and anchoredPosition, and only z from localPosition, so the position setters
 * convert a wanted place into a shift of anchoredPosition. Size notices work by comparing each
 * watched component's current size with the last one stored.
 */
#include "host/engine/transform.h"

#include <algorithm>
#include <exception>

#include "host/engine/application.h"
#include "host/engine/world.h"
#include "host/errors.h"
#include "host/log/log.h"

namespace corvane::host::engine {

// A null parent makes the object a root. Every check comes before Detach, so a refused move leaves
// the tree as it was.
void Transform::SetParent(Transform* parent) {
  GameObject* go = gameObject();
  if (parent == hierarchy_.parent) return;
  if (parent) {
    if (!parent->IsAlive()) throw ArgumentException("The parent is destroyed.", "parent");
    // IsChildOf counts the transform itself, so this also refuses a parent equal to this. A cycle
    // would make every walk up the parents endless.
    if (parent->IsChildOf(this))
      throw ArgumentException("A transform cannot be put under itself or its children.", "parent");
    if (parent->gameObject()->IsTemplate() != go->IsTemplate())
      throw InvalidOperationException(
          "An object cannot move between a template and the scenes; instantiate it instead.");
  }
  // Whether an object is active depends on its parents too, so it is compared before and after the
  // move. An active object put under an inactive parent goes from true to false and is
  // deactivated; with no change, neither call is made.
  const bool was = go->activeInHierarchy();
  // Read before Detach, while the object is still in its old place.
  SceneRecord* scene = EngineAccess::SceneOf(*go);
  EngineAccess::Detach(*go);
  EngineAccess::Place(*go, parent, scene);
  const bool now = go->activeInHierarchy();
  if (was == now) return;
  if (now) {
    EngineAccess::Activate(*go);
  } else {
    EngineAccess::Deactivate(*go, false);
  }
}

Transform* Transform::root() {
  Transform* t = this;
  while (t->hierarchy_.parent) t = t->hierarchy_.parent;
  return t;
}

Transform* Transform::GetChild(int index) const {
  if (index < 0 || index >= childCount())
    throw ArgumentOutOfRangeException("index", "Transform child out of bounds.");
  return hierarchy_.children[static_cast<std::size_t>(index)];
}

namespace {
// Returns the live list, the parent's children or the scene's roots, so that SetSiblingIndex can
// reorder it in place.
std::vector<Transform*>& Siblings(Transform& t) {
  if (Transform* parent = t.parent()) return EngineAccess::Children(*parent);
  return EngineAccess::SceneOf(*t.gameObject())->roots;
}
}  // namespace

// A transform missing from its list reports 0, the same as the first sibling.
int Transform::GetSiblingIndex() const {
  auto& siblings = Siblings(const_cast<Transform&>(*this));
  auto it = std::find(siblings.begin(), siblings.end(), this);
  return it == siblings.end() ? 0 : static_cast<int>(it - siblings.begin());
}

void Transform::SetSiblingIndex(int index) {
  auto& siblings = Siblings(*this);
  auto it = std::find(siblings.begin(), siblings.end(), this);
  if (it == siblings.end()) return;
  // Removed before clamping, so the index counts positions among the others. Moving A to 2 in A,
  // B, C leaves B, C, then inserts at the end to give B, C, A. An index out of range lands at the
  // nearer end.
  siblings.erase(it);
  index = std::clamp(index, 0, static_cast<int>(siblings.size()));
  siblings.insert(siblings.begin() + index, this);
}

// The full count is one too high once this transform is taken out; the clamp brings it back to the
// end.
void Transform::SetAsLastSibling() { SetSiblingIndex(static_cast<int>(Siblings(*this).size())); }

// Each path part picks the first direct child of that name and never goes back. If two children
// are called "a" and only the second has a "b", "a/b" finds nothing.
Transform* Transform::Find(std::string_view path) const {
  if (path.empty()) return nullptr;
  const Transform* t = this;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (name.empty()) continue;  // "a//b" and a trailing "/" as the engine reads them
    const Transform* next = nullptr;
    for (const Transform* child : t->hierarchy_.children) {
      if (child->gameObject()->name() == name) {
        next = child;
        break;
      }
    }
    if (!next) return nullptr;
    t = next;
  }
  // A path made only of slashes never leaves this transform and counts as not found.
  return t == this ? nullptr : const_cast<Transform*>(t);
}

bool Transform::IsChildOf(const Transform* ancestor) const {
  if (!ancestor) return false;
  for (const Transform* t = this; t; t = t->hierarchy_.parent)
    if (t == ancestor) return true;
  return false;
}

// ---- world placement ----

namespace {

// What a child needs of its parent: the parent's rect, against which a RectTransform child lays
// itself out (the screen for a root or a plain parent), and the parent's world matrix.
struct Frame {
  Rect rect;
  Matrix4x4 world;
};

Rect ScreenRect() {
  return {0, 0, static_cast<float>(Screen::width()), static_cast<float>(Screen::height())};
}

// The rect is relative to the pivot. With a parent 800 wide, anchors 0.25 and 0.75, sizeDelta 20
// and pivot 0.5, the width is 800 * 0.5 + 20 = 420 and x is -210. RectTransform::rect() uses the
// same formula, so the two must change together.
Rect LayoutRect(const RectTransform& r, Rect parent) {
  const float width = parent.width * (r.anchorMax.x - r.anchorMin.x) + r.sizeDelta.x;
  const float height = parent.height * (r.anchorMax.y - r.anchorMin.y) + r.sizeDelta.y;
  return {-r.pivot.x * width, -r.pivot.y * height, width, height};
}

Vector3 LocalPositionIn(const Transform& t, Rect parent) {
  const auto* r = dynamic_cast<const RectTransform*>(&t);
  if (!r) return t.localPosition;
  // The anchors' reference point: where the pivot sits when anchoredPosition is zero.
  const float ax = r->anchorMin.x + (r->anchorMax.x - r->anchorMin.x) * r->pivot.x;
  // For x, a parent rect starting at -400 and 800 wide, with anchors 0.25 and 0.75 and pivot 0.5,
  // gives a factor of 0.5, so the reference point is -400 + 400 = 0, the parent's pivot.
  // anchoredPosition is added to that.
  const float ay = r->anchorMin.y + (r->anchorMax.y - r->anchorMin.y) * r->pivot.y;
  return {parent.x + parent.width * ax + r->anchoredPosition.x,
          parent.y + parent.height * ay + r->anchoredPosition.y, t.localPosition.z};
}

// The frame a transform gives its children; recursion is as deep as the hierarchy, as in rect().
Frame FrameOf(const Transform& t);

// Ends the recursion: a root is laid out in the screen rect, which starts at 0, 0, under an
// identity matrix.
Frame ParentFrame(const Transform& t) {
  if (const Transform* parent = t.parent()) return FrameOf(*parent);
  return {ScreenRect(), Matrix4x4::identity()};
}

Frame FrameOf(const Transform& t) {
  const Frame parent = ParentFrame(t);
  Frame own;
  // The parent's matrix is on the left, so a point passes through the local transform first and
  // then through the parents.
  own.world = parent.world *
              Matrix4x4::TRS(LocalPositionIn(t, parent.rect), t.localEulerAngles, t.localScale);
  const auto* r = dynamic_cast<const RectTransform*>(&t);
  // A plain transform hands on the screen rect, so a RectTransform below it is laid out against
  // the screen, as in ParentSize().
  own.rect = r ? LayoutRect(*r, parent.rect) : ScreenRect();
  return own;
}

}  // namespace

Vector3 Transform::GetLocalPosition() const {
  return LocalPositionIn(*this, ParentFrame(*this).rect);
}

void Transform::SetLocalPosition(Vector3 value) {
  auto* r = dynamic_cast<RectTransform*>(this);
  if (!r) {
    localPosition = value;
    return;
  }
  // The anchor part does not depend on anchoredPosition, so shifting that by the difference moves
  // the result by the same amount. At x 110 with anchoredPosition 10, asking for 150 gives 10 + 40
  // = 50.
  const Vector3 now = LocalPositionIn(*this, ParentFrame(*this).rect);
  r->anchoredPosition = r->anchoredPosition + Vector2{value.x - now.x, value.y - now.y};
  localPosition.z = value.z;
}

Vector3 Transform::position() const { return FrameOf(*this).world.MultiplyPoint({}); }

void Transform::SetPosition(Vector3 world) {
  // Only the parent's frame is needed, because a transform's own rotation and scale do not move
  // its own origin.
  const Frame parent = ParentFrame(*this);
  Matrix4x4 inverse;
  if (!parent.world.TryInverse(inverse)) return;  // a collapsed parent has no place to offer
  const Vector3 local = inverse.MultiplyPoint(world);
  auto* r = dynamic_cast<RectTransform*>(this);
  if (!r) {
    localPosition = local;
    return;
  }
  const Vector3 now = LocalPositionIn(*this, parent.rect);
  r->anchoredPosition = r->anchoredPosition + Vector2{local.x - now.x, local.y - now.y};
  localPosition.z = local.z;
}

Matrix4x4 Transform::localToWorldMatrix() const { return FrameOf(*this).world; }

// Returns false and leaves the output untouched when the matrix has no inverse, for example with a
// scale of zero on one axis.
bool Transform::TryInverseTransformPoint(Vector3 world, Vector3& local) const {
  Matrix4x4 inverse;
  if (!FrameOf(*this).world.TryInverse(inverse)) return false;
  local = inverse.MultiplyPoint(world);
  return true;
}

// ---- dimension notices ----

namespace {

// The listener is the component itself under another type, stored to save a cast. It may be used
// only after the component is found alive.
struct DimensionWatch {
  Ref<Component> component;
  RectTransformDimensionsListener* listener;
  Vector2 size;
};

std::vector<DimensionWatch>& Watches() {
  static std::vector<DimensionWatch>& watches = *new std::vector<DimensionWatch>;
  return watches;
}

// Without a RectTransform the size counts as zero.
Vector2 SizeOf(const Component& c) {
  const RectTransform* r = c.gameObject()->rectTransform();
  return r ? r->rect().size() : Vector2{};
}

}  // namespace

// The current size is stored as the starting point, so adding a watch sends no notice by itself. A
// component that is not a listener is ignored.
void WatchRectDimensions(Component& c) {
  auto* listener = dynamic_cast<RectTransformDimensionsListener*>(&c);
  if (!listener) return;
  auto& watches = Watches();
  std::erase_if(watches, [](const DimensionWatch& w) { return !w.component.IsAlive(); });
  watches.push_back({Ref<Component>(&c), listener, SizeOf(c)});
}

void RectTransform::SendDimensionNotices() {
  // A listener that calls this again returns at once, which prevents endless nesting. The guard
  // below resets the flag on the way out.
  static bool sending = false;
  if (sending) return;
  sending = true;
  struct Leave {
    ~Leave() { sending = false; }
  } leave;
  auto& watches = Watches();
  std::erase_if(watches, [](const DimensionWatch& w) { return !w.component.IsAlive(); });
  // Listeners may add watches (reallocating) or destroy objects: index afresh every time.
  const std::size_t count = watches.size();
  // The count bounds the pass even if listeners keep adding watches. The second test is needed
  // because WatchRectDimensions drops dead entries and can shorten the list meanwhile.
  for (std::size_t i = 0; i < count && i < watches.size(); ++i) {
    Component* c = watches[i].component.get();
    // The stored size stays old while the object is inactive, so a change made in that time is
    // reported by the first pass after it becomes active.
    if (!c || !c->gameObject()->activeInHierarchy()) continue;
    const Vector2 size = SizeOf(*c);
    if (size == watches[i].size) continue;
    // Stored before the call, so a listener that throws is not told of the same size again.
    watches[i].size = size;
    RectTransformDimensionsListener* listener = watches[i].listener;
    try {
      listener->OnRectTransformDimensionsChange();
    } catch (...) {
      log::Exception(std::current_exception());
    }
  }
}

// ---- RectTransform ----

Vector2 RectTransform::ParentSize() const {
  if (auto* parent_rect = dynamic_cast<const RectTransform*>(parent()))
    return parent_rect->rect().size();
  return {static_cast<float>(Screen::width()), static_cast<float>(Screen::height())};
}

// Stretched anchors make sizeDelta a margin: with a parent 800 wide, anchors 0 and 1 and sizeDelta
// -20, the width is 780.
Rect RectTransform::rect() const {
  const Vector2 parent = ParentSize();
  const float width = parent.x * (anchorMax.x - anchorMin.x) + sizeDelta.x;
  const float height = parent.y * (anchorMax.y - anchorMin.y) + sizeDelta.y;
  return {-pivot.x * width, -pivot.y * height, width, height};
}

// With anchoredPosition 10, sizeDelta 100 and pivot 0.5 on one axis, offsetMin is 10 - 50 = -40
// and offsetMax is 10 + 50 = 60.
Vector2 RectTransform::offsetMin() const {
  return anchoredPosition - Vector2::Scale(sizeDelta, pivot);
}

Vector2 RectTransform::offsetMax() const {
  return anchoredPosition + Vector2::Scale(sizeDelta, Vector2{1 - pivot.x, 1 - pivot.y});
}

// Moves the lower edge and keeps the upper one. Going from -40 to -60 in that example makes the
// size 120 and the position 10 - 20 * 0.5 = 0, so offsetMax is still 60.
void RectTransform::SetOffsetMin(Vector2 value) {
  const Vector2 offset = value - offsetMin();
  sizeDelta = sizeDelta - offset;
  anchoredPosition = anchoredPosition + Vector2::Scale(offset, Vector2{1 - pivot.x, 1 - pivot.y});
}

// The mirror case: going from 60 to 80 makes the size 120 and the position 20, so offsetMin stays
// at -40.
void RectTransform::SetOffsetMax(Vector2 value) {
  const Vector2 offset = value - offsetMax();
  sizeDelta = sizeDelta + offset;
  anchoredPosition = anchoredPosition + Vector2::Scale(offset, pivot);
}

// Solves the formula in rect() for sizeDelta: with a parent 800 wide and anchors 0 and 1, a width
// of 300 needs -500. The position is not changed, so the rect grows around its pivot. Axis 0 is x,
// and any other value is y.
void RectTransform::SetSizeWithCurrentAnchors(int axis, float size) {
  const Vector2 parent = ParentSize();
  if (axis == 0) {
    sizeDelta.x = size - parent.x * (anchorMax.x - anchorMin.x);
  } else {
    sizeDelta.y = size - parent.y * (anchorMax.y - anchorMin.y);
  }
}

}  // namespace corvane::host::engine
