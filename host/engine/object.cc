/*
 * Creates, destroys and copies engine objects, and maintains the shared Life record through which
 * a Ref sees whether its object still exists. The static entry points check their arguments and
 * leave the work on the world to EngineAccess. Copying takes two passes: the tree is duplicated
 * while g_clone makes refs report themselves, then refs into the source tree are pointed at the
 * copies. After that the copies are handed to the world, placed and activated.
 */
#include "host/engine/object.h"

#include <unordered_map>
#include <unordered_set>

#include "host/engine/world.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "host/main_thread.h"

namespace corvane::host::engine {

namespace {

// Addresses of the refs copied or assigned during the clone. A ref that dies meanwhile removes
// itself, so no dangling address is left for the retargeting pass.
struct CloneContext {
  std::unordered_set<detail::RefBase*> refs;
};
// Non-null just while a tree is being copied, which is what CloneInProgress tests. Being per
// thread, it ignores refs copied elsewhere.
thread_local CloneContext* g_clone = nullptr;

std::int64_t NextInstanceId() {
  static std::int64_t next = 0;
  return ++next;
}

// Null gives null, since dynamic_cast of a null pointer yields null.
GameObject* OwnerObject(Object* object) {
  if (auto* go = dynamic_cast<GameObject*>(object)) return go;
  if (auto* c = dynamic_cast<Component*>(object)) return c->gameObject();
  return nullptr;
}

}  // namespace

namespace detail {

void ThrowDestroyed() {
  throw InvalidOperationException(
      "The object has been destroyed but you are still trying to access it.");
}

// Assigns life_ directly instead of through the tracking operators, so the set is not touched
// while Clone iterates over it.
void Retarget(RefBase& ref, std::shared_ptr<Life> life) noexcept { ref.life_ = std::move(life); }
const std::shared_ptr<Life>& LifeOf(const RefBase& ref) noexcept { return ref.life_; }
// Requires a clone in progress; RefBase tests that before calling. Repeated inserts of one ref are
// harmless in a set.
void TrackRef(RefBase* ref) noexcept { g_clone->refs.insert(ref); }
void UntrackRef(RefBase* ref) noexcept { g_clone->refs.erase(ref); }
bool CloneInProgress() noexcept { return g_clone != nullptr; }

}  // namespace detail

Object::Object()
    : life_(std::make_shared<detail::Life>(detail::Life{this})), instance_id_(NextInstanceId()) {
  CheckMainThread("creating an engine object");
}

Object::~Object() {
  CheckMainThread("freeing an engine object");
  // Refs may outlive the object, but they share the Life record, so they read null from here on.
  life_->object = nullptr;
}

void Object::Destroy(Object* object) {
  CheckMainThread("Object::Destroy");
  // Comes before the Transform check, so a destroyed Transform is ignored rather than reported.
  if (!object || !object->IsAlive()) return;
  if (dynamic_cast<Transform*>(object))
    throw InvalidOperationException(
        "Destroying the transform component is not allowed; destroy the game object instead.");
  EngineAccess::Mark(*object);
}

void Object::DestroyImmediate(Object* object) {
  CheckMainThread("Object::DestroyImmediate");
  if (!object || !object->IsAlive()) return;
  if (auto* go = dynamic_cast<GameObject*>(object)) {
    EngineAccess::DestroyNow(*go);
  } else if (auto* c = dynamic_cast<Component*>(object)) {
    if (dynamic_cast<Transform*>(c))
      throw InvalidOperationException(
          "Destroying the transform component is not allowed; destroy the game object instead.");
    EngineAccess::DestroyNow(*c);
  }
}

void Object::DontDestroyOnLoad(Object* object) {
  GameObject* go = OwnerObject(object);
  if (!go || !go->IsAlive() || go->IsTemplate()) return;
  if (go->transform()->parent()) {
    log::Warning(
        "DontDestroyOnLoad only works for root GameObjects or components on root GameObjects.");
    return;
  }
  World& w = W();
  // Already persistent, so a repeated call changes nothing.
  if (EngineAccess::SceneOf(*go) == w.persistent) return;
  EngineAccess::Detach(*go);
  EngineAccess::Place(*go, nullptr, w.persistent);
}

GameObject* Object::Instantiate(const GameObject* original, Transform* parent) {
  if (!original) throw ArgumentNullException("original");
  return EngineAccess::Clone(*original, parent, nullptr, nullptr);
}

// Copies the whole game object that owns `original`, children included, and picks out the matching
// component on the way.
Component* Object::InstantiateComponent(const Component* original, Transform* parent) {
  if (!original) throw ArgumentNullException("original");
  Component* copy = nullptr;
  EngineAccess::Clone(*original->gameObject(), parent, original, &copy);
  return copy;
}

GameObject* EngineAccess::Clone(const GameObject& original, Transform* parent,
                                const Component* wanted, Component** wanted_copy) {
  if (!original.IsAlive()) throw ArgumentException("The object to copy is destroyed.", "original");
  if (parent && !parent->IsAlive()) throw ArgumentException("The parent is destroyed.", "parent");
  // Keyed by Life because that is what a ref holds, so a ref can be looked up even without knowing
  // its type.
  std::unordered_map<const detail::Life*, Object*> copies;
  // Owns the copies until the world takes them, so an exception while copying frees the partial
  // tree.
  std::vector<std::unique_ptr<GameObject>> built;
  CloneContext context;
  {
    g_clone = &context;
    // Resets g_clone on a throw as well, before `context` and `built` are unwound; otherwise dying
    // refs would reach into a destroyed context.
    struct Restore {
      ~Restore() { g_clone = nullptr; }
    } restore;
    // Copies one object with its components, then its children, linking the hierarchy only.
    auto copy_tree = [&](auto& self, const GameObject& source) -> GameObject* {
      auto go = std::unique_ptr<GameObject>(new GameObject(source.name_));
      GameObject* raw = go.get();
      built.push_back(std::move(go));
      raw->tag_ = source.tag_;
      raw->active_self_ = source.active_self_;
      copies[source.life_.get()] = raw;
      for (const auto& c : source.components_) {
        // Component copy constructors run here, and the refs they copy are recorded in `context`.
        std::unique_ptr<Component> copy = c->Clone();
        copy->game_object_ = raw;
        copy->behaves_ = c->behaves_;
        copies[c->life_.get()] = copy.get();
        if (c.get() == wanted) *wanted_copy = copy.get();
        raw->components_.push_back(std::move(copy));
      }
      Transform* t = raw->transform();
      for (Transform* child : source.transform()->hierarchy_.children) {
        GameObject* child_copy = self(self, *child->gameObject());
        child_copy->transform()->hierarchy_.parent = t;
        t->hierarchy_.children.push_back(child_copy->transform());
      }
      return raw;
    };
    copy_tree(copy_tree, original);
    // Waits for the complete tree because a ref may point to an object copied later, such as a
    // child of its owner. Refs to objects outside the tree find no entry and keep their target.
    for (detail::RefBase* ref : context.refs) {
      const auto& life = detail::LifeOf(*ref);
      if (!life) continue;
      auto it = copies.find(life.get());
      if (it != copies.end()) detail::Retarget(*ref, it->second->life_);
    }
  }
  World& w = W();
  // Parents are built before children, so the root is first. It is fetched now because the loop
  // below empties the pointers in `built`.
  GameObject* root = built.front().get();
  SceneRecord* scene = parent ? SceneOf(*parent->gameObject()) : w.active;
  for (auto& go : built) {
    GameObject* raw = go.get();
    w.objects.emplace(raw, std::move(go));
    raw->scene_ = scene;
    if (scene != w.templates)
      for (auto& c : raw->components_) Register(*c);
  }
  // Only the root needs placing; its descendants were linked while copying.
  Place(*root, parent, scene);
  // Comes last so that whatever Activate runs sees a linked, retargeted and registered tree.
  if (root->activeInHierarchy()) Activate(*root);
  return root;
}

}  // namespace corvane::host::engine
