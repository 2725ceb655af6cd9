// The stream connectors over their real loopback servers: TCP, TLS, ws and wss share one table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>
#include <optional>

#include "network/basic_connector.h"
#include "network/connector_test_support.h"
#include "network/ip_check.h"
#include "network/socket_session.h"
#include "network/tcp_tls_connector.h"
#include "network/web_socket_connector.h"
#include "testing/tcp_echo_server.h"
#include "testing/test_certificates.h"
#include "testing/web_socket_server.h"

namespace corvane::network {
namespace {

using test::Bytes;
using test::Event;
using test::WaitingHandler;
using ::testing::ElementsAre;

// Chooses the server that SetUp starts and the protocol and address that ConfigFor builds. Tls and
// Wss also get a server certificate signed by Authority.
enum class Kind { Tcp, Tls, Ws, Wss };

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::Tcp:
      return "Tcp";
    case Kind::Tls:
      return "Tls";
    case Kind::Ws:
      return "Ws";
    case Kind::Wss:
      return "Wss";
  }
  return "";
}

// The authority is created on first use and not deleted, so no destructor of it runs at process
// exit. One instance has to serve all tests here: the certificates that SetUp issues are checked
// against the PEM that ConfigFor hands to the connector, and two separate roots would not match.
testing::TestCertificateAuthority& Authority() {
  static testing::TestCertificateAuthority& authority = *new testing::TestCertificateAuthority;
  return authority;
}

// A port on which nothing listens.
int RefusingPort() {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor closes when the function returns, so a
  // later connect to that number is refused as long as nothing else takes the port in between.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Runs each test against a fresh server, handler and channel for the kind under test. SetUp keeps
// a strict order: the server first, since the config needs its port, then the handler, which needs
// the config's DataStructFactory, then the channel, which needs both.
class StreamConnectorTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    const Kind kind = GetParam();
    if (kind == Kind::Tcp || kind == Kind::Tls) {
      tcp_server_.emplace(kind == Kind::Tls ? std::optional(Authority().IssueServer({"127.0.0.1"}))
                                            : std::nullopt);
    } else {
      ws_server_.emplace(kind == Kind::Wss ? std::optional(Authority().IssueServer({"127.0.0.1"}))
                                           : std::nullopt);
    }
    config_ = ConfigFor(Port());
    handler_ = std::make_shared<WaitingHandler>(config_.DataStructFactory);
    channel_ = test::Connect(config_, handler_);
  }
  void TearDown() override {
    // Some tests replace channel_, so this closes whichever channel the test used last.
    channel_->Close();
    // The lookup override is set through a static call and outlives the fixture. Without this
    // reset, the lookup of one test would answer for the next.
    IpCheck::SetHostLookupForTest({});
  }

  // SetUp fills exactly one of the two optionals, so when there is no TCP server the WebSocket
  // server can be dereferenced.
  int Port() const { return tcp_server_ ? tcp_server_->port() : ws_server_->port(); }
  bool Secure() const { return GetParam() == Kind::Tls || GetParam() == Kind::Wss; }

  NetConfig ConfigFor(int port, const std::string& host = "127.0.0.1") const {
    switch (GetParam()) {
      case Kind::Tcp:
        return test::Config(ProtocolDefine::TcpConnecter, host, port);
      case Kind::Tls: {
        auto config = test::Config(ProtocolDefine::TcpTlsConnecter, host, port);
        config.TlsTrustStorePem = Authority().CertificatePem();
        return config;
      }
      case Kind::Ws:
        return test::Config(ProtocolDefine::WebSocketConnector,
                            "ws://" + host + ":" + std::to_string(port) + "/echo");
      case Kind::Wss: {
        auto config = test::Config(ProtocolDefine::WebSocketsConnector,
                                   "wss://" + host + ":" + std::to_string(port) + "/echo");
        config.TlsTrustStorePem = Authority().CertificatePem();
        return config;
      }
    }
    return {};
  }

  // The count is taken before Open so that a second call in one test waits for its own event: with
  // one open recorded, it waits for two. Counting after Open could include the new event already
  // and then wait for one that never comes. The check is an EXPECT because ASSERT macros need a
  // function that returns void.
  IOSession* OpenAndWait() {
    const std::size_t opened = handler_->Count("open");
    channel_->Open();
    EXPECT_TRUE(handler_->WaitFor("open", opened + 1));
    return handler_->Session();
  }

  // Sends message i with id i + 1 and a body seeded with i, then checks that the echoes arrive in
  // that order. Messages from earlier calls are skipped through the count taken first: after one
  // earlier message, sizes {20, 30} wait for three in total and compare messages[1] with id 1 and
  // messages[2] with id 2.
  void Echo(IOSession* session, const std::vector<std::size_t>& sizes) {
    const std::size_t before = handler_->Count("message");
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      test::Send(session, *config_.DataStructFactory, static_cast<std::int32_t>(i + 1),
                 test::Pattern(sizes[i], static_cast<std::uint8_t>(i)));
    }
    ASSERT_TRUE(handler_->WaitFor("message", before + sizes.size()));
    std::vector<Event> messages;
    for (const auto& event : handler_->Events()) {
      if (event.kind == "message") messages.push_back(event);
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const Event& got = messages[before + i];
      EXPECT_EQ(got.id, static_cast<std::int32_t>(i + 1));
      EXPECT_EQ(got.body, test::Pattern(sizes[i], static_cast<std::uint8_t>(i))) << sizes[i];
    }
  }

  // Members are destroyed in reverse order, so the fixture drops its channel and handler before
  // the servers go away.
  std::optional<testing::TcpEchoServer> tcp_server_;
  std::optional<testing::WebSocketServer> ws_server_;
  NetConfig config_;
  std::shared_ptr<WaitingHandler> handler_;
  std::shared_ptr<IChannel> channel_;
};

