// What a platform monitor offers the connectivity monitor: start (with the initial status),
// stop, and a status event raised from any thread; and the mapping of the engine's
// reachability onto a network type.
//
// StatusChangedEvent: handlers attach and detach on the main thread and run on the thread that
// raises the event, under the event's lock, so once Detach returns its handler is not running
// and never runs again: an owner can detach and then go away. A handler must not attach or
// detach on the event it runs from. Lock order: a platform monitor's own lock, then the event's,
// then whatever a handler takes.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "host/engine/application.h"
#include "host/event.h"
#include "network/monitor/network_status.h"

namespace corvane::network::monitor {

class StatusChangedEvent {
 public:
  using Handler = std::function<void(const NetworkStatus&)>;

  host::EventToken Attach(Handler handler);
  // False when the token was not attached.
  bool Detach(host::EventToken token);
  std::size_t Count() const;
  // Calls each handler in attach order; the status stays the caller's.
  void Invoke(const NetworkStatus& status) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<host::EventToken, Handler>> handlers_;
  host::EventToken last_token_ = 0;
};

class IPlatformMonitor {
 public:
  virtual ~IPlatformMonitor() = default;
  // Starts watching; the initial status, or none. Main thread.
  virtual std::optional<NetworkStatus> StartMonitoring() = 0;
  // Stops watching; no status is raised after it returns. Main thread.
  virtual void StopMonitoring() = 0;
  virtual StatusChangedEvent& OnStatusChanged() = 0;
};

// For the game's own clients; the library neither implements nor calls it.
class IClientCallback {
 public:
  virtual ~IClientCallback() = default;
  virtual void OnNetworkEvent(const NetworkEvent& evt) = 0;
};

// Not reachable: None; the carrier's data network: Cellular; a local area network: WiFi;
// anything else: Unknown.
NetworkType ReachabilityToType(host::engine::NetworkReachability reachability) noexcept;

}  // namespace corvane::network::monitor
