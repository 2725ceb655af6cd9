// IpCheck: the address functions of the socket connectors: the IPv4-literal test, the host-name
// lookup that turns a host into one address text, and the family choice of a connection. The
// lookup goes through a seam that tests replace, so no test depends on a name server.
// Threading: every function is safe from any thread; set the seam before connections open.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::network {

enum class AddressFamily : std::int32_t {
  InterNetwork = 2,
  InterNetworkV6 = 23,
};

class IpCheck {
 public:
  IpCheck() = delete;

  // Four decimal numbers from 0 to 255 without leading zeros, separated by dots.
  static constexpr std::string_view ValidIpRegex =
      R"(^(([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\.){3}([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])$)";

  // False for the empty text; otherwise whether the text, trimmed of white space, is an IPv4
  // literal.
  static bool ValidateIpAddress(std::string_view ip_address);
  // `ip` unchanged when it is an IPv4 literal; otherwise the first address of its host-name
  // lookup (synchronous) as text, or none when the answer has no address. A failed lookup raises
  // boost::system::system_error.
  static std::optional<std::string> IpFilter(const std::string& ip);
  // Sets `new_server_ip` to `ip` and `family` to IPv4.
  static void ResolveAddress(const std::string& ip, std::string& new_server_ip,
                             AddressFamily& family);

  // Whether this system can open IPv6 sockets (tested once).
  static bool SupportsIPv6();

  // All addresses of a name, in the system's order; raises boost::system::system_error.
  using HostLookup = std::function<std::vector<boost::asio::ip::address>(const std::string&)>;
  // Replaces the system lookup (an empty function restores it). Tests only.
  static void SetHostLookupForTest(HostLookup lookup);
};

}  // namespace corvane::network
