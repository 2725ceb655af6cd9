/*
 * Names network types and fills status values. The copying Update and the header's Reset both end
 * in the five-argument Update, so a field added to the struct must be set there as well as in the
 * constructor.
 */
#include "network/monitor/network_status.h"

namespace corvane::network::monitor {

std::string NetworkTypeName(NetworkType type) {
  switch (type) {
    case NetworkType::Unknown:
      return "Unknown";
    case NetworkType::None:
      return "None";
    case NetworkType::WiFi:
      return "WiFi";
    case NetworkType::Cellular:
      return "Cellular";
    case NetworkType::Ethernet:
      return "Ethernet";
  }
  // Reached only by a value without an enumerator, such as one cast from an integer: 7 gives "7".
  return std::to_string(static_cast<std::int32_t>(type));
}

NetworkStatus::NetworkStatus(NetworkType type, bool is_metered, std::string_view interface_name,
                             std::int32_t signal_strength, std::string_view extra)
    : Type(type),
      IsMetered(is_metered),
      InterfaceName(interface_name),
      SignalStrength(signal_strength),
      Extra(extra) {}

void NetworkStatus::Update(NetworkType type, bool is_metered, std::string_view interface_name,
                           std::int32_t signal_strength, std::string_view extra) {
  Type = type;
  IsMetered = is_metered;
  InterfaceName.assign(interface_name);
  SignalStrength = signal_strength;
  Extra.assign(extra);
}

void NetworkStatus::Update(const NetworkStatus& other) {
  // Copying a status onto itself would change nothing, so it is skipped.
  if (&other != this)
    Update(other.Type, other.IsMetered, other.InterfaceName, other.SignalStrength, other.Extra);
}

}  // namespace corvane::network::monitor
