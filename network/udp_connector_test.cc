// The UDP connector over a real loopback echo server.
#include "network/udp_connector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "network/basic_connector.h"
#include "network/connector_test_support.h"
#include "testing/udp_echo_server.h"

namespace corvane::network {
namespace {

using test::WaitingHandler;

// Gives each test its own echo server, handler and unopened connector. The server is a member, so
// it is already listening on its port when SetUp builds the configuration.
class UdpConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = test::Config(ProtocolDefine::Udp, "127.0.0.1", server_.port());
    handler_ = std::make_shared<WaitingHandler>(config_.DataStructFactory);
    connector_ = std::make_shared<UdpConnector>(config_, handler_);
    connector_->FilterChainBuilder()->AddLastChain("codec", test::DatagramCodec());
  }
  // Also runs after tests that never opened this connector, so Close has to accept having no
  // socket.
  void TearDown() override { connector_->Close(); }

  testing::UdpEchoServer server_;
  NetConfig config_;
  std::shared_ptr<WaitingHandler> handler_;
  std::shared_ptr<UdpConnector> connector_;
};

// Covers the synchronous Open and one message per datagram. Sizes run from 1 byte (i = 0) to 761
// (i = 19), and each body is checked against its own id, so the order of arrival does not matter.
TEST_F(UdpConnectorTest, OpensInsideOpenAndEchoesOneMessageADatagram) {
  connector_->Open();
  ASSERT_EQ(handler_->Count("open"), 1u);  // before Open returned
  // The same thread id shows that the handler ran inside Open and was not posted elsewhere.
  EXPECT_EQ(handler_->First("open").thread, std::this_thread::get_id());
  // The IPv4 loopback address is reached through an IPv6 socket here, which works only because
  // Open turns v6_only off.
  if (IpCheck::SupportsIPv6()) {
    EXPECT_EQ(connector_->AddressFamily(), AddressFamily::InterNetworkV6);
    EXPECT_EQ(connector_->TargetAddress()->address().to_string(), "::ffff:127.0.0.1");
  }
  for (int i = 0; i < 20; ++i) {
    test::Send(handler_->Session(), *config_.DataStructFactory, i, test::Pattern(1 + i * 40));
  }
  ASSERT_TRUE(handler_->WaitFor("message", 20));
  std::set<std::int32_t> ids;
  for (const auto& event : handler_->Events()) {
    if (event.kind != "message") continue;
    ids.insert(event.id);
    EXPECT_EQ(event.body, test::Pattern(1 + event.id * 40));
  }
  // Twenty distinct ids: a datagram delivered twice could not stand in for a lost one.
  EXPECT_EQ(ids.size(), 20u);
}

TEST_F(UdpConnectorTest, DropsDatagramsOfOtherSenders) {
  connector_->Open();
  // The client's port is chosen by the system, so the server learns where to send from this first
  // message.
  test::Send(handler_->Session(), *config_.DataStructFactory, 1, test::Pattern(4));
  ASSERT_TRUE(handler_->WaitFor("message"));
  const auto stranger = test::Frame(66, 0, {});
  server_.SendFromStranger(test::Bytes(stranger.begin() + 4, stranger.end()));
  const auto own = test::Frame(2, 0, {'o', 'k'});
  server_.SendToClient(test::Bytes(own.begin() + 4, own.end()));
  // The stranger's datagram was sent first. Had it been let through, id 66 would show up as the
  // second message or the count would reach three.
  ASSERT_TRUE(handler_->WaitFor("message", 2));
  const auto events = handler_->Events();
  EXPECT_EQ(events.back().id, 2);
  EXPECT_EQ(handler_->Count("message"), 2u);
}

