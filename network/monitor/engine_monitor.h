// The fallback platform monitor: polls the engine's reachability every `interval` seconds of
// game time from a routine on the monitor bridge's object and raises OnStatusChanged when the
// type changes. Threading: main thread (the event is raised from the routine).
#pragma once

#include <optional>

#include "host/engine/object.h"
#include "host/tasks/routine.h"
#include "network/monitor/platform_monitor.h"

namespace corvane::network::monitor {

class NetworkMonitorBridge;

class EngineMonitor final : public IPlatformMonitor {
 public:
  EngineMonitor() = default;
  // Stops the poll routine, which runs on this object.
  ~EngineMonitor() override;
  EngineMonitor(const EngineMonitor&) = delete;
  EngineMonitor& operator=(const EngineMonitor&) = delete;

  std::optional<NetworkStatus> StartMonitoring() override;
  void StopMonitoring() override;
  StatusChangedEvent& OnStatusChanged() override { return on_status_changed_; }

  float interval = 0.5f;

 private:
  host::tasks::Routine Poll();
  NetworkType Read();

  StatusChangedEvent on_status_changed_;
  NetworkType last_status_ = NetworkType::Unknown;
  host::engine::Ref<NetworkMonitorBridge> host_;
  host::tasks::RoutineHandle poll_;
  NetworkStatus status_;
};

}  // namespace corvane::network::monitor
