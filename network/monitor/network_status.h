// The connectivity monitor's values: the kinds of network, the status a platform monitor
// reports, the event the monitor's clients receive, and the monitor's options. Status and event
// objects are updated in place and reused, so a client reads them during its call.
// Threading: plain values; the monitor decides who touches which object when.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::network::monitor {

enum class NetworkType : std::int32_t {
  Unknown = 0,
  None = 1,
  WiFi = 2,
  Cellular = 3,
  Ethernet = 4,
};
// "Unknown", "None", "WiFi", "Cellular", "Ethernet"; the number for any other value.
std::string NetworkTypeName(NetworkType type);

enum class NetworkEventType : std::int32_t {
  Switch = 0,
  Fluctuation = 1,
  Recovered = 2,
};

struct NetworkStatus {
  NetworkType Type = NetworkType::Unknown;
  bool IsMetered = false;
  std::string InterfaceName;
  std::int32_t SignalStrength = -1;  // -1: unknown
  std::string Extra;

  NetworkStatus() = default;
  NetworkStatus(NetworkType type, bool is_metered, std::string_view interface_name,
                std::int32_t signal_strength, std::string_view extra);
  // Takes the values in place, reusing the texts' storage.
  void Update(NetworkType type, bool is_metered, std::string_view interface_name,
              std::int32_t signal_strength, std::string_view extra);
  void Update(const NetworkStatus& other);
  // Back to the fresh status: Unknown, not metered, empty texts, signal -1.
  void Reset() { Update(NetworkType::Unknown, false, {}, -1, {}); }

  friend bool operator==(const NetworkStatus&, const NetworkStatus&) = default;
};

struct NetworkEvent {
  NetworkEventType EventType = NetworkEventType::Switch;
  // The monitor's object; null until the event is first published.
  const NetworkStatus* Status = nullptr;
  float Timestamp = 0;  // seconds of real time since the app started

  NetworkEvent() = default;
  NetworkEvent(NetworkEventType event_type, const NetworkStatus* status, float timestamp)
      : EventType(event_type), Status(status), Timestamp(timestamp) {}
  void Update(NetworkEventType event_type, const NetworkStatus* status, float timestamp) {
    EventType = event_type;
    Status = status;
    Timestamp = timestamp;
  }
};

class NetworkMonitorOptions {
 public:
  static NetworkMonitorOptions Default() { return {}; }
  float ThrottleSeconds() const noexcept { return throttle_seconds_; }
  float FluctuationThresholdSeconds() const noexcept { return fluctuation_threshold_seconds_; }
  // Sets the value, 0 for `seconds` <= 0, and returns this object.
  NetworkMonitorOptions& WithThrottle(float seconds) noexcept {
    throttle_seconds_ = Clamp(seconds);
    return *this;
  }
  NetworkMonitorOptions& WithFluctuation(float seconds) noexcept {
    fluctuation_threshold_seconds_ = Clamp(seconds);
    return *this;
  }
  NetworkMonitorOptions Clone() const noexcept {
    NetworkMonitorOptions copy;
    copy.WithThrottle(throttle_seconds_).WithFluctuation(fluctuation_threshold_seconds_);
    return copy;
  }

 private:
  static float Clamp(float seconds) noexcept { return seconds <= 0 ? 0 : seconds; }
  float throttle_seconds_ = 0.5f;
  float fluctuation_threshold_seconds_ = 2.0f;
};

}  // namespace corvane::network::monitor
