/*
 * Derives the network type from the engine's reachability with a coroutine hosted by the bridge
 * object. Starting reads the type once and returns it as the initial status; the routine then
 * compares each reading with that one and raises the event on a difference. The routine uses this
 * object's members, so it has to be stopped before the object goes.
 */
#include "network/monitor/engine_monitor.h"

#include "host/engine/application.h"
#include "network/monitor/network_monitor_bridge.h"

namespace corvane::network::monitor {

EngineMonitor::~EngineMonitor() {
  if (host_ && poll_.IsRunning()) host_->StopCoroutine(poll_);
}

NetworkType EngineMonitor::Read() {
  const NetworkType type = ReachabilityToType(host::engine::Application::internetReachability());
  status_.Update(type, false, {}, -1, {});
  return type;
}

std::optional<NetworkStatus> EngineMonitor::StartMonitoring() {
  last_status_ = Read();
  // Starting again while the routine runs just refreshes the reading; a second routine would
  // report each change twice.
  if (!host_ || !poll_.IsRunning()) {
    host_ = NetworkMonitorBridge::EnsureInstance();
    poll_ = host_->StartCoroutine(Poll());
  }
  return status_;
}

void EngineMonitor::StopMonitoring() {
  if (host_ && poll_.IsRunning()) host_->StopCoroutine(poll_);
  poll_ = {};
  last_status_ = NetworkType::Unknown;
}

host::tasks::Routine EngineMonitor::Poll() {
  for (;;) {
    const NetworkType type = ReachabilityToType(host::engine::Application::internetReachability());
    if (type != last_status_) {
      last_status_ = type;
      status_.Update(type, false, {}, -1, {});
      on_status_changed_.Invoke(status_);
    }
    co_yield host::tasks::WaitForSeconds(interval);
  }
}

}  // namespace corvane::network::monitor