// One byte decides the case: 2049 bytes against a buffer of 2048. The read must fail as a whole,
// with no message raised from the part that fitted.
TEST_F(UdpConnectorTest, ADatagramLargerThanTheBufferIsAReceiveFailureNotACutMessage) {
  // A receive buffer of the config's own, so its size does not depend on the pool's first use.
  config_.InitSizeByteBuffer = new ByteBuffer(2048);
  connector_ = std::make_shared<UdpConnector>(config_, handler_);
  connector_->FilterChainBuilder()->AddLastChain("codec", test::DatagramCodec());
  connector_->Open();
  server_.SetFault(testing::UdpFault::Oversize, 2049);
  test::Send(handler_->Session(), *config_.DataStructFactory, 1, test::Pattern(4));
  ASSERT_TRUE(handler_->WaitFor("closed"));
  EXPECT_EQ(handler_->Count("message"), 0u);
  EXPECT_EQ(handler_->First("exception").type, ExceptionTypeDefine::ExceptionOnReceive);
  // The system's text for EMSGSIZE, which ReadBufferAsync raises itself, since recvfrom with
  // MSG_TRUNC reports success.
  EXPECT_EQ(handler_->First("exception").text, "Message too long");
}

// A read of 0 bytes counts as the end of the stream, so the handler sees a close and no exception.
TEST_F(UdpConnectorTest, AnEmptyDatagramEndsTheConnection) {
  connector_->Open();
  test::Send(handler_->Session(), *config_.DataStructFactory, 1, test::Pattern(4));
  ASSERT_TRUE(handler_->WaitFor("message"));
  server_.SendToClient({});
  ASSERT_TRUE(handler_->WaitFor("closed"));
  EXPECT_EQ(handler_->Count("exception"), 0u);
}

// The refused second Open must leave the first connection intact, and after Close the same
// connector must open again, raising a second open event.
TEST_F(UdpConnectorTest, MisuseIsRaisedToTheCallerAndCloseAllowsAnotherOpen) {
  connector_->Open();
  try {
    connector_->Open();
    FAIL() << "a second Open must fail";
  } catch (const host::Exception& error) {
    EXPECT_EQ(error.Message(), kCloseFirstMessage);
  }
  connector_->Close();
  ASSERT_TRUE(handler_->WaitFor("closed"));
  EXPECT_FALSE(connector_->HasSocket());
  connector_->Open();
  EXPECT_EQ(handler_->Count("open"), 2u);
  // Open binds to port 0, so a nonzero port shows that the system assigned one.
  EXPECT_NE(connector_->LocalAddress()->port(), 0);
  ByteBuffer buffer;
  EXPECT_THROW(connector_->ReadBuffer(&buffer), host::NotImplementedException);
  EXPECT_THROW(connector_->WriteBuffer(&buffer), host::NotImplementedException);
}

// The handler is checked before a link is assigned. Otherwise the later Open, once a handler is
// set, would be refused with the message that asks for a close first.
TEST_F(UdpConnectorTest, OpenWithoutHandlerFailsBeforeAnySocketExists) {
  auto connector = std::make_shared<UdpConnector>(config_, nullptr);
  try {
    connector->Open();
    FAIL() << "Open without a handler must fail";
  } catch (const host::Exception& error) {
    EXPECT_EQ(error.Message(), kArgumentSettingMessage);
  }
  EXPECT_FALSE(connector->HasSocket());
  connector->SetHandler(handler_);
  connector->FilterChainBuilder()->AddLastChain("codec", test::DatagramCodec());
  connector->Open();
  EXPECT_EQ(handler_->Count("open"), 1u);
  // TearDown closes only the fixture's connector, so this local one is closed here.
  connector->Close();
}

// The lookup is replaced by one that throws, so no real name query is made. The error must reach
// the caller of Open alone, not the handler.
TEST_F(UdpConnectorTest, AnUnknownHostIsRaisedToTheCaller) {
  IpCheck::SetHostLookupForTest([](const std::string&) -> std::vector<boost::asio::ip::address> {
    throw boost::system::system_error(boost::asio::error::host_not_found);
  });
  auto connector = std::make_shared<UdpConnector>(
      test::Config(ProtocolDefine::Udp, "nowhere.invalid", server_.port()), handler_);
  EXPECT_THROW(connector->Open(), boost::system::system_error);
  EXPECT_EQ(handler_->Count("exception"), 0u);
  // The replacement is shared by the whole process and would break later tests. The checks above
  // are EXPECT, not ASSERT, so a failed one still gets here.
  IpCheck::SetHostLookupForTest({});
}

}  // namespace
}  // namespace corvane::network
