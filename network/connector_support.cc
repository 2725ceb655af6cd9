/*
 * Picks the address and socket family for a connection, splits a URL after its scheme, and
 * recognises the error codes of a broken connection.
 */
#include "network/connector_support.h"

#include <boost/asio/error.hpp>
#include <regex>

#include "host/errors.h"

namespace corvane::network::detail {

bool SplitSchemeUrl(const std::string& url, std::string& rest) {
  static const std::regex& pattern = *new std::regex("([^:]+)://(.*)");
  std::smatch match;
  if (!std::regex_search(url, match, pattern)) {
    rest.clear();
    return false;
  }
  rest = match[2].str();
  return true;
}

boost::asio::ip::address ChooseAddress(const std::string& host, AddressFamily& family) {
  const auto text = IpCheck::IpFilter(host);
  if (!text) throw host::ArgumentNullException("ipString");
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(*text, error);
  if (error) throw host::FormatException("An invalid IP address was specified.");
  if (address.is_v4() && IpCheck::SupportsIPv6()) {
    address = boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4());
    family = AddressFamily::InterNetworkV6;
  }
  return address;
}

bool IsAbortedOrReset(const boost::system::error_code& error) {
  return error == boost::asio::error::connection_aborted ||
         error == boost::asio::error::connection_reset || error == boost::asio::error::broken_pipe;
}

}  // namespace corvane::network::detail
