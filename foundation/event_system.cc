/*
 * Keeps handlers in one list per record type and calls them in registration order. Registering
 * appends at once, while unregistering only queues the handler until Process takes it out.
 * Handlers may call back into the system during a dispatch, so Dispatch walks by index and counts
 * its nesting.
 */
#include "foundation/event_system.h"

#include <algorithm>
#include <exception>

#include "host/errors.h"
#include "host/log/log.h"

namespace corvane::foundation {

EventOwner::EventOwner(host::engine::Object* object) : kind_(Kind::Object), object_(object) {}

EventOwner::EventOwner(std::weak_ptr<const void> owner)
    : kind_(Kind::Shared), shared_(std::move(owner)) {}

void EventInfoMethodBase::LogHandlerError() { host::log::Exception(std::current_exception()); }

void EventSystem::RegisterEvent(std::shared_ptr<IEventInfoMethod> eventInfo) {
  if (!eventInfo) throw host::ArgumentNullException("eventInfo");
  // Null for an implementation not derived from EventInfoMethodBase: it is listed, but Dispatch
  // skips it.
  auto* handler = dynamic_cast<EventInfoMethodBase*>(eventInfo.get());
  // Read before the entry is built, since the braces move eventInfo away first.
  const std::int32_t scene_type = eventInfo->SceneType();
  all_events_[&eventInfo->Type()].push_back({std::move(eventInfo), handler, scene_type});
}

void EventSystem::UnRegisterEvent(std::shared_ptr<IEventInfoMethod> eventInfoMethod) {
  if (!eventInfoMethod) throw host::ArgumentNullException("eventInfoMethod");
  wait_remove_list_.push_back(std::move(eventInfoMethod));
}

bool EventSystem::Process(float /*dealtTime*/) {
  for (const auto& method : wait_remove_list_) {
    const auto found = all_events_.find(&method->Type());
    if (found == all_events_.end()) continue;
    auto& list = found->second;
    const auto entry =
        std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.method == method; });
    // A handler that was never registered, or is already removed, is passed over silently.
    if (entry == list.end()) continue;
    // A handler running now (Process called from inside a dispatch) stays alive until the
    // dispatch ends.
    if (dispatch_depth_ > 0) retired_.push_back(std::move(entry->method));
    list.erase(entry);
  }
  wait_remove_list_.clear();
  return true;
}

void EventSystem::Dispatch(const host::code::Type& type, void* evt, std::int32_t sceneType) {
  const auto found = all_events_.find(&type);
  if (found == all_events_.end()) return;
  // Lists are never erased, so the reference survives handlers that register other types. A
  // handler may call Process, which shrinks the list: hence the bound check on every step.
  std::vector<Entry>& list = found->second;
  const std::size_t count = list.size();
  // With a nested dispatch the inner one lowers the depth from 2 to 1 and leaves retired_ alone,
  // as the outer handler may still be running.
  struct Depth {
    EventSystem& system;
    explicit Depth(EventSystem& s) : system(s) { ++system.dispatch_depth_; }
    ~Depth() {
      if (--system.dispatch_depth_ == 0) system.retired_.clear();
    }
  } depth(*this);
  for (std::size_t i = 0; i < count && i < list.size(); ++i) {
    // Copied out of the entry, because a handler that registers another for this type can
    // reallocate the list during the call.
    EventInfoMethodBase* const handler = list[i].handler;
    if (handler == nullptr) continue;
    const std::int32_t scene = list[i].scene_type;
    if (scene != -1 && scene != sceneType) continue;
    try {
      handler->HandleEvent(evt);
    } catch (const std::exception& error) {
      host::log::Error(error.what());
    } catch (...) {
      host::log::Exception(std::current_exception());
    }
  }
}

}  // namespace corvane::foundation
