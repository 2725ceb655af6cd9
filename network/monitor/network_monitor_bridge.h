// The connectivity monitor's foothold in the engine: a component on the object
// "NetworkMonitorBridge", kept across scene loads, that lets the monitor process the waiting
// status once per frame and takes status texts that native code sends to it by name with the
// message "OnNativeStatusChanged". Threading: main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/android/player_messages.h"
#include "host/engine/game_object.h"
#include "host/event.h"

namespace corvane::network::monitor {

class NetworkMonitor;

class NetworkMonitorBridge final : public host::engine::Component,
                                   public host::android::MessageReceiver {
 public:
  static constexpr std::string_view BridgeObjectName = "NetworkMonitorBridge";

  // The live bridge, made (with its object) when there is none.
  static NetworkMonitorBridge* EnsureInstance();
  // Raised with every status text the bridge receives.
  static host::Event<const std::string&>& NativePayloadReceived();

  void SetMonitor(std::shared_ptr<NetworkMonitor> monitor) { monitor_ = std::move(monitor); }
  const std::shared_ptr<NetworkMonitor>& Monitor() const noexcept { return monitor_; }

  // Raised by OnGUI; the library attaches nothing.
  host::Event<>& OnGUIEvent() { return on_gui_event_; }
  // The GUI pass's hook.
  void OnGUI();

  // Delivers a status text to NativePayloadReceived.
  void OnNativeStatusChanged(const std::string& payload);
  bool ReceiveMessage(std::string_view method, const std::string& argument) override;

 protected:
  void Update() override;

 private:
  std::shared_ptr<NetworkMonitor> monitor_;
  host::Event<> on_gui_event_;
};

}  // namespace corvane::network::monitor
