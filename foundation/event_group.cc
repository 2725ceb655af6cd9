/*
 * Binds a pooled group to one event system and remembers each handler it registers there, so that
 * one Dispose queues them all for removal.
 */
#include "foundation/event_group.h"

#include "host/errors.h"

namespace corvane::foundation {

std::unique_ptr<EventGroup> EventGroup::CreateEventGroup(EventSystem& eventSystem, ObjectPool& pool,
                                                         EventOwner owner) {
  auto group = pool.Fetch<EventGroup>();
  group->event_system_ = &eventSystem;
  group->methods_ = Methods::Create(pool);
  group->owner_ = std::move(owner);
  return group;
}

void EventGroup::ThrowDisposed() {
  throw host::ObjectDisposedException(
      "Cannot access a disposed object.\nObject name: 'EventGroup'.");
}

EventSystem& EventGroup::System() const {
  if (event_system_ == nullptr) ThrowDisposed();
  return *event_system_;
}

void EventGroup::RegisterEvent(std::shared_ptr<IEventInfoMethod> eEvent) {
  // A disposed group's list belongs to the pool again.
  if (!methods_) ThrowDisposed();
  // Registered before it is remembered: a null handler raises here and never enters the list,
  // where it would make UnRegisterEvent raise halfway through Dispose.
  System().RegisterEvent(eEvent);
  methods_->push_back(std::move(eEvent));
}

void EventGroup::Dispose() {
  if (!methods_) return;
  for (const auto& method : *methods_) event_system_->UnRegisterEvent(method);
  methods_.reset();
}

}  // namespace corvane::foundation
