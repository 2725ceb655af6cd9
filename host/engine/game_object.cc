/*
 * Holds the non-template part of game objects and components: creation, lookup, activation and
 * attachment, with the lifecycle work handed to EngineAccess. An object counts as active only if
 * it and its ancestors are switched on and its root is in a loaded, non-template scene; SetActive,
 * Attach, SetEnabled and StartCoroutine all decide by that. Hooks run synchronously inside these
 * calls, so state is updated before a hook is reached.
 */
#include "host/engine/game_object.h"

#include <fmt/format.h>

#include "host/engine/world.h"
#include "host/errors.h"
#include "host/log/log.h"

namespace corvane::host::engine {

namespace detail {

void VisitLoadedObjects(bool include_inactive, const std::function<bool(GameObject&)>& visit) {
  auto walk = [&](auto& self, GameObject& go) -> bool {
    // Checking the object's own flag is enough, because the walk reaches a child only after its
    // ancestors passed; an inactive object hides its whole subtree.
    if (!include_inactive && !go.activeSelf()) return true;
    if (!visit(go)) return false;
    Transform* t = go.transform();
    for (int i = 0; i < t->childCount(); ++i)
      if (!self(self, *t->GetChild(i)->gameObject())) return false;
    return true;
  };
  World& w = W();
  for (auto& scene : w.scenes) {
    if (!scene->loaded || scene->kind == SceneRecord::Kind::Templates) continue;
    // A copy, so a visitor that adds or removes roots does not disturb this loop.
    const auto roots = scene->roots;
    for (Transform* root : roots)
      if (!walk(walk, *root->gameObject())) return;
  }
}

}  // namespace detail

// ---- GameObject ----

GameObject::GameObject(std::string name) : name_(std::move(name)) {}

// Component destructors may still ask for transform(), which reads the first entry, so the list is
// emptied from the back.
GameObject::~GameObject() {
  // Components go first, the transform last, while the object still stands.
  while (components_.size() > 1) components_.pop_back();
  components_.clear();
}

GameObject* GameObject::Create(std::string name, Transform* parent) {
  GameObject* go = EngineAccess::NewObject(std::move(name), parent, W().active, false);
  return go;
}

GameObject* GameObject::CreateUI(std::string name, Transform* parent) {
  return EngineAccess::NewObject(std::move(name), parent, W().active, true);
}

GameObject* GameObject::CreateTemplate(std::string name, bool ui) {
  return EngineAccess::NewObject(std::move(name), nullptr, W().templates, ui);
}

// Splits the name at its first slash: "UIRoot/Panel/Label" looks for an object called "UIRoot",
// then asks its transform for "Panel/Label". In the visitor, returning true means keep searching.
GameObject* GameObject::Find(std::string_view name) {
  if (name.empty()) return nullptr;
  GameObject* found = nullptr;
  const bool from_root = name.front() == '/';
  if (from_root) name.remove_prefix(1);
  const auto slash = name.find('/');
  const std::string_view first = name.substr(0, slash);
  const std::string_view rest = slash == std::string_view::npos ? "" : name.substr(slash + 1);
  detail::VisitLoadedObjects(false, [&](GameObject& go) {
    if (from_root && go.transform()->parent()) return true;
    if (go.name() != first) return true;
    GameObject* candidate = &go;
    if (!rest.empty()) {
      Transform* t = go.transform()->Find(rest);
      // The transform's lookup also returns inactive objects, so the target is checked here. When
      // the rest of the path fails, the search goes on to the next object with the same first
      // name.
      candidate = t && t->gameObject()->activeInHierarchy() ? t->gameObject() : nullptr;
    }
    found = candidate;
    return found == nullptr;
  });
  return found;
}

bool GameObject::activeInHierarchy() const {
  for (const GameObject* go = this; go;) {
    if (!go->active_self_) return false;
    const Transform* parent = go->transform()->parent();
    if (!parent) {
      // Only the root's scene is consulted, once the whole parent chain has proved active.
      const SceneRecord* scene = EngineAccess::SceneOf(*go);
      return scene && scene->loaded && scene->kind != SceneRecord::Kind::Templates;
    }
    go = parent->gameObject();
  }
  return false;
}

void GameObject::SetActive(bool active) {
  if (active_self_ == active) return;
  const bool was = activeInHierarchy();
  active_self_ = active;
  const bool now = activeInHierarchy();
  // Under an inactive parent both values are false: the flag is stored, but no hook is due until
  // the parent is activated.
  if (was == now || destroying_) return;
  if (now) {
    EngineAccess::Activate(*this);
  } else {
    EngineAccess::Deactivate(*this, false);
  }
}

bool GameObject::IsTemplate() const {
  const SceneRecord* scene = EngineAccess::SceneOf(*this);
  return scene && scene->kind == SceneRecord::Kind::Templates;
}

Transform* GameObject::transform() const noexcept {
  // The cast is unchecked and relies on the transform being first. Attach only appends, and both
  // AddComponent overloads refuse a further Transform.
  return static_cast<Transform*>(components_.front().get());
}

RectTransform* GameObject::rectTransform() const noexcept {
  return dynamic_cast<RectTransform*>(components_.front().get());
}

Scene GameObject::scene() const {
  const SceneRecord* scene = EngineAccess::SceneOf(*this);
  if (!scene || scene->kind == SceneRecord::Kind::Templates || !IsAlive()) return {};
  return EngineAccess::MakeScene(scene->handle);
}

Component* GameObject::AddComponent(std::unique_ptr<Component> component) {
  if (!component) throw ArgumentNullException("component");
  // The type is known only at run time here, so this check replaces the static assertion of the
  // template overload.
  if (dynamic_cast<Transform*>(component.get()))
    throw InvalidOperationException("A game object has exactly one Transform.");
  Component* raw = component.get();
  Attach(std::move(component));
  return raw;
}

void GameObject::Attach(std::unique_ptr<Component> component) {
  if (!IsAlive() || destroying_)
    throw InvalidOperationException("Cannot add a component to a destroyed game object.");
  Component& c = *component;
  // The owner must be set before Wake, since hooks reach the transform and name through it.
  c.game_object_ = this;
  components_.push_back(std::move(component));
  // Components of a template stop here: they are owned but not registered or woken.
  if (IsTemplate()) return;
  EngineAccess::Register(c);
  if (activeInHierarchy()) EngineAccess::Wake(c);
}

std::vector<Component*> GameObject::GetAllComponents() const {
  std::vector<Component*> out;
  out.reserve(components_.size());
  for (const auto& c : components_) out.push_back(c.get());
  return out;
}

// ---- Component ----

Component::~Component() = default;

Transform* Component::transform() const { return game_object_->transform(); }
const std::string& Component::name() const { return game_object_->name(); }
const std::string& Component::tag() const { return game_object_->tag(); }
bool Component::CompareTag(std::string_view tag) const { return game_object_->CompareTag(tag); }

bool Component::isActiveAndEnabled() const {
  return enabled_ && !destroying_ && IsAlive() && game_object_ && !game_object_->destroying_ &&
         game_object_->activeInHierarchy();
}

void Component::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // Before Awake, or while the object is inactive, only the flag changes.
  if (!behaves_ || destroying_ || !awoken_ || !game_object_->activeInHierarchy()) return;
  try {
    if (enabled && !enable_delivered_) {
      // Set before the call, so a SetEnabled(false) made inside OnEnable still finds it set and
      // delivers OnDisable. It also stays set if the hook throws.
      enable_delivered_ = true;
      OnEnable();
    } else if (!enabled && enable_delivered_) {
      enable_delivered_ = false;
      OnDisable();
    }
  } catch (...) {
    log::Exception(std::current_exception());
  }
}

std::unique_ptr<Component> Component::Clone() const {
  throw NotSupportedException(fmt::format(
      "The component on '{}' cannot be copied: derive it from ComponentOf<T>.", name()));
}

tasks::RoutineHandle Component::StartCoroutine(tasks::Routine routine,
                                               tasks::RoutineObserver on_end) {
  return StartCoroutine(std::string(), std::move(routine), std::move(on_end));
}

tasks::RoutineHandle Component::StartCoroutine(std::string name, tasks::Routine routine,
                                               tasks::RoutineObserver on_end) {
  // The component's enabled flag is not part of the test: a disabled component on an active object
  // can still start routines.
  if (!game_object_->activeInHierarchy() || destroying_ || !IsAlive()) {
    log::Error(
        fmt::format("Coroutine couldn't be started because the game object '{}' is inactive!",
                    game_object_->name()));
    return {};
  }
  return routines_.Start(std::move(routine), std::move(name), std::move(on_end));
}

void Component::StopCoroutine(const tasks::RoutineHandle& handle) { routines_.Stop(handle); }
void Component::StopCoroutine(std::string_view name) { routines_.Stop(name); }
void Component::StopAllCoroutines() { routines_.StopAll(); }

}  // namespace corvane::host::engine
