// EngineSingleton<T>: one engine component of T (which derives from EngineSingleton<T>) on an
// object kept across scene loads. Instance finds one in the loaded scenes or creates the object
// "[ " + T's short name + " ]" with it. A second T that wakes while one is live destroys its own
// object; the one that stays runs Init once, when it wakes. T overriding Awake calls this Awake
// first.
// Threading: main thread (creation still takes SynClock).
#pragma once

#include <mutex>
#include <string>

#include "host/code/reflection.h"
#include "host/engine/game_object.h"

namespace corvane::foundation {

template <class T>
class EngineSingleton : public host::engine::ComponentOf<T> {
 public:
  static T& Instance();

 protected:
  virtual void Init() {}
  // Keeps the object across scene loads, then stays as the instance (and runs Init) or, when
  // another one is live, destroys its own object.
  void Awake() override;

  static inline std::mutex SynClock;

 private:
  static inline host::engine::Ref<T> instance_;
};

template <class T>
T& EngineSingleton<T>::Instance() {
  if (T* instance = instance_.get()) return *instance;
  instance_ = host::engine::FindObjectOfType<T>();
  std::lock_guard lock(SynClock);
  if (!instance_) {
    auto* object =
        host::engine::GameObject::Create("[ " + std::string(host::code::TypeOf<T>().Name()) + " ]");
    instance_ = object->template AddComponent<T>();
  }
  return *instance_.get();
}

template <class T>
void EngineSingleton<T>::Awake() {
  host::engine::Object::DontDestroyOnLoad(this->gameObject());
  // A component found by Instance before it woke is recorded already: it stays.
  if (instance_ && instance_.get() != this) {
    host::engine::Object::Destroy(this->gameObject());
    return;
  }
  instance_ = static_cast<T*>(this);
  Init();
}

}  // namespace corvane::foundation
