// Game objects: named, tagged, active or not, arranged in a hierarchy through their Transform,
// carrying components. An object lives in a scene (the active one unless created under a parent)
// or is a template: a tree in no scene whose components get no callbacks, copied by Instantiate.
// Threading: main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/engine/component.h"
#include "host/engine/object.h"
#include "host/engine/scene.h"
#include "host/engine/transform.h"

namespace corvane::host::engine {

class GameObject final : public Object {
 public:
  ~GameObject() override;

  // A new active object under `parent` (in its scene, or its template), else a root of the
  // active scene. CreateUI gives it a RectTransform.
  static GameObject* Create(std::string name = "New Game Object", Transform* parent = nullptr);
  static GameObject* CreateUI(std::string name, Transform* parent = nullptr);
  // A new root template: in no scene, never found, its components get no callbacks.
  static GameObject* CreateTemplate(std::string name, bool ui = false);
  // The first object active in its hierarchy in the loaded scenes with this name; a name with
  // "/" is a path from an active object ("/" first: from a root). Null when none.
  static GameObject* Find(std::string_view name);

  const std::string& name() const override { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& tag() const noexcept { return tag_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  bool CompareTag(std::string_view tag) const noexcept { return tag_ == tag; }

  bool activeSelf() const noexcept { return active_self_; }
  // Active itself, all its parents active, and in a loaded scene.
  bool activeInHierarchy() const;
  void SetActive(bool active);
  bool IsTemplate() const;

  Transform* transform() const noexcept;
  // Null unless created as a UI object.
  RectTransform* rectTransform() const noexcept;
  // The scene the object is in; invalid for templates and destroyed objects.
  Scene scene() const;

  // Adds a component built from `args`; Awake and OnEnable run at once when the object is
  // active. A Transform cannot be added.
  template <typename T, typename... Args>
  requires std::derived_from<T, Component> T* AddComponent(Args&&... args) {
    static_assert(!std::is_base_of_v<Transform, T>, "every game object has its one Transform");
    auto component = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = component.get();
    Attach(std::move(component));
    return raw;
  }
  // Adds an already built component (the component registry builds them by name).
  Component* AddComponent(std::unique_ptr<Component> component);

  template <typename T>
  T* GetComponent() const {
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  template <typename T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
  }
  // This object first, then its descendants depth first; inactive ones only when asked.
  template <typename T>
  T* GetComponentInChildren(bool include_inactive = false) const {
    T* found = nullptr;
    VisitTree(include_inactive, [&](const GameObject& go) {
      found = go.GetComponent<T>();
      return found == nullptr;
    });
    return found;
  }
  // This object first, then its parents.
  template <typename T>
  T* GetComponentInParent(bool include_inactive = false) const;
  std::vector<Component*> GetAllComponents() const;

 private:
  friend struct EngineAccess;
  friend class Component;
  explicit GameObject(std::string name);
  void Attach(std::unique_ptr<Component> component);
  // Visits this object and its descendants depth first until `visit` returns false.
  template <typename F>
  bool VisitTree(bool include_inactive, F&& visit) const;

  std::string name_;
  std::string tag_ = "Untagged";
  bool active_self_ = true;
  bool destroying_ = false;
  bool destroy_marked_ = false;
  void* scene_ = nullptr;                               // the engine's scene record
  std::vector<std::unique_ptr<Component>> components_;  // the Transform first
};

// Finds the first component of type T on objects of the loaded scenes, roots in order, depth
// first; inactive objects only when asked.
namespace detail {
void VisitLoadedObjects(bool include_inactive, const std::function<bool(GameObject&)>& visit);
}
template <typename T>
T* FindObjectOfType(bool include_inactive = false) {
  T* found = nullptr;
  detail::VisitLoadedObjects(include_inactive, [&](GameObject& go) {
    found = go.GetComponent<T>();
    return found == nullptr;
  });
  return found;
}
template <typename T>
std::vector<T*> FindObjectsOfType(bool include_inactive = false) {
  std::vector<T*> out;
  detail::VisitLoadedObjects(include_inactive, [&](GameObject& go) {
    for (T* t : go.GetComponents<T>()) out.push_back(t);
    return true;
  });
  return out;
}

// ---- templates ----

template <typename F>
bool GameObject::VisitTree(bool include_inactive, F&& visit) const {
  if (!include_inactive && !activeInHierarchy()) return true;
  if (!visit(*this)) return false;
  const Transform* t = transform();
  for (int i = 0; i < t->childCount(); ++i)
    if (!t->GetChild(i)->gameObject()->VisitTree(include_inactive, visit)) return false;
  return true;
}

template <typename T>
T* GameObject::GetComponentInParent(bool include_inactive) const {
  for (const Transform* t = transform(); t; t = t->parent()) {
    const GameObject* go = t->gameObject();
    if (!include_inactive && !go->activeInHierarchy()) continue;
    if (T* found = go->GetComponent<T>()) return found;
  }
  return nullptr;
}

template <typename T>
T* Component::GetComponent() const {
  return game_object_->GetComponent<T>();
}
template <typename T>
std::vector<T*> Component::GetComponents() const {
  return game_object_->GetComponents<T>();
}
template <typename T>
T* Component::GetComponentInChildren(bool include_inactive) const {
  return game_object_->GetComponentInChildren<T>(include_inactive);
}
template <typename T>
T* Component::GetComponentInParent(bool include_inactive) const {
  return game_object_->GetComponentInParent<T>(include_inactive);
}

template <typename T>
requires std::derived_from<T, Component> T* Object::Instantiate(const T* original,
                                                                Transform* parent) {
  return static_cast<T*>(InstantiateComponent(original, parent));
}

}  // namespace corvane::host::engine
