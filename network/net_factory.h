// NetFactory: the game's entry to the networking library. Start sets the process-wide environment
// once; StartConnect makes one unopened connector per call, of the kind NetConfig.ProtocolDefine
// names, with its own processor and filter-chain builder.
// Threading: both operations are safe from any thread; the factory keeps no state.
#pragma once

#include <memory>
#include <string_view>

#include "network/environmental_config.h"
#include "network/net_contracts.h"

namespace corvane::network {

class NetFactory {
 public:
  static constexpr std::string_view kNoEnvironmentMessage =
      "请先设置网络环境 NetFactory.Ins.Start(EnvironmentalConfig)";

  NetFactory() = default;

  // A null config is replaced by a new one; the config becomes the global one. Returns this
  // factory.
  NetFactory& Start(std::shared_ptr<EnvironmentalConfig> environmental_config);
  // A new connector for the kind: a general error with kNoEnvironmentMessage before any Start,
  // ArgumentOutOfRangeException for a kind outside 1 to 7. The kind's buffer, when set, is taken
  // by this connector (a second connector of the same config raises InvalidOperationException).
  std::shared_ptr<IChannel> StartConnect(const NetConfig& net_config,
                                         std::shared_ptr<IHandler> i_handler);
};

}  // namespace corvane::network
