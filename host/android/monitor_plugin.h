// The app's connectivity monitor plug-in, as a fake registered with the device's classes: the
// class "com.fennick.monitor.NetworkMonitorPlugin" with getInstance, startMonitoring(activity,
// callback) and stopMonitoring(activity). Tests script the network changes it reports to the
// registered "com.fennick.monitor.NetworkCallback" proxy, from a Java thread of its own, and
// read back the calls it received.
// Threading: thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/android/device_classes.h"
#include "host/android/java.h"

namespace corvane::host::android {

inline constexpr std::string_view kNetworkMonitorPluginClass =
    "com.fennick.monitor.NetworkMonitorPlugin";
inline constexpr std::string_view kNetworkCallbackInterface = "com.fennick.monitor.NetworkCallback";

// One report of onNetworkChanged; `type` 1 none, 2 Wi-Fi, 3 cellular, 4 Ethernet.
struct NetworkChange {
  std::int32_t type = 0;
  bool metered = false;
  std::string ifname;
  std::int32_t signal = -1;
  std::string extra;
};

class MonitorPlugin {
 public:
  // startMonitoring and stopMonitoring calls, with their arguments.
  static std::vector<JavaCall> Calls();
  // While set, startMonitoring raises java.lang.SecurityException.
  static void SetFailStart(bool fail);
  // True between a startMonitoring and the next stopMonitoring.
  static bool IsMonitoring();
  // Reports the changes in order to the registered callback from one new Java thread; false
  // (and nothing reported) when no callback is registered.
  static bool ReportChanges(std::vector<NetworkChange> changes);
  // Sends a status text ("type|metered|ifname|signal|extra") from a new Java thread as the
  // message "OnNativeStatusChanged" to the object "NetworkMonitorBridge".
  static void SendStatusText(std::string payload);
};

namespace detail {
// The plug-in class, fresh, its recorded state cleared.
std::shared_ptr<JavaClass> MakeMonitorPluginClass();
}  // namespace detail

}  // namespace corvane::host::android
