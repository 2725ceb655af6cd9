// EventGroup: the registrations of one owner on an EventSystem, removed together by one Dispose
// (deferred to the system's next Process, like every removal). Groups and their handler lists
// come from an ObjectPool; the list goes back to it at Dispose, the group does not. Handlers the
// group makes from callables belong to the group's owner.
// Threading: main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "foundation/event_system.h"
#include "foundation/object_pool.h"

namespace corvane::foundation {

class EventGroup {
 public:
  using Methods = DisposeList<std::shared_ptr<IEventInfoMethod>>;

  EventGroup() = default;
  EventGroup(const EventGroup&) = delete;
  EventGroup& operator=(const EventGroup&) = delete;

  // A group from `pool` on `eventSystem`; both must outlive it.
  static std::unique_ptr<EventGroup> CreateEventGroup(EventSystem& eventSystem, ObjectPool& pool,
                                                      EventOwner owner = {});

  // Registers the handler at once and remembers it. After Dispose raises
  // ObjectDisposedException.
  void RegisterEvent(std::shared_ptr<IEventInfoMethod> eEvent);
  // Registers a handler of every scene type made of `eventProcessor`, owned by the group's owner.
  template <class T>
  void RegisterEvent(DEventProcessor<T> eventProcessor) {
    RegisterEvent(std::make_shared<EventInfoMethod<T>>(std::move(eventProcessor), -1, owner_));
  }
  // Dispatches the record with scene type -1, which reaches only the handlers of scene type -1.
  template <class T>
  void DispatchMessage(T& t) {
    System().DispatchEvent(t, -1);
  }
  // Unregisters every remembered handler and gives the list back to the pool. A second call
  // does nothing.
  void Dispose();

 private:
  [[noreturn]] static void ThrowDisposed();
  // The system; ObjectDisposedException for a group not made by CreateEventGroup.
  EventSystem& System() const;

  Methods::Handle methods_;
  EventSystem* event_system_ = nullptr;
  EventOwner owner_;
};

}  // namespace corvane::foundation