TEST_P(StreamConnectorTest, EchoesFramedMessagesOfEverySizeOnWorkerThreads) {
  IOSession* session = OpenAndWait();
  ASSERT_NE(session, nullptr);
  // The sizes include an empty body, which must still come back as a message of its own, and 1 <<
  // 20, which is 1,048,576 bytes.
  Echo(session, {0, 1, 4096, 1 << 20});
  const Event open = handler_->First("open");
  // TLS resumes on the context that called Open: here the main thread.
  if (GetParam() == Kind::Tls) {
    EXPECT_EQ(open.thread, std::this_thread::get_id());
  } else {
    EXPECT_NE(open.thread, std::this_thread::get_id());
  }
  // This holds for Tls too: only its open event is expected on the main thread.
  EXPECT_NE(handler_->First("message").thread, std::this_thread::get_id());
  EXPECT_EQ(handler_->Count("exception"), 0u);
}

TEST_P(StreamConnectorTest, CarriesManyMessagesInFlightInOrder) {
  IOSession* session = OpenAndWait();
  // All 300 messages are sent before the first echo is awaited. The body seed is cut to eight
  // bits, so message 257 (i = 256) has the same body as message 1, and only its id tells them
  // apart.
  Echo(session, std::vector<std::size_t>(300, 100));
}

TEST_P(StreamConnectorTest, GameCloseEndsOnceAndTheConnectorOpensAgain) {
  IOSession* session = OpenAndWait();
  Echo(session, {10});
  channel_->Close();
  ASSERT_TRUE(handler_->WaitFor("closed"));
  channel_->Close();  // nothing open: nothing happens
  EXPECT_EQ(handler_->Count("exception"), 0u);
  EXPECT_EQ(handler_->Count("closed"), 1u);

  session = OpenAndWait();
  Echo(session, {20, 30});
  channel_->Close();
  // The handler is not cleared between the two connections, so the second close is the second
  // event of its kind.
  ASSERT_TRUE(handler_->WaitFor("closed", 2));
  EXPECT_EQ(handler_->Count("exception"), 0u);
  // The exact list also rules out stray events, such as a closed event from the redundant Close
  // above.
  EXPECT_THAT(handler_->Kinds(),
              ElementsAre("open", "message", "closed", "open", "message", "message", "closed"));
}

TEST_P(StreamConnectorTest, PeerCloseEndsTheSessionOnce) {
  IOSession* session = OpenAndWait();
  Echo(session, {5});
  if (tcp_server_) {
    // CloseAll can only end a connection the server has already accepted, so the test waits for
    // that first.
    ASSERT_TRUE(tcp_server_->WaitForAccepted(1));
    tcp_server_->CloseAll();
  } else {
    ws_server_->CloseAll();
  }
  ASSERT_TRUE(handler_->WaitFor("closed"));
  if (tcp_server_) {
    EXPECT_EQ(handler_->Count("exception"), 0u);  // the end of the stream is no failure
  } else {
    ASSERT_EQ(handler_->Count("exception"), 1u);
    EXPECT_EQ(handler_->First("exception").type, ExceptionTypeDefine::ExceptionServerClose);
    EXPECT_EQ(handler_->First("exception").text, "websocket closed");
  }
  // The session has ended already, so this Close must not raise a second closed event.
  channel_->Close();
  EXPECT_EQ(handler_->Count("closed"), 1u);
  // The session went back to its pool; the next connection works.
  session = OpenAndWait();
  Echo(session, {6});
}

