#include "host/engine/transform.h"

#include <algorithm>

#include "host/engine/application.h"
#include "host/engine/world.h"
#include "host/errors.h"

namespace corvane::host::engine {

void Transform::SetParent(Transform* parent) {
  GameObject* go = gameObject();
  if (parent == hierarchy_.parent) return;
  if (parent) {
    if (!parent->IsAlive()) throw ArgumentException("The parent is destroyed.", "parent");
    if (parent->IsChildOf(this))
      throw ArgumentException("A transform cannot be put under itself or its children.", "parent");
    if (parent->gameObject()->IsTemplate() != go->IsTemplate())
      throw InvalidOperationException(
          "An object cannot move between a template and the scenes; instantiate it instead.");
  }
  const bool was = go->activeInHierarchy();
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
std::vector<Transform*>& Siblings(Transform& t) {
  if (Transform* parent = t.parent()) return EngineAccess::Children(*parent);
  return EngineAccess::SceneOf(*t.gameObject())->roots;
}
}  // namespace

int Transform::GetSiblingIndex() const {
  auto& siblings = Siblings(const_cast<Transform&>(*this));
  auto it = std::find(siblings.begin(), siblings.end(), this);
  return it == siblings.end() ? 0 : static_cast<int>(it - siblings.begin());
}

void Transform::SetSiblingIndex(int index) {
  auto& siblings = Siblings(*this);
  auto it = std::find(siblings.begin(), siblings.end(), this);
  if (it == siblings.end()) return;
  siblings.erase(it);
  index = std::clamp(index, 0, static_cast<int>(siblings.size()));
  siblings.insert(siblings.begin() + index, this);
}

void Transform::SetAsLastSibling() { SetSiblingIndex(static_cast<int>(Siblings(*this).size())); }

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
  return t == this ? nullptr : const_cast<Transform*>(t);
}

bool Transform::IsChildOf(const Transform* ancestor) const {
  if (!ancestor) return false;
  for (const Transform* t = this; t; t = t->hierarchy_.parent)
    if (t == ancestor) return true;
  return false;
}

// ---- RectTransform ----

Vector2 RectTransform::ParentSize() const {
  if (auto* parent_rect = dynamic_cast<const RectTransform*>(parent()))
    return parent_rect->rect().size();
  return {static_cast<float>(Screen::width()), static_cast<float>(Screen::height())};
}

Rect RectTransform::rect() const {
  const Vector2 parent = ParentSize();
  const float width = parent.x * (anchorMax.x - anchorMin.x) + sizeDelta.x;
  const float height = parent.y * (anchorMax.y - anchorMin.y) + sizeDelta.y;
  return {-pivot.x * width, -pivot.y * height, width, height};
}

Vector2 RectTransform::offsetMin() const {
  return anchoredPosition - Vector2::Scale(sizeDelta, pivot);
}

Vector2 RectTransform::offsetMax() const {
  return anchoredPosition + Vector2::Scale(sizeDelta, Vector2{1 - pivot.x, 1 - pivot.y});
}

void RectTransform::SetOffsetMin(Vector2 value) {
  const Vector2 offset = value - offsetMin();
  sizeDelta = sizeDelta - offset;
  anchoredPosition = anchoredPosition + Vector2::Scale(offset, Vector2{1 - pivot.x, 1 - pivot.y});
}

void RectTransform::SetOffsetMax(Vector2 value) {
  const Vector2 offset = value - offsetMax();
  sizeDelta = sizeDelta + offset;
  anchoredPosition = anchoredPosition + Vector2::Scale(offset, pivot);
}

void RectTransform::SetSizeWithCurrentAnchors(int axis, float size) {
  const Vector2 parent = ParentSize();
  if (axis == 0) {
    sizeDelta.x = size - parent.x * (anchorMax.x - anchorMin.x);
  } else {
    sizeDelta.y = size - parent.y * (anchorMax.y - anchorMin.y);
  }
}

}  // namespace corvane::host::engine
