// The connection factory: its kind table and its environment.
#include "network/net_factory.h"

#include <gtest/gtest.h>

#include <typeindex>

#include "network/browser_web_socket_connector.h"
#include "network/connector_test_support.h"
#include "network/tcp_connector.h"
#include "network/tcp_tls_connector.h"
#include "network/udp_connector.h"
#include "network/web_socket_connector.h"

namespace corvane::network {
namespace {

// The environment outlives a single test, so it is cleared first; otherwise an earlier Start in
// the same process would let StartConnect succeed.
TEST(NetFactoryTest, RefusesToConnectBeforeAnEnvironmentIsSet) {
  EnvironmentalConfig::SetGlobalEnvironmentalConfig(nullptr);
  NetFactory factory;
  // A try block rather than EXPECT_THROW, because the message is compared too. FAIL is reached
  // only if nothing was thrown.
  try {
    factory.StartConnect(test::Config(ProtocolDefine::TcpConnecter, "127.0.0.1", 1), nullptr);
    FAIL() << "StartConnect without Start must fail";
  } catch (const host::Exception& error) {
    EXPECT_EQ(error.Message(), NetFactory::kNoEnvironmentMessage);
  }
  auto config = std::make_shared<EnvironmentalConfig>();
  EXPECT_EQ(&factory.Start(config), &factory);
  EXPECT_EQ(EnvironmentalConfig::GlobalEnvironmentalConfig(), config);
  factory.Start(nullptr);  // a fresh environment replaces it
  ASSERT_NE(EnvironmentalConfig::GlobalEnvironmentalConfig(), nullptr);
  // The local config still keeps the old environment alive, so a different pointer proves a new
  // object and not a reused address.
  EXPECT_NE(EnvironmentalConfig::GlobalEnvironmentalConfig(), config);
  EXPECT_FALSE(EnvironmentalConfig::GlobalEnvironmentalConfig()->SupportThread);
}

// Walks the kind table, including both kinds of each WebSocket pair and three values that must be
// refused.
TEST(NetFactoryTest, MakesTheConnectorOfEachKind) {
  NetFactory factory;
  factory.Start(nullptr);
  struct Case {
    ProtocolDefine kind;
    // An empty optional marks a kind that must end in the switch's default branch.
    std::optional<std::type_index> type;  // none: refused
  };
  for (const Case& c : {
           Case{ProtocolDefine::None, std::nullopt},
           Case{ProtocolDefine::TcpConnecter, typeid(TcpConnector)},
           Case{ProtocolDefine::TcpTlsConnecter, typeid(TCPTlsConnector)},
           Case{ProtocolDefine::Udp, typeid(UdpConnector)},
           Case{ProtocolDefine::WebSocketConnector, typeid(WebSocketConnector)},
           Case{ProtocolDefine::WebSocketsConnector, typeid(WebSocketConnector)},
           Case{ProtocolDefine::BrowserWebSocketConnector, typeid(BrowserWebSocketConnector)},
           Case{ProtocolDefine::BrowserWebSocketsConnector, typeid(BrowserWebSocketConnector)},
           Case{ProtocolDefine::TcpReceiver, std::nullopt},
           Case{static_cast<ProtocolDefine>(-1), std::nullopt},
       }) {
    // One address serves every kind, since no connector is opened and nothing is dialled.
    const auto config = test::Config(c.kind, "ws://127.0.0.1:1/");
    if (!c.type) {
      EXPECT_THROW(factory.StartConnect(config, nullptr), host::ArgumentOutOfRangeException)
          << static_cast<int>(c.kind);
      continue;
    }
    auto handler = std::make_shared<test::WaitingHandler>(config.DataStructFactory);
    const auto channel = factory.StartConnect(config, handler);
    ASSERT_NE(channel, nullptr);
    // IChannel is polymorphic, so typeid gives the exact dynamic type; a dynamic_cast would also
    // accept a derived class.
    EXPECT_EQ(std::type_index(typeid(*channel)), *c.type) << static_cast<int>(c.kind);
    EXPECT_EQ(channel->Handler(), handler);
    EXPECT_NE(channel->FilterChainBuilder(), nullptr);
    // Unopened: nothing reached the handler.
    EXPECT_TRUE(handler->Events().empty());
  }
}

// The first two connectors come from a config whose buffer the test has not set, so they can share
// it. The buffer is set only afterwards, because the first connector built with it becomes its
// owner.
TEST(NetFactoryTest, EachConnectorHasItsOwnProcessorAndBuilderButOneBufferHasOneOwner) {
  NetFactory factory;
  factory.Start(nullptr);
  auto config = test::Config(ProtocolDefine::TcpConnecter, "127.0.0.1", 1);
  const auto a = std::dynamic_pointer_cast<TcpConnector>(factory.StartConnect(config, nullptr));
  const auto b = std::dynamic_pointer_cast<TcpConnector>(factory.StartConnect(config, nullptr));
  EXPECT_NE(a->Processor(), b->Processor());
  EXPECT_NE(a->FilterChainBuilder(), b->FilterChainBuilder());
  EXPECT_EQ(a->DataStructFactory(), config.DataStructFactory);

  // Ownership of this allocation passes to the connector built next, so the test never deletes it.
  // StartConnect takes the config by const reference, so the pointer stays in it and the last call
  // offers the same buffer again.
  config.InitSizeByteBuffer = new ByteBuffer(4096);
  const auto c = std::dynamic_pointer_cast<TcpConnector>(factory.StartConnect(config, nullptr));
  // The connector's processor must read into the very buffer supplied, not into a copy of it.
  EXPECT_EQ(std::static_pointer_cast<DefaultConnectProcessor>(c->Processor())->ReadAbleBuffer(),
            config.InitSizeByteBuffer);
  EXPECT_THROW(factory.StartConnect(config, nullptr), host::InvalidOperationException);
}

}  // namespace
}  // namespace corvane::network
