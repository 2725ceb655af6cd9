// The connectivity monitor: platform monitors report raw status changes from any thread; the
// monitor keeps the latest, and once per frame (the bridge's update) decides whether it is a
// switch, a fluctuation or nothing, and publishes events to its clients.
//
// Throttle: a change of type within ThrottleSeconds of the last switch is not applied; within
// FluctuationThresholdSeconds of it, it publishes a Fluctuation carrying the status still in
// force. A throttled change that still differs from the applied type when the throttle window
// ends is applied then, as a switch, so the monitor never stays on a type the device has left.
// Every switch to a type other than None is followed by a Recovered event.
//
// Nothing is allocated per change: the events and statuses are reused objects, so a client
// reads them during its call.
//
// Threading: NotifyStatus (and the platform monitors' reports) from any thread: the status is
// copied under a lock. Everything else on the main thread, clients included.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "host/event.h"
#include "network/monitor/network_status.h"
#include "network/monitor/platform_monitor.h"

namespace corvane::network::monitor {

using NetworkEventCallback = std::function<void(const NetworkEvent&)>;
// A client is known by its identity: keep the pointer to unregister it.
using ClientCallback = std::shared_ptr<const NetworkEventCallback>;
inline ClientCallback MakeClient(NetworkEventCallback callback) {
  return std::make_shared<const NetworkEventCallback>(std::move(callback));
}

class NetworkMonitor : public std::enable_shared_from_this<NetworkMonitor> {
 public:
  // The instance, made at first use: bound to the bridge, listening to its status texts, with
  // the default monitors registered. When even the fallback fails to start, the error reaches
  // the caller and no instance is left.
  static std::shared_ptr<NetworkMonitor> Instance();
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  // The applied status, updated in place.
  const NetworkStatus& CurrentStatus() const noexcept { return current_status_; }
  const NetworkMonitorOptions& Options() const noexcept { return options_; }
  // Keeps a clamped copy.
  void Configure(const NetworkMonitorOptions& options) { options_ = options.Clone(); }

  // Adds, subscribes and starts the monitor (null or already registered: nothing). Its initial
  // status is applied silently. A monitor whose start fails is unsubscribed and removed, the
  // error logged and raised again.
  void RegisterMonitor(std::shared_ptr<IPlatformMonitor> monitor);
  // The Android monitor, or the reachability poller when it cannot start.
  void RegisterDefaultMonitors();

  // Null: nothing. `replace` empties the list first; a client already listed is not added again.
  void RegisterClient(ClientCallback callback, bool replace = false);
  void UnregisterClient(const ClientCallback& callback);

  // Parses a status text and leaves it waiting for the next frame.
  void OnNativePayload(std::string_view payload);
  // "type|metered|ifname|signal|extra": the type a number 1 to 4 or a type name in any case
  // (else Unknown), metered exactly "1", the signal a decimal integer (else -1); missing fields
  // read as a fresh status's. The result is a reused object.
  const NetworkStatus& ParsePayload(std::string_view payload);

  // Stops and forgets the platform monitors and the clients, leaves the bridge; the next
  // Instance makes a fresh monitor.
  void Shutdown();
  void Dispose() { Shutdown(); }

  // Any thread: leaves a copy of the status waiting for the next frame, replacing one that
  // waits already.
  void NotifyStatus(const NetworkStatus& status);
  // The bridge, once per frame: processes the waiting status and a change whose throttle
  // window has ended.
  void ProcessPendingStatus();

 private:
  struct Registered {
    std::shared_ptr<IPlatformMonitor> monitor;
    host::EventToken token;
  };

  NetworkMonitor() = default;
  void Bind();
  void Unbind();
  void ProcessStatusChange(const NetworkStatus& status, float now);
  void ApplySwitch(const NetworkStatus& status, float now);
  void Publish(const NetworkEvent& evt);

  std::vector<Registered> monitors_;
  // Replaced, never changed, so a publish walks the list as it was.
  std::shared_ptr<const std::vector<ClientCallback>> clients_ =
      std::make_shared<const std::vector<ClientCallback>>();
  NetworkMonitorOptions options_;
  NetworkType last_status_ = NetworkType::Unknown;
  float last_event_time_ = 0;
  float last_switch_time_ = 0;
  NetworkEvent switch_event_;
  NetworkEvent recovered_event_;
  NetworkEvent fluctuation_event_;
  NetworkStatus current_status_;
  NetworkStatus parse_status_;
  // A throttled change, applied when its window ends unless the type has gone back.
  NetworkStatus deferred_status_;
  bool has_deferred_ = false;
  NetworkStatus taken_status_;  // the waiting status, taken out for processing
  host::EventToken payload_token_ = 0;
  bool bound_ = false;

  std::mutex pending_mutex_;
  std::atomic<bool> has_pending_{false};
  NetworkStatus pending_status_;  // guarded by pending_mutex_
};

}  // namespace corvane::network::monitor
