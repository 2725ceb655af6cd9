// Components: the behaviour attached to a game object. Derive from `ComponentOf<T>` (so that
// Instantiate can copy it with T's copy constructor) and override the lifecycle hooks:
//
//   class Spinner : public ComponentOf<Spinner> {
//    protected:
//     void Start() override { StartCoroutine(Spin()).IsRunning(); }
//     tasks::Routine Spin() { for (;;) co_yield nullptr; }
//   };
//   auto* spinner = GameObject::Create("spinner")->AddComponent<Spinner>();
//
// Lifecycle: Awake then OnEnable when the component is added to an active object or its object
// first becomes active; Start before its first Update; Update and LateUpdate each frame while
// active and enabled, lower ExecutionOrder() first, then in order of creation; OnDisable when
// disabled or deactivated; OnDestroy when destroyed (after OnDisable). An error raised by a hook
// is logged and the engine goes on. Routines run on the component and stop when its object is
// deactivated or the component destroyed; its member-function tasks end (canceled) when it is
// destroyed. Threading: main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/engine/object.h"
#include "host/tasks/routine.h"
#include "host/tasks/task.h"

namespace corvane::host::engine {

class RectTransform;

class Component : public Object, public tasks::TaskOwner {
 public:
  ~Component() override;

  GameObject* gameObject() const noexcept { return game_object_; }
  Transform* transform() const;
  // The game object's name and tag.
  const std::string& name() const override;
  const std::string& tag() const;
  bool CompareTag(std::string_view tag) const;

  bool enabled() const noexcept { return enabled_; }
  void SetEnabled(bool enabled);
  // Enabled, on an object active in its hierarchy, and not destroyed.
  bool isActiveAndEnabled() const;

  template <typename T>
  T* GetComponent() const;
  template <typename T>
  std::vector<T*> GetComponents() const;
  template <typename T>
  T* GetComponentInChildren(bool include_inactive = false) const;
  template <typename T>
  T* GetComponentInParent(bool include_inactive = false) const;

  // Starts a routine on this component; an empty handle (and an error line) when the object is
  // inactive, and then `on_end` is never called. See RoutineHost::Start.
  tasks::RoutineHandle StartCoroutine(tasks::Routine routine, tasks::RoutineObserver on_end = {});
  tasks::RoutineHandle StartCoroutine(std::string name, tasks::Routine routine,
                                      tasks::RoutineObserver on_end = {});
  void StopCoroutine(const tasks::RoutineHandle& handle);
  void StopCoroutine(std::string_view name);
  void StopAllCoroutines();
  std::size_t RunningCoroutines() const { return routines_.RunningCount(); }

  // Lower runs earlier in Start, Update and LateUpdate; read once, when the component is added.
  virtual int ExecutionOrder() const { return 0; }

 protected:
  Component() = default;
  // Copies the settings (enabled), not the identity or state.
  Component(const Component& other) : Object(), tasks::TaskOwner(), enabled_(other.enabled_) {}

  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  // The copy Instantiate makes; NotSupportedException unless ComponentOf<T> provides it.
  virtual std::unique_ptr<Component> Clone() const;

 private:
  friend struct EngineAccess;
  friend class GameObject;
  GameObject* game_object_ = nullptr;
  tasks::RoutineHost routines_;
  std::uint64_t sequence_ = 0;
  int order_ = 0;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool enable_delivered_ = false;  // OnEnable called without OnDisable since
  bool destroying_ = false;
  bool behaves_ = true;  // false for transforms: no lifecycle
};

// Base of a component type T that Instantiate copies with T's copy constructor.
template <typename T, typename Base = Component>
class ComponentOf : public Base {
 protected:
  using Base::Base;
  std::unique_ptr<Component> Clone() const override {
    if constexpr (std::is_copy_constructible_v<T>) {
      return std::unique_ptr<Component>(new T(static_cast<const T&>(*this)));
    } else {
      return Base::Clone();
    }
  }
};

}  // namespace corvane::host::engine

// Component, Transform and GameObject need each other; including any one brings all three.
#include "host/engine/transform.h"
