/*
 * Connects the Java plug-in's network reports to a C++ event. StartMonitoring records the engine's
 * reachability as the first type, then hands the plug-in a proxy; each later report is unpacked by
 * the proxy and passed to the shared state, which raises the event when the type differs from the
 * last one. Monitor and proxy own that state together, and its mutex covers the flag, the last
 * type and the raising of the event, so clearing the flag is enough to silence late reports.
 */
#include "network/monitor/android_monitor.h"

#include <fmt/format.h>

#include <mutex>

#include "host/android/device_classes.h"
#include "host/android/monitor_plugin.h"
#include "host/engine/application.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "host/text.h"

namespace corvane::network::monitor {

namespace android = host::android;

struct AndroidMonitor::Shared {
  std::mutex mutex;
  bool monitoring = false;
  NetworkType last_status = NetworkType::Unknown;
  NetworkStatus status;
  StatusChangedEvent on_status_changed;

  void OnNetworkChanged(std::int32_t type, bool metered, std::string_view ifname,
                        std::int32_t signal, std::string_view extra) {
    // Codes outside 1 to 4 become Unknown: 9 and 0 both do. Unknown is compared like the other
    // types, so WiFi followed by 9 is reported as a change.
    const NetworkType mapped =
        type >= 1 && type <= 4 ? static_cast<NetworkType>(type) : NetworkType::Unknown;
    std::lock_guard lock(mutex);
    // A change of metering, interface or signal within one type is not reported.
    if (!monitoring || mapped == last_status) return;
    last_status = mapped;
    status.Update(mapped, metered, ifname, signal, extra);
    // Raised with the mutex held and with the one reused status object. A handler has to copy what
    // it wants to keep, and must not start or stop this monitor, since both take the same
    // non-recursive mutex.
    on_status_changed.Invoke(status);
  }
};

class AndroidMonitor::NetworkCallback final : public android::JavaProxy {
 public:
  explicit NetworkCallback(std::shared_ptr<Shared> monitor)
      : JavaProxy(std::string(android::kNetworkCallbackInterface)), monitor_(std::move(monitor)) {}

  android::JavaValue Invoke(std::string_view method, const android::JavaArgs& args) override {
    if (method != "onNetworkChanged") return JavaProxy::Invoke(method, args);
    // Checked before the arguments are indexed; the wrong count goes back to the Java side as an
    // exception.
    if (args.size() != 5)
      throw android::JavaException("java.lang.IllegalArgumentException",
                                   "onNetworkChanged takes five arguments");
    const auto type = android::As<std::int32_t>(args[0]);
    const bool metered = android::As<bool>(args[1]);
    const std::string ifname = TextOf(args[2]);
    const auto signal = android::As<std::int32_t>(args[3]);
    const std::string extra = TextOf(args[4]);
    host::log::Info(fmt::format(
        "AndroidMonitor: onNetworkChanged type={}, metered={}, ifname={}, signal={}, extra={}",
        type, host::text::BoolText(metered), ifname, signal, extra));
    monitor_->OnNetworkChanged(type, metered, ifname, signal, extra);
    return {};
  }

 private:
  // A null String reads as empty.
  static std::string TextOf(const android::JavaValue& value) {
    if (std::holds_alternative<std::monostate>(value)) return {};
    return android::As<std::string>(value);
  }
  std::shared_ptr<Shared> monitor_;
};

namespace {

android::JavaObjectPtr CurrentActivity() {
  return android::As<android::JavaObjectPtr>(
      android::AndroidJavaClass(android::kActivityHolderClass).GetStatic("currentActivity"));
}

}  // namespace

AndroidMonitor::AndroidMonitor() : shared_(std::make_shared<Shared>()) {}

// A stop that fails is logged here, because an exception leaving a destructor would end the
// program.
AndroidMonitor::~AndroidMonitor() {
  if (!java_monitor_) return;
  try {
    StopMonitoring();
  } catch (const std::exception& e) {
    host::log::Exception(e);
  }
}

StatusChangedEvent& AndroidMonitor::OnStatusChanged() { return shared_->on_status_changed; }

std::optional<NetworkStatus> AndroidMonitor::StartMonitoring() {
  host::log::Info("AndroidMonitor: StartMonitoring called");
  const android::JavaObjectPtr activity = CurrentActivity();
  android::AndroidJavaObject plugin(android::As<android::JavaObjectPtr>(
      android::AndroidJavaClass(android::kNetworkMonitorPluginClass).CallStatic("getInstance")));
  // The initial type is in place before the plug-in has the callback, so a report that comes
  // at once is compared with it rather than overwritten by it.
  const NetworkType type = ReachabilityToType(host::engine::Application::internetReachability());
  NetworkStatus initial;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->monitoring = true;
    shared_->last_status = type;
    shared_->status.Update(type, false, {}, -1, {});
    initial = shared_->status;
  }
  try {
    plugin.Call("startMonitoring",
                {activity, android::JavaProxyPtr(std::make_shared<NetworkCallback>(shared_))});
  } catch (...) {
    // Puts the state back as it was before the start. The plug-in object has not been stored yet,
    // so the destructor will not try to stop a monitor that did not start.
    std::lock_guard lock(shared_->mutex);
    shared_->monitoring = false;
    shared_->last_status = NetworkType::Unknown;
    throw;
  }
  java_monitor_ = std::move(plugin);
  host::log::Info("AndroidMonitor: StartMonitoring initial status: " + NetworkTypeName(type));
  return initial;
}

void AndroidMonitor::StopMonitoring() {
  host::log::Info("AndroidMonitor: StopMonitoring called");
  if (!java_monitor_) return;
  {
    // Cleared before the Java call, so a report that arrives while the plug-in is stopping is
    // dropped. The lock also waits for a handler that is running now.
    std::lock_guard lock(shared_->mutex);
    shared_->monitoring = false;
    shared_->last_status = NetworkType::Unknown;
  }
  // Taken out first, so a stop that throws is not repeated by the destructor. The reset is needed
  // because a moved-from optional still counts as holding a value.
  std::optional<android::AndroidJavaObject> plugin = std::move(java_monitor_);
  java_monitor_.reset();
  plugin->Call("stopMonitoring", {CurrentActivity()});
}

}  // namespace corvane::network::monitor
