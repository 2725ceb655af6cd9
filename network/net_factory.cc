/*
 * Holds the process-wide network environment behind a mutex and maps a protocol kind to a
 * connector. Start stores an environment, making a default one when given null, and StartConnect
 * refuses to build anything until one is stored. The factory object has no state of its own, so
 * separate NetFactory instances see the same environment.
 */
#include "network/net_factory.h"

#include <mutex>
#include <string>

#include "host/errors.h"
#include "network/browser_web_socket_connector.h"
#include "network/tcp_connector.h"
#include "network/tcp_tls_connector.h"
#include "network/udp_connector.h"
#include "network/web_socket_connector.h"

namespace corvane::network {
namespace {

struct GlobalConfig {
  std::mutex mutex;
  std::shared_ptr<EnvironmentalConfig> config;
};

// Allocated once and never deleted, so threads still running during static destruction can lock
// the mutex.
GlobalConfig& Global() {
  static GlobalConfig& global = *new GlobalConfig;
  return global;
}

}  // namespace

// The shared_ptr is copied under the lock, so the caller's environment stays alive even if another
// thread replaces the global one.
std::shared_ptr<EnvironmentalConfig> EnvironmentalConfig::GlobalEnvironmentalConfig() {
  std::lock_guard lock(Global().mutex);
  return Global().config;
}

void EnvironmentalConfig::SetGlobalEnvironmentalConfig(
    std::shared_ptr<EnvironmentalConfig> config) {
  std::lock_guard lock(Global().mutex);
  Global().config = std::move(config);
}

NetFactory& NetFactory::Start(std::shared_ptr<EnvironmentalConfig> environmental_config) {
  if (!environmental_config) environmental_config = std::make_shared<EnvironmentalConfig>();
  EnvironmentalConfig::SetGlobalEnvironmentalConfig(std::move(environmental_config));
  return *this;
}

std::shared_ptr<IChannel> NetFactory::StartConnect(const NetConfig& net_config,
                                                   std::shared_ptr<IHandler> i_handler) {
  // Checked before the kind, so with no environment even an unsupported kind reports this error.
  if (!EnvironmentalConfig::GlobalEnvironmentalConfig()) {
    throw host::Exception(std::string(kNoEnvironmentMessage));
  }
  switch (net_config.ProtocolDefine) {
    case ProtocolDefine::TcpConnecter:
      return std::make_shared<TcpConnector>(net_config, std::move(i_handler));
    case ProtocolDefine::TcpTlsConnecter:
      return std::make_shared<TCPTlsConnector>(net_config, std::move(i_handler));
    case ProtocolDefine::Udp:
      return std::make_shared<UdpConnector>(net_config, std::move(i_handler));
    // Both kinds share one class; the connector receives the whole config, including the kind.
    case ProtocolDefine::WebSocketConnector:
    case ProtocolDefine::WebSocketsConnector:
      return std::make_shared<WebSocketConnector>(net_config, std::move(i_handler));
    case ProtocolDefine::BrowserWebSocketConnector:
    case ProtocolDefine::BrowserWebSocketsConnector:
      return std::make_shared<BrowserWebSocketConnector>(net_config, std::move(i_handler));
    default:
      throw host::ArgumentOutOfRangeException("ProtocolDefine");
  }
}

}  // namespace corvane::network
