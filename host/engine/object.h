// Engine objects with liveness. A destroyed object reads as absent through `Ref<T>`: IsAlive()
// is false and get() is null, as the engine's own objects compare equal to null once destroyed.
// Destroy() takes effect at the end of the frame, DestroyImmediate() at once; either way the
// memory is released at the end of the frame, so code still running inside a destroyed object
// (its own Update, its routine) never touches freed memory.
// Threading: main thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace corvane::host::engine {

class Object;
class GameObject;
class Component;
class Transform;

namespace detail {
// Shared by an object and every Ref to it; `object` is cleared when the object is destroyed.
struct Life {
  Object* object;
};
class RefBase;
void Retarget(RefBase& ref, std::shared_ptr<Life> life) noexcept;
const std::shared_ptr<Life>& LifeOf(const RefBase& ref) noexcept;
void TrackRef(RefBase* ref) noexcept;
void UntrackRef(RefBase* ref) noexcept;
bool CloneInProgress() noexcept;

[[noreturn]] void ThrowDestroyed();

class RefBase {
 protected:
  RefBase() = default;
  explicit RefBase(std::shared_ptr<Life> life) noexcept : life_(std::move(life)) {}
  // Copies made while a template is being cloned are tracked, so refs into the template can be
  // pointed at the clone.
  RefBase(const RefBase& other) noexcept : life_(other.life_) { Track(); }
  RefBase(RefBase&& other) noexcept : life_(std::move(other.life_)) { Track(); }
  RefBase& operator=(const RefBase& other) noexcept {
    life_ = other.life_;
    Track();
    return *this;
  }
  RefBase& operator=(RefBase&& other) noexcept {
    life_ = std::move(other.life_);
    Track();
    return *this;
  }
  ~RefBase() {
    if (CloneInProgress()) UntrackRef(this);
  }
  Object* object() const noexcept { return life_ ? life_->object : nullptr; }

 private:
  friend void Retarget(RefBase& ref, std::shared_ptr<Life> life) noexcept;
  friend const std::shared_ptr<Life>& LifeOf(const RefBase& ref) noexcept;
  void Track() noexcept {
    if (CloneInProgress()) TrackRef(this);
  }
  std::shared_ptr<Life> life_;
};
}  // namespace detail

// A handle to an engine object that knows whether the object is still alive.
template <typename T>
class Ref : public detail::RefBase {
 public:
  Ref() = default;
  Ref(std::nullptr_t) noexcept {}
  Ref(T* object) noexcept;  // NOLINT: implicit, like the engine's references
  template <typename U>
  requires std::convertible_to<U*, T*> Ref(const Ref<U>& other)
  noexcept : RefBase(other) {}

  bool IsAlive() const noexcept { return object() != nullptr; }
  explicit operator bool() const noexcept { return IsAlive(); }
  T* get() const noexcept { return static_cast<T*>(object()); }
  // InvalidOperationException when the object is absent or destroyed.
  T* operator->() const;
  T& operator*() const { return *operator->(); }

  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.get() == b.get(); }
  friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return !a.IsAlive(); }
  friend bool operator==(const Ref& a, const T* b) noexcept { return a.get() == b; }
};

class Object {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  // A number unique to this object in the process.
  std::int64_t GetInstanceID() const noexcept { return instance_id_; }
  // Every object but a destroyed one (and the same through Ref).
  bool IsAlive() const noexcept { return life_->object != nullptr; }
  virtual const std::string& name() const = 0;

  // Marks the object (a game object with its children, or a component) for destruction at the
  // end of the frame. Null is ignored. The Transform of an object cannot be destroyed alone.
  static void Destroy(Object* object);
  static void DestroyImmediate(Object* object);
  // Keeps a root game object (or the object of a component) across scene loads.
  static void DontDestroyOnLoad(Object* object);
  // A copy of the template's tree (a template or a live object) under `parent` (local values
  // kept), or a root of the active scene. Components are copied with their copy constructors;
  // refs that point into the copied tree are pointed at the copy.
  static GameObject* Instantiate(const GameObject* original, Transform* parent = nullptr);
  // The same, returning the copy of `original` in the copied tree.
  template <typename T>
  requires std::derived_from<T, Component>
  static T* Instantiate(const T* original, Transform* parent = nullptr);
  static Component* InstantiateComponent(const Component* original, Transform* parent = nullptr);

 protected:
  Object();

 private:
  friend class GameObject;
  friend class Component;
  friend struct EngineAccess;
  template <typename>
  friend class Ref;

  std::shared_ptr<detail::Life> life_;
  std::int64_t instance_id_;
};

template <typename T>
Ref<T>::Ref(T* object) noexcept
    : RefBase(object ? static_cast<const Object*>(object)->life_ : nullptr) {}

template <typename T>
T* Ref<T>::operator->() const {
  if (T* p = get()) return p;
  detail::ThrowDestroyed();
}

}  // namespace corvane::host::engine
