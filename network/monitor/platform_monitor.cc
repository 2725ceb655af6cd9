/*
 * Keeps the handler list of a status event and maps engine reachability to a network type. One
 * mutex guards the list and the token counter, and Invoke holds it through every call, so a slow
 * handler delays attaching, detaching and other raisers.
 */
#include "network/monitor/platform_monitor.h"

#include <algorithm>

namespace corvane::network::monitor {

host::EventToken StatusChangedEvent::Attach(Handler handler) {
  std::lock_guard lock(mutex_);
  // Tokens count up from 1 and are not reused after a detach.
  const host::EventToken token = ++last_token_;
  handlers_.emplace_back(token, std::move(handler));
  return token;
}

bool StatusChangedEvent::Detach(host::EventToken token) {
  Handler removed;  // destroyed outside the lock: it may own anything
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(handlers_.begin(), handlers_.end(),
                           [token](const auto& h) { return h.first == token; });
    if (it == handlers_.end()) return false;
    // Moved out first, since erase would otherwise destroy the handler under the lock.
    removed = std::move(it->second);
    handlers_.erase(it);
  }
  return true;
}

std::size_t StatusChangedEvent::Count() const {
  std::lock_guard lock(mutex_);
  return handlers_.size();
}

void StatusChangedEvent::Invoke(const NetworkStatus& status) const {
  std::lock_guard lock(mutex_);
  // An exception from a handler skips the later ones.
  for (const auto& h : handlers_) h.second(status);
}

NetworkType ReachabilityToType(host::engine::NetworkReachability reachability) noexcept {
  using host::engine::NetworkReachability;
  switch (reachability) {
    case NetworkReachability::NotReachable:
      return NetworkType::None;
    case NetworkReachability::ReachableViaCarrierDataNetwork:
      return NetworkType::Cellular;
    case NetworkReachability::ReachableViaLocalAreaNetwork:
      // This mapping never yields Ethernet.
      return NetworkType::WiFi;
  }
  return NetworkType::Unknown;
}

}  // namespace corvane::network::monitor
