/*
 * Keeps the one world of scenes and game objects and takes components through waking, starting,
 * updating and destruction. The object map owns the game objects, which own their components,
 * while hierarchy links are raw pointers. Hooks may change the world under a running pass, so
 * passes work on snapshots and check again before they go on. Destruction nulls an object's life
 * record and moves the object to the graveyard; FinishFrame frees it, so a hook can destroy its
 * own object and still return into valid memory.
 */
#include "host/engine/world.h"

#include <algorithm>
#include <exception>

#include "host/errors.h"
#include "host/log/log.h"

namespace corvane::host::engine {

namespace {

// Lifecycle hooks run guarded: a failure is logged and the engine goes on.
template <typename F>
void Guarded(F&& hook) {
  try {
    hook();
  } catch (...) {
    log::Exception(std::current_exception());
  }
}

// The tree in depth-first order, as refs: callbacks may destroy or move any of it.
void Collect(GameObject& go, std::vector<Ref<GameObject>>& out) {
  out.emplace_back(&go);
  for (Transform* child : EngineAccess::Children(*go.transform()))
    Collect(*child->gameObject(), out);
}

std::vector<Ref<Component>> ComponentsOf(const GameObject& go) {
  std::vector<Ref<Component>> out;
  for (Component* c : go.GetAllComponents()) out.emplace_back(c);
  return out;
}

// Takes the world as an argument because W() calls this while setting up, and calling W() from
// here would recurse. Records sit behind unique_ptr, so pointers to them survive growth of the
// list.
SceneRecord* AddScene(World& w, std::string name, int build_index, SceneRecord::Kind kind) {
  auto record = std::make_unique<SceneRecord>();
  record->handle = w.next_scene_handle++;
  record->name = std::move(name);
  record->build_index = build_index;
  record->kind = kind;
  record->loaded = kind != SceneRecord::Kind::Templates;
  w.scenes.push_back(std::move(record));
  return w.scenes.back().get();
}

}  // namespace

World& W() {
  // Never destroyed: objects stay valid whatever the order of static destruction.
  static World& world = *new World;
  // The active scene is filled in last, so null means the scenes are not built yet: on first use
  // and after ResetWorld. Handles keep counting across a reset, so an old one finds nothing
  // afterwards.
  if (!world.active) {
    world.templates = AddScene(world, "", -1, SceneRecord::Kind::Templates);
    world.persistent = AddScene(world, "DontDestroyOnLoad", -1, SceneRecord::Kind::Persistent);
    world.active = AddScene(world, "", -1, SceneRecord::Kind::Regular);
  }
  return world;
}

SceneRecord* NewScene(std::string name, int build_index, SceneRecord::Kind kind) {
  return AddScene(W(), std::move(name), build_index, kind);
}

SceneRecord* FindScene(int handle) {
  for (auto& s : W().scenes)
    if (s->handle == handle) return s.get();
  return nullptr;
}

void ResetWorld() {
  World& w = W();
  // No callbacks: objects simply cease to be.
  for (auto& [raw, go] : w.objects) {
    // The life records are nulled before anything is freed, so nothing that looks through them
    // reaches an object whose destructor is running.
    for (Component* c : go->GetAllComponents()) EngineAccess::LifeOf(*c)->object = nullptr;
    EngineAccess::LifeOf(*go)->object = nullptr;
  }
  auto objects = std::move(w.objects);
  w.objects.clear();
  objects.clear();
  w.graveyard.clear();
  w.behaviours.clear();
  w.marked.clear();
  w.scenes.clear();
  w.active = w.persistent = w.templates = nullptr;
  w.in_frame = w.loading_scene = false;
  W();
}

void EngineAccess::SetScene(GameObject& go, SceneRecord* scene) {
  go.scene_ = scene;
  for (Transform* child : Children(*go.transform())) SetScene(*child->gameObject(), scene);
}

GameObject* EngineAccess::NewObject(std::string name, Transform* parent, SceneRecord* scene,
                                    bool ui) {
  if (parent && !parent->IsAlive()) throw ArgumentException("The parent is destroyed.", "parent");
  World& w = W();
  auto owned = std::unique_ptr<GameObject>(new GameObject(std::move(name)));
  GameObject* go = owned.get();
  std::unique_ptr<Transform> t;
  if (ui) {
    t = std::make_unique<RectTransform>();
  } else {
    t = std::make_unique<Transform>();
  }
  t->game_object_ = go;
  // Keeps the transform out of the lifecycle: Register, Wake and Deactivate skip it, and
  // DestroyNow does not remove it on its own.
  t->behaves_ = false;
  go->components_.push_back(std::move(t));
  w.objects.emplace(go, std::move(owned));
  if (parent) scene = SceneOf(*parent->gameObject());
  go->scene_ = scene;
  Place(*go, parent, scene);
  return go;
}

// The object must be detached first, or it would stay in its old list as well. `scene` is ignored
// when there is a parent and must not be null otherwise.
void EngineAccess::Place(GameObject& go, Transform* parent, SceneRecord* scene) {
  Transform* t = go.transform();
  if (parent) {
    Parent(*t) = parent;
    Children(*parent).push_back(t);
    scene = SceneOf(*parent->gameObject());
  } else {
    Parent(*t) = nullptr;
    scene->roots.push_back(t);
  }
  SetScene(go, scene);
}

void EngineAccess::Detach(GameObject& go) {
  Transform* t = go.transform();
  std::vector<Transform*>* siblings = nullptr;
  if (Transform* parent = Parent(*t)) {
    siblings = &Children(*parent);
  } else if (SceneRecord* scene = SceneOf(go)) {
    siblings = &scene->roots;
  }
  if (siblings) std::erase(*siblings, t);
  Parent(*t) = nullptr;
}

void EngineAccess::Register(Component& c) {
  if (!c.behaves_) return;
  World& w = W();
  c.order_ = c.ExecutionOrder();
  c.sequence_ = w.next_sequence++;
  BehaviourEntry entry{c.order_, c.sequence_, c.life_};
  // Sorted by order, then by arrival: with entries (0, 3) and (10, 1) present, a new (0, 5) goes
  // between them.
  auto at =
      std::upper_bound(w.behaviours.begin(), w.behaviours.end(), entry,
                       [](const BehaviourEntry& a, const BehaviourEntry& b) {
                         return a.order != b.order ? a.order < b.order : a.sequence < b.sequence;
                       });
  w.behaviours.insert(at, std::move(entry));
  WatchRectDimensions(c);
}

void EngineAccess::Wake(Component& c) {
  Ref<Component> ref(&c);
  if (!c.behaves_ || c.destroying_) return;
  if (!c.awoken_) {
    c.awoken_ = true;
    Guarded([&c] { c.Awake(); });
  }
  // Awake may have destroyed, disabled or deactivated the component, so its state is checked
  // again, the ref first. A disabled component has had its Awake and gets OnEnable from a later
  // call.
  if (ref && c.enabled_ && !c.enable_delivered_ && !c.destroying_ &&
      c.game_object_->activeInHierarchy()) {
    c.enable_delivered_ = true;
    Guarded([&c] { c.OnEnable(); });
  }
}

void EngineAccess::Activate(GameObject& root) {
  std::vector<Ref<GameObject>> tree;
  Collect(root, tree);
  for (const auto& ref : tree) {
    GameObject* go = ref.get();
    if (!go || go->destroying_ || !go->activeInHierarchy()) continue;
    for (const auto& cref : ComponentsOf(*go))
      if (Component* c = cref.get(); c && ref.IsAlive() && go->activeInHierarchy()) Wake(*c);
  }
}

void EngineAccess::Mark(Object& object) {
  if (auto* go = dynamic_cast<GameObject*>(&object)) {
    if (go->destroy_marked_ || go->destroying_) return;
    go->destroy_marked_ = true;
  }
  W().marked.emplace_back(&object);
}

void EngineAccess::Deactivate(GameObject& root, bool destroying) {
  std::vector<Ref<GameObject>> tree;
  Collect(root, tree);
  for (const auto& ref : tree) {
    GameObject* go = ref.get();
    // Unless destroying, the caller must have switched the object off already: whatever still
    // counts as active is skipped.
    if (!go || (!destroying && go->activeInHierarchy())) continue;
    for (const auto& cref : ComponentsOf(*go)) {
      Component* c = cref.get();
      if (!c || !c->behaves_) continue;
      // OnDisable answers a delivered OnEnable. A component without one gets no call here, but its
      // routines still stop.
      if (c->enable_delivered_) {
        c->enable_delivered_ = false;
        Guarded([c] { c->OnDisable(); });
      }
      if ((c = cref.get())) c->routines_.StopAll();
    }
  }
}

void EngineAccess::DestroyNow(GameObject& root) {
  if (root.destroying_) return;
  std::vector<Ref<GameObject>> tree;
  Collect(root, tree);
  // The whole tree is flagged before the first hook runs, so a hook that destroys one of these
  // game objects returns at once from the nested call. Deactivate then covers the tree before the
  // OnDestroy pass begins.
  for (const auto& ref : tree) ref->destroying_ = true;
  Deactivate(root, true);
  for (const auto& ref : tree) {
    GameObject* go = ref.get();
    if (!go) continue;
    for (const auto& cref : ComponentsOf(*go)) {
      Component* c = cref.get();
      if (!c || !c->behaves_ || c->destroying_) continue;
      c->destroying_ = true;
      if (c->awoken_) Guarded([c] { c->OnDestroy(); });
    }
  }
  // Release children first, destroying (with callbacks) any that arrived during the callbacks.
  World& w = W();
  auto release = [&w](auto& self, GameObject& go) -> void {
    auto& children = Children(*go.transform());
    while (!children.empty()) {
      GameObject& child = *children.back()->gameObject();
      if (child.destroying_) {
        self(self, child);
      } else {
        DestroyNow(child);
      }
    }
    // Must come before scene_ is cleared, since a root finds the list it stands in through its
    // scene.
    Detach(go);
    for (auto& c : go.components_) {
      c->life_->object = nullptr;
      c->routines_.StopAll();
      c->DoomOwnedTasks();  // its memory lives until the end of the frame; its tasks must not
    }
    go.life_->object = nullptr;
    go.scene_ = nullptr;
    auto it = w.objects.find(&go);
    if (it != w.objects.end()) {
      w.graveyard.push_back(std::move(it->second));
      w.objects.erase(it);
    }
  };
  // A hook may have destroyed an ancestor, whose release then took this object along; the test
  // keeps it from being released twice.
  if (root.IsAlive() && w.objects.count(&root)) release(release, root);
}

void EngineAccess::DestroyNow(Component& c) {
  if (c.destroying_ || !c.behaves_) return;
  Ref<Component> ref(&c);
  if (c.enable_delivered_) {
    c.enable_delivered_ = false;
    Guarded([&c] { c.OnDisable(); });
  }
  // If OnDisable destroyed this component, the nested call has already run to its end, OnDestroy
  // included, and going on would repeat it.
  if (!ref) return;
  c.routines_.StopAll();
  c.destroying_ = true;
  if (c.awoken_) Guarded([&c] { c.OnDestroy(); });
  if (!ref) return;
  c.routines_.StopAll();
  c.life_->object = nullptr;
  c.DoomOwnedTasks();
  auto& list = c.game_object_->components_;
  auto it = std::find_if(list.begin(), list.end(), [&c](const auto& p) { return p.get() == &c; });
  if (it != list.end()) {
    W().graveyard.push_back(std::move(*it));
    list.erase(it);
  }
}

void EngineAccess::RunStart() {
  // A copy, since hooks may register components during the pass; those wait for the next one. A
  // component destroyed meanwhile is skipped: the entry keeps its life record alive, and that
  // record now holds null.
  const auto snapshot = W().behaviours;
  for (const auto& entry : snapshot) {
    auto* c = static_cast<Component*>(entry.life->object);
    if (!c || c->started_ || !c->isActiveAndEnabled()) continue;
    c->started_ = true;
    Guarded([c] { c->Start(); });
  }
}

void EngineAccess::RunUpdate(bool late) {
  const auto snapshot = W().behaviours;
  for (const auto& entry : snapshot) {
    auto* c = static_cast<Component*>(entry.life->object);
    // Update waits for Start, even for a component that woke up after this frame's RunStart.
    if (!c || !c->started_ || !c->isActiveAndEnabled()) continue;
    if (late) {
      Guarded([c] { c->LateUpdate(); });
    } else {
      Guarded([c] { c->Update(); });
    }
  }
}

void EngineAccess::FinishFrame() {
  World& w = W();
  // Freeing memory ends member tasks, whose awaiters may destroy more.
  for (;;) {
    while (!w.marked.empty()) {
      // Moved out first because hooks may mark more objects, which the next round takes. The
      // graveyard below is emptied the same way, and the outer loop ends once both lists are
      // empty.
      auto marked = std::move(w.marked);
      w.marked.clear();
      for (auto& ref : marked) Object::DestroyImmediate(ref.get());
    }
    if (w.graveyard.empty()) break;
    auto graveyard = std::move(w.graveyard);
    w.graveyard.clear();
    // Member tasks end while their objects are whole: a frame torn down from ~TaskOwner would
    // run its scope guards after the derived fields are gone.
    for (auto& dead : graveyard) {
      if (auto* go = dynamic_cast<GameObject*>(dead.get())) {
        for (Component* c : go->GetAllComponents()) c->CancelOwnedTasks();
      } else if (auto* c = dynamic_cast<Component*>(dead.get())) {
        c->CancelOwnedTasks();
      }
    }
    graveyard.clear();
  }
  // Entries of dead components can stay until here because the passes skip them; erasing keeps the
  // rest in order.
  std::erase_if(w.behaviours, [](const BehaviourEntry& e) { return e.life->object == nullptr; });
}

}  // namespace corvane::host::engine
