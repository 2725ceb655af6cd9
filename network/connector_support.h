// What the socket connectors share inside the library: the choice of a connection's address and
// socket family, the translation of socket errors into NetExceptions, and synchronous calls run on
// a connector's strand (every transport operation of a connection runs there).
// Threading: every function is safe from any thread.
#pragma once

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <future>
#include <string>
#include <type_traits>

#include "network/ip_check.h"
#include "network/net_exception.h"
#include "network/net_worker_pool.h"

namespace corvane::network::detail {

// The address to connect to for `host`: an IPv4 literal as it is, a name through its lookup. An
// IPv4 address becomes its IPv4-mapped IPv6 form where IPv6 sockets exist, and `family` switches
// to IPv6 for good. Raises the lookup's system_error, ArgumentNullException for a name without
// addresses and FormatException for an address that does not parse.
boost::asio::ip::address ChooseAddress(const std::string& host, AddressFamily& family);

// The part of `url` after its "scheme://" into `rest` (the connector puts its own scheme in
// front); false, with `rest` cleared, when there is no scheme.
bool SplitSchemeUrl(const std::string& url, std::string& rest);

// The family of a socket for `address`.
inline bool IsV6(const boost::asio::ip::address& address) { return address.is_v6(); }

// A connection that broke under the connector: aborted, reset or a write to a closed peer.
bool IsAbortedOrReset(const boost::system::error_code& error);

// A NetException carrying the system error's message.
inline NetException SocketError(ExceptionTypeDefine kind, const boost::system::error_code& error) {
  return NetException(kind, error.message());
}

// Runs `f` on `strand` and waits for it: at once when the caller already runs there.
template <typename F>
auto RunOnStrand(const NetStrand& strand, F f) -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  if (strand.running_in_this_thread()) return f();
  std::packaged_task<Result()> task(std::move(f));
  auto future = task.get_future();
  boost::asio::dispatch(strand, [&task] { task(); });
  return future.get();
}

}  // namespace corvane::network::detail
