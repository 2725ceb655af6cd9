// The Android platform monitor: starts the app's Java plug-in
// "com.fennick.monitor.NetworkMonitorPlugin" with a "com.fennick.monitor.NetworkCallback" proxy
// and raises OnStatusChanged when the plug-in reports a change of network type. The initial type
// comes from the engine's reachability.
// Threading: StartMonitoring and StopMonitoring on the main thread; the proxy is called on the
// plug-in's threads and raises the event there, under the monitor's lock, so reports from
// several threads are raised one at a time and none is raised once StopMonitoring returns.
#pragma once

#include <memory>
#include <optional>

#include "host/android/java.h"
#include "network/monitor/platform_monitor.h"

namespace corvane::network::monitor {

class AndroidMonitor final : public IPlatformMonitor {
 public:
  AndroidMonitor();
  ~AndroidMonitor() override;
  AndroidMonitor(const AndroidMonitor&) = delete;
  AndroidMonitor& operator=(const AndroidMonitor&) = delete;

  // Errors of the Java side (no such class on this platform, a failing call) reach the caller.
  std::optional<NetworkStatus> StartMonitoring() override;
  void StopMonitoring() override;
  StatusChangedEvent& OnStatusChanged() override;

  class NetworkCallback;

 private:
  // What the proxy reaches; it may outlive the monitor on a Java thread.
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::optional<host::android::AndroidJavaObject> java_monitor_;
};

}  // namespace corvane::network::monitor
