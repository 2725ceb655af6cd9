// EventInfoMethodFactory: event handlers made of callables, or of a method found by reflection
// (host/code) and marked with AutoEventInfoTriggerAttribute, bound to its object. A method is
// bound when it has the handler's own signature `void(Record&)`; failures to bind are logged
// with "[EventInfoFactory]" and give null.
// Threading: main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "foundation/event_system.h"
#include "host/code/reflection.h"

namespace corvane::foundation {

// Marks a handler method, with the scene type its handler is limited to (-1: every scene).
class AutoEventInfoTriggerAttribute {
 public:
  static constexpr bool AllowMultiple = false;

  explicit AutoEventInfoTriggerAttribute(std::int32_t sceneType = -1) : scene_type_(sceneType) {}
  std::int32_t SceneType() const noexcept { return scene_type_; }

 private:
  std::int32_t scene_type_;
};

class EventInfoMethodFactory {
 public:
  EventInfoMethodFactory() = delete;

  template <class T>
  static std::shared_ptr<EventInfoMethod<T>> CreateEventInfo(DEventProcessor<T> eventProcessor,
                                                             std::int32_t sceneType = -1,
                                                             EventOwner owner = {}) {
    return std::make_shared<EventInfoMethod<T>>(std::move(eventProcessor), sceneType,
                                                std::move(owner));
  }

  // A new, unregistered handler of the method's first parameter's record type that calls
  // `method` on `instance` (empty for a static method), limited to the attribute's scene type
  // and owned by `owner`. `instance` is borrowed: pass its owner so that the handler stops once
  // the instance is gone. Null (and an "[EventInfoFactory]" error line) for a by-reference-only
  // record or a method that cannot be bound; ArgumentException for a method without parameters
  // or a record type that is not a value type.
  static std::shared_ptr<IEventInfoMethod> CreateEventInfo(
      host::code::ObjectRef instance, const host::code::Method& method,
      const AutoEventInfoTriggerAttribute& autoEventInfoTriggerAttribute, EventOwner owner = {});
};

}  // namespace corvane::foundation
