// EventSystem: a typed event bus. An event is a value record dispatched by reference to the
// handlers registered for its type, so all of them share the one record (a change made by one is
// seen by those after it and by the sender) and dispatch allocates nothing. A handler may be
// limited to one scene type. Registration takes effect at once; unregistration waits for the next
// Process, which the system's owner calls, so a handler may unregister itself or others while an
// event is dispatched. A handler whose owner is gone is skipped from then on: it never runs on a
// destroyed object, also before its deferred removal.
// Threading: main thread; no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/code/reflection.h"
#include "host/engine/object.h"

namespace corvane::foundation {

template <class T>
using DEventProcessor = std::function<void(T&)>;

// The object a handler belongs to: an engine object (alive until destroyed) or a shared object
// (alive while someone owns it, and kept alive while its handler runs). None: always alive.
class EventOwner {
 public:
  EventOwner() = default;
  EventOwner(host::engine::Object* object);     // NOLINT(google-explicit-constructor)
  EventOwner(std::weak_ptr<const void> owner);  // NOLINT(google-explicit-constructor)
  template <class T>
  EventOwner(const std::shared_ptr<T>& owner)  // NOLINT(google-explicit-constructor)
      : EventOwner(std::weak_ptr<const void>(owner)) {}

  bool IsAlive() const noexcept {
    std::shared_ptr<const void> hold;
    return Hold(hold);
  }
  // Whether the owner is alive; a shared owner is then held in `hold`.
  bool Hold(std::shared_ptr<const void>& hold) const noexcept {
    switch (kind_) {
      case Kind::None:
        return true;
      case Kind::Object:
        return object_.IsAlive();
      case Kind::Shared:
        hold = shared_.lock();
        return hold != nullptr;
    }
    return false;
  }

 private:
  enum class Kind { None, Object, Shared };
  Kind kind_ = Kind::None;
  host::engine::Ref<host::engine::Object> object_;
  std::weak_ptr<const void> shared_;
};

class IEventInfoMethod {
 public:
  virtual ~IEventInfoMethod() = default;
  // -1: every scene.
  virtual std::int32_t SceneType() const = 0;
  // The event record's type.
  virtual const host::code::Type& Type() const = 0;
};

// What every handler the system can call shares: the record type, the scene type, the owner and
// the call that receives the record by address.
class EventInfoMethodBase : public IEventInfoMethod {
 public:
  std::int32_t SceneType() const override { return scene_type_; }
  const host::code::Type& Type() const override { return *type_; }
  const EventOwner& Owner() const noexcept { return owner_; }

  // Calls the handler with the record at `eventData` (an object of Type()) unless its owner is
  // gone. An error of the handler is written to the engine log and goes no further.
  void HandleEvent(void* eventData) {
    try {
      std::shared_ptr<const void> hold;
      if (owner_.Hold(hold)) Call(eventData);
    } catch (...) {
      LogHandlerError();
    }
  }

 protected:
  EventInfoMethodBase(const host::code::Type& type, std::int32_t sceneType, EventOwner owner)
      : scene_type_(sceneType), type_(&type), owner_(std::move(owner)) {}
  virtual void Call(void* eventData) = 0;

 private:
  static void LogHandlerError();

  std::int32_t scene_type_;
  const host::code::Type* type_;
  EventOwner owner_;
};

template <class T>
class EventInfoMethod final : public EventInfoMethodBase {
  static_assert(std::is_object_v<T> && !std::is_const_v<T>,
                "events are records handed by reference");

 public:
  explicit EventInfoMethod(DEventProcessor<T> eventProcessor, std::int32_t sceneType = -1,
                           EventOwner owner = {})
      : EventInfoMethodBase(host::code::TypeOf<T>(), sceneType, std::move(owner)),
        event_processor_(std::move(eventProcessor)) {}

  void HandleEvent(T& eventData) { EventInfoMethodBase::HandleEvent(&eventData); }

 private:
  void Call(void* eventData) override {
    if (event_processor_) event_processor_(*static_cast<T*>(eventData));
  }

  DEventProcessor<T> event_processor_;
};

class EventSystem {
 public:
  EventSystem() = default;
  EventSystem(const EventSystem&) = delete;
  EventSystem& operator=(const EventSystem&) = delete;

  // Appends the handler to the list of its Type(), at once. A handler registered twice is called
  // twice. Null raises ArgumentNullException.
  void RegisterEvent(std::shared_ptr<IEventInfoMethod> eventInfo);
  // Queues the handler for removal at the next Process. Null raises ArgumentNullException.
  void UnRegisterEvent(std::shared_ptr<IEventInfoMethod> eventInfoMethod);
  // Removes the first occurrence of each queued handler, in queue order; returns true. The time
  // is not used.
  bool Process(float dealtTime);

  // Calls the handlers of T registered when the dispatch begins, in registration order: those of
  // scene type -1 always, the others only when `sceneType` is theirs. Handlers registered during
  // the dispatch wait for the next one.
  template <class T>
  void DispatchEvent(T& evt, std::int32_t sceneType = -1) {
    Dispatch(host::code::TypeOf<T>(), &evt, sceneType);
  }

 private:
  struct Entry {
    std::shared_ptr<IEventInfoMethod> method;
    EventInfoMethodBase* handler;  // null when `method` cannot be called
    std::int32_t scene_type;
  };
  void Dispatch(const host::code::Type& type, void* evt, std::int32_t sceneType);

  std::unordered_map<const host::code::Type*, std::vector<Entry>> all_events_;
  std::vector<std::shared_ptr<IEventInfoMethod>> wait_remove_list_;
  // Handlers removed while a dispatch runs, released when the outermost one ends.
  std::vector<std::shared_ptr<IEventInfoMethod>> retired_;
  int dispatch_depth_ = 0;
};

}  // namespace corvane::foundation
