/*
 * Plays the connectivity plug-in: a class hands out one object, which records start and stop calls
 * and holds the callback it was given. That object and the static test controls meet in a single
 * state guarded by a mutex. The state belongs to no class instance, so making a new class clears
 * it. Reports and status texts go out on new Java threads, without the lock held.
 */
#include "host/android/monitor_plugin.h"

#include <mutex>

#include "host/android/player_messages.h"

namespace corvane::host::android {
namespace {

struct PluginState {
  std::mutex mutex;
  std::vector<JavaCall> calls;
  JavaProxyPtr callback;
  bool fail_start = false;
};
// Reached from Java threads: never destroyed.
PluginState& S() {
  static PluginState& s = *new PluginState;
  return s;
}

JavaCall Record(std::string_view method, const JavaArgs& args) {
  JavaCall call{std::string(method), {}};
  // Arguments are kept as text, so the record does not hold on to the activity or the callback.
  for (const auto& a : args) call.args.push_back(ToString(a));
  return call;
}

class PluginObject final : public JavaObject {
 public:
  PluginObject() : JavaObject(std::string(kNetworkMonitorPluginClass)) {}
  JavaValue Call(std::string_view method, const JavaArgs& args) override {
    if (method == "startMonitoring") {
      // Checked before the call is recorded, so a malformed start leaves no entry in the list.
      if (args.size() != 2 || !As<JavaObjectPtr>(args[0]))
        throw JavaException("java.lang.IllegalArgumentException",
                            "startMonitoring takes an activity and a callback");
      JavaProxyPtr callback = As<JavaProxyPtr>(args[1]);
      std::lock_guard lock(S().mutex);
      S().calls.push_back(Record(method, args));
      // Comes after the recording and before the callback is stored: a refused start shows up in
      // Calls() but does not change whether monitoring is on.
      if (S().fail_start)
        throw JavaException("java.lang.SecurityException",
                            "ACCESS_NETWORK_STATE permission is missing");
      S().callback = std::move(callback);
      return {};
    }
    if (method == "stopMonitoring") {
      std::lock_guard lock(S().mutex);
      S().calls.push_back(Record(method, args));
      // Later reports find no callback. A reporting thread already running has its own reference
      // and finishes its list.
      S().callback = nullptr;
      return {};
    }
    return JavaObject::Call(method, args);
  }
};

class PluginClass final : public JavaClass {
 public:
  PluginClass() : JavaClass(std::string(kNetworkMonitorPluginClass)) {}
  JavaValue CallStatic(std::string_view method, const JavaArgs& args) override {
    if (method == "getInstance") return JavaObjectPtr(instance_);
    return JavaClass::CallStatic(method, args);
  }

 private:
  std::shared_ptr<PluginObject> instance_ = std::make_shared<PluginObject>();
};

}  // namespace

std::vector<JavaCall> MonitorPlugin::Calls() {
  std::lock_guard lock(S().mutex);
  return S().calls;
}

void MonitorPlugin::SetFailStart(bool fail) {
  std::lock_guard lock(S().mutex);
  S().fail_start = fail;
}

bool MonitorPlugin::IsMonitoring() {
  std::lock_guard lock(S().mutex);
  return S().callback != nullptr;
}

bool MonitorPlugin::ReportChanges(std::vector<NetworkChange> changes) {
  JavaProxyPtr callback;
  {
    // Only the pointer is copied under the lock, so a callback may itself call stopMonitoring
    // without deadlocking.
    std::lock_guard lock(S().mutex);
    callback = S().callback;
  }
  if (!callback) return false;
  JavaRuntime::StartThread([callback, changes = std::move(changes)] {
    for (const NetworkChange& c : changes) {
      callback->Invoke("onNetworkChanged", {c.type, c.metered, c.ifname, c.signal, c.extra});
    }
  });
  return true;
}

void MonitorPlugin::SendStatusText(std::string payload) {
  // Does not look at the callback, so the text is sent whether or not monitoring was started.
  JavaRuntime::StartThread([payload = std::move(payload)] {
    PlayerMessages::SendMessage("NetworkMonitorBridge", "OnNativeStatusChanged", payload);
  });
}

std::shared_ptr<JavaClass> detail::MakeMonitorPluginClass() {
  {
    std::lock_guard lock(S().mutex);
    S().calls.clear();
    S().callback = nullptr;
    S().fail_start = false;
  }
  return std::make_shared<PluginClass>();
}

}  // namespace corvane::host::android
