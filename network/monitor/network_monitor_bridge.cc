/*
 * Gives the monitor a per-frame call and a way in for status texts. Update forwards to whichever
 * monitor is set, while texts go out through a static event, so their path does not depend on
 * which monitor the bridge holds. The bridge owns the monitor it is given until another one or
 * null is set.
 */
#include "network/monitor/network_monitor_bridge.h"

#include "network/monitor/network_monitor.h"

namespace corvane::network::monitor {
namespace {

host::engine::Ref<NetworkMonitorBridge>& Instance() {
  static host::engine::Ref<NetworkMonitorBridge>& s = *new host::engine::Ref<NetworkMonitorBridge>;
  return s;
}

}  // namespace

NetworkMonitorBridge* NetworkMonitorBridge::EnsureInstance() {
  // Tested at each call, so an empty reference leads to a new object and component.
  if (!Instance()) {
    auto* go = host::engine::GameObject::Create(std::string(BridgeObjectName));
    host::engine::Object::DontDestroyOnLoad(go);
    Instance() = go->AddComponent<NetworkMonitorBridge>();
  }
  return Instance().get();
}

host::Event<const std::string&>& NetworkMonitorBridge::NativePayloadReceived() {
  static host::Event<const std::string&>& s = *new host::Event<const std::string&>;
  return s;
}

void NetworkMonitorBridge::Update() {
  // Held for the call: a client may shut the monitor down while it publishes.
  if (std::shared_ptr<NetworkMonitor> monitor = monitor_) monitor->ProcessPendingStatus();
}

void NetworkMonitorBridge::OnGUI() {
  if (!on_gui_event_.Empty()) on_gui_event_.Invoke();
}

void NetworkMonitorBridge::OnNativeStatusChanged(const std::string& payload) {
  NativePayloadReceived().Invoke(payload);
}

// False tells the sender that the method is not one the bridge handles.
bool NetworkMonitorBridge::ReceiveMessage(std::string_view method, const std::string& argument) {
  if (method != "OnNativeStatusChanged") return false;
  OnNativeStatusChanged(argument);
  return true;
}

}  // namespace corvane::network::monitor
