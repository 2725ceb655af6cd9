/*
 * Decides whether a host text is already an IPv4 literal and, when it is not, turns it into the
 * text of the first address its name resolves to. IpFilter tries the pattern first, so a literal
 * costs no lookup; other texts go to the replaced lookup if one is set, else to the system
 * resolver. The replacement lives behind one mutex, and the IPv6 answer is worked out once.
 */
#include "network/ip_check.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <mutex>
#include <regex>

#include "host/text.h"

namespace corvane::network {
namespace {

namespace asio = boost::asio;

std::vector<asio::ip::address> SystemLookup(const std::string& name) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  std::vector<asio::ip::address> addresses;
  for (const auto& entry : resolver.resolve(name, "", asio::ip::resolver_base::flags())) {
    const auto address = entry.endpoint().address();
    bool seen = false;
    // Addresses are compared without their ports, and the first occurrence keeps its place,
    // because IpFilter takes the front of this list.
    for (const auto& known : addresses) seen = seen || known == address;
    if (!seen) addresses.push_back(address);
  }
  return addresses;
}

struct LookupSeam {
  std::mutex mutex;
  IpCheck::HostLookup lookup;
};

LookupSeam& Seam() {
  static LookupSeam& seam = *new LookupSeam;
  return seam;
}

}  // namespace

bool IpCheck::ValidateIpAddress(std::string_view ip_address) {
  if (ip_address.empty()) return false;
  // Compiled once and left on the heap, so no destructor runs at exit while another thread may
  // still be matching.
  static const std::regex& pattern = *new std::regex(std::string(ValidIpRegex));
  const std::string_view trimmed = host::text::Trim(ip_address);
  return std::regex_match(trimmed.begin(), trimmed.end(), pattern);
}

std::optional<std::string> IpCheck::IpFilter(const std::string& ip) {
  if (ValidateIpAddress(ip)) return ip;
  HostLookup lookup;
  {
    std::lock_guard lock(Seam().mutex);
    // Copied out so that the lookup, which can block for long, runs without the lock.
    lookup = Seam().lookup;
  }
  const auto addresses = lookup ? lookup(ip) : SystemLookup(ip);
  if (addresses.empty()) return std::nullopt;
  return addresses.front().to_string();
}

void IpCheck::ResolveAddress(const std::string& ip, std::string& new_server_ip,
                             AddressFamily& family) {
  new_server_ip = ip;
  family = AddressFamily::InterNetwork;
}

bool IpCheck::SupportsIPv6() {
  static const bool supported = [] {
    asio::io_context io;
    asio::ip::udp::socket probe(io);
    boost::system::error_code error;
    // Opening binds and sends nothing; the error_code overload turns a refusal into false instead
    // of an exception.
    probe.open(asio::ip::udp::v6(), error);
    return !error;
  }();
  return supported;
}

void IpCheck::SetHostLookupForTest(HostLookup lookup) {
  std::lock_guard lock(Seam().mutex);
  Seam().lookup = std::move(lookup);
}

}  // namespace corvane::network