TEST_P(StreamConnectorTest, RefusedConnectReportsNullSessionThenClosed) {
  // Replaces the channel from SetUp, which was not opened. The handler stays the same and has no
  // events yet, which is why exactly two are expected below.
  channel_ = test::Connect(ConfigFor(RefusingPort()), handler_);
  channel_->Open();
  ASSERT_TRUE(handler_->WaitFor("closed"));
  const auto events = handler_->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, "exception");
  EXPECT_EQ(events[0].session, nullptr);
  EXPECT_EQ(events[0].type, ExceptionTypeDefine::ExceptionOnConnect);
  if (GetParam() == Kind::Tls) {
    EXPECT_TRUE(events[0].text.starts_with(TCPTlsConnector::kConnectFailedPrefix))
        << events[0].text;
  }
  EXPECT_EQ(events[1].kind, "closed");
  EXPECT_EQ(events[1].session, nullptr);
  // The socket was freed: the next Open tries again.
  handler_->Clear();
  channel_->Open();
  ASSERT_TRUE(handler_->WaitFor("closed"));
  EXPECT_EQ(handler_->First("exception").type, ExceptionTypeDefine::ExceptionOnConnect);
}

TEST_P(StreamConnectorTest, HostNotFoundReportsConnectFailure) {
  IpCheck::SetHostLookupForTest(
      [](const std::string& name) -> std::vector<boost::asio::ip::address> {
        EXPECT_EQ(name, "nowhere.invalid");
        throw boost::system::system_error(boost::asio::error::host_not_found);
      });
  // The port belongs to the running server, so the lookup is the only step that is made to fail.
  channel_ = test::Connect(ConfigFor(Port(), "nowhere.invalid"), handler_);
  channel_->Open();
  ASSERT_TRUE(handler_->WaitFor("closed"));
  ASSERT_EQ(handler_->Count("exception"), 1u);
  EXPECT_EQ(handler_->First("exception").type, ExceptionTypeDefine::ExceptionOnConnect);
  EXPECT_EQ(handler_->First("exception").session, nullptr);
}

TEST_P(StreamConnectorTest, SecondOpenIsReportedAndLeavesTheConnectionUp) {
  IOSession* session = OpenAndWait();
  channel_->Open();
  ASSERT_TRUE(handler_->WaitFor("exception"));
  EXPECT_EQ(handler_->First("exception").text, kCloseFirstMessage);
  // The session is null because the failure belongs to the rejected Open. The running session is
  // not involved, and the echo below shows that it still carries messages.
  EXPECT_EQ(handler_->First("exception").session, nullptr);
  Echo(session, {8});
}

// The WebSocket connector has no handler check of its own.
class SocketConnectorTest : public StreamConnectorTest {};

TEST_P(SocketConnectorTest, OpenWithoutHandlerLogsAndKeepsTheSocketUntilClose) {
  auto channel = test::Connect(config_, nullptr);
  channel->Open();
  channel->SetHandler(handler_);
  channel->Open();  // the socket of the first Open is still assigned
  ASSERT_TRUE(handler_->WaitFor("exception"));
  EXPECT_EQ(handler_->First("exception").text, kCloseFirstMessage);
  // Close frees the socket left by the first Open, so the next Open gets past the check that
  // rejected the second.
  channel->Close();
  handler_->Clear();
  channel->Open();
  ASSERT_TRUE(handler_->WaitFor("open"));
  channel->Close();
  ASSERT_TRUE(handler_->WaitFor("closed"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamConnectorTest,
                         ::testing::Values(Kind::Tcp, Kind::Tls, Kind::Ws, Kind::Wss), KindName);
// SocketConnectorTest inherits the fixture but not the tests written for StreamConnectorTest, so
// those do not run a second time here.
INSTANTIATE_TEST_SUITE_P(Kinds, SocketConnectorTest, ::testing::Values(Kind::Tcp, Kind::Tls),
                         KindName);

}  // namespace
}  // namespace corvane::network
