// The WebSocket connector's own cases: the URL rule, fragmented and large messages, server close
// and drop, the message limit, and its not-implemented forms.
#include "network/web_socket_connector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "network/connector_test_support.h"
#include "testing/web_socket_server.h"

namespace corvane::network {
namespace {

using test::WaitingHandler;

TEST(WebSocketConnectorTest, WritesTheKindsSchemeAndKeepsTheRest) {
  struct Case {
    ProtocolDefine kind;
    const char* host;
    bool valid;
    const char* url;
  };
  for (const Case& c : {
           Case{ProtocolDefine::WebSocketConnector, "wss://a.test:9/p?q=1", true,
                "ws://a.test:9/p?q=1"},
           Case{ProtocolDefine::WebSocketsConnector, "ws://a.test/x", true, "wss://a.test/x"},
           Case{ProtocolDefine::WebSocketsConnector, "http://h:1", true, "wss://h:1"},
           Case{ProtocolDefine::WebSocketConnector, "  x://y://z", true, "ws://y://z"},
           Case{ProtocolDefine::WebSocketConnector, "a.test:80/p", false, ""},
           Case{ProtocolDefine::WebSocketConnector, "://a.test", false, ""},
       }) {
    const auto config = test::Config(c.kind, c.host);
    WebSocketConnector connector(config, nullptr);
    // Not empty at the start, so the invalid cases prove that the text is cleared and not merely
    // left alone.
    std::string url = "stale";
    EXPECT_EQ(connector.IsWebSocketUrl(c.host, url), c.valid) << c.host;
    EXPECT_EQ(url, c.url) << c.host;
  }
}

// Runs a channel against a local server. The server is declared first and so destroyed last, after
// the channel and handler that use it.
class WebSocketTest : public ::testing::Test {
 protected:
  // An empty host stands for the server's own echo address. Returns without waiting, so tests wait
  // for "open" or "closed" themselves.
  void Open(ProtocolDefine kind = ProtocolDefine::WebSocketConnector,
            const std::string& host = "") {
    config_ = test::Config(kind, host.empty() ? server_.Url("/echo?room=1") : host);
    handler_ = std::make_shared<WaitingHandler>(config_.DataStructFactory);
    channel_ = test::Connect(config_, handler_);
    channel_->Open();
  }
  // The channel is null if a test ended before calling Open.
  void TearDown() override {
    if (channel_) channel_->Close();
  }
  // Opens and echoes one message, so the server holds the connection in its list.
  void OpenAndEcho() {
    Open();
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(handler_->WaitFor("open"));
    test::Send(handler_->Session(), *config_.DataStructFactory, 1, test::Pattern(1));
    ASSERT_TRUE(handler_->WaitFor("message"));
  }

  testing::WebSocketServer server_;
  NetConfig config_;
  std::shared_ptr<WaitingHandler> handler_;
  std::shared_ptr<IChannel> channel_;
};

TEST_F(WebSocketTest, ConnectsWithTheRewrittenSchemeAndTheWholeTarget) {
  // Written as wss, but kind 4 speaks ws.
  Open(ProtocolDefine::WebSocketConnector,
       "wss://127.0.0.1:" + std::to_string(server_.port()) + "/echo?room=1");
  ASSERT_TRUE(handler_->WaitFor("open"));
  // The query has to survive the scheme rewrite, and the Host header has to keep the port as
  // written.
  EXPECT_THAT(server_.Targets(), ::testing::ElementsAre("/echo?room=1"));
  EXPECT_THAT(server_.Hosts(),
              ::testing::ElementsAre("127.0.0.1:" + std::to_string(server_.port())));
}

TEST_F(WebSocketTest, AMessageInManyFramesIsOneReadAndGrowsTheBuffer) {
  // At 700 bytes a fragment, a body of 50000 bytes needs at least 72 of them.
  server_.SetFragmentSize(700);
  Open();
  ASSERT_TRUE(handler_->WaitFor("open"));
  test::Send(handler_->Session(), *config_.DataStructFactory, 4, test::Pattern(50000));
  // A short message after the long one shows that each read starts at index 0 and returns its own
  // length, without leftovers.
  test::Send(handler_->Session(), *config_.DataStructFactory, 5, test::Pattern(3));
  ASSERT_TRUE(handler_->WaitFor("message", 2));
  const auto events = handler_->Events();
  // Event 0 is "open", so the two messages are events 1 and 2.
  EXPECT_EQ(events[1].body, test::Pattern(50000));
  EXPECT_EQ(events[2].body, test::Pattern(3));
}

TEST_F(WebSocketTest, ADroppedConnectionIsAServerClose) {
  OpenAndEcho();
  server_.DropAll();
  ASSERT_TRUE(handler_->WaitFor("closed"));
  // The full list also proves that the exception comes before "closed" and that each is reported
  // once.
  EXPECT_THAT(handler_->Kinds(), ::testing::ElementsAre("open", "message", "exception", "closed"));
  EXPECT_EQ(handler_->First("exception").type, ExceptionTypeDefine::ExceptionServerClose);
}

TEST_F(WebSocketTest, ACloseFrameAnsweringAMessageIsAServerClose) {
  server_.SetFault(testing::WebSocketFault::CloseOnMessage);
  Open();
  ASSERT_TRUE(handler_->WaitFor("open"));
  // The fault waits for a message, so one has to be sent to trigger the close frame.
  test::Send(handler_->Session(), *config_.DataStructFactory, 1, test::Pattern(1));
  ASSERT_TRUE(handler_->WaitFor("closed"));
  EXPECT_EQ(handler_->First("exception").type, ExceptionTypeDefine::ExceptionServerClose);
  // Unlike a plain drop, a close frame yields the fixed text from ClientError.
  EXPECT_EQ(handler_->First("exception").text, WebSocketConnector::kServerClosedMessage);
}

TEST_F(WebSocketTest, AnEmptyMessageEndsTheConnection) {
  OpenAndEcho();
  // The read returns 0 for this message, which ends the connection like a normal end: "closed"
  // without an exception.
  server_.SendToAll({});
  ASSERT_TRUE(handler_->WaitFor("closed"));
  EXPECT_EQ(handler_->Count("exception"), 0u);
}

TEST_F(WebSocketTest, AMessageOverTheLimitIsAReceiveFailure) {
  OpenAndEcho();
  // One byte over the limit is the smallest message that must fail.
  server_.SendToAll(std::vector<std::uint8_t>(WebSocketConnector::MaxMessageLength + 1, 1));
  ASSERT_TRUE(handler_->WaitFor("closed"));
  EXPECT_EQ(handler_->First("exception").type, ExceptionTypeDefine::ExceptionOnReceive);
}

TEST_F(WebSocketTest, CloseSendsACloseFrame) {
  Open();
  ASSERT_TRUE(handler_->WaitFor("open"));
  channel_->Close();
  ASSERT_TRUE(handler_->WaitFor("closed"));
  // Shows that the closing handshake was started and the socket not simply dropped.
  EXPECT_TRUE(server_.WaitForClosesReceived(1));
  // A reopen makes a new client.
  channel_->Open();
  // The handler is the same for both connections, so the second "open" is the one to wait for.
  ASSERT_TRUE(handler_->WaitFor("open", 2));
  test::Send(handler_->Session(), *config_.DataStructFactory, 2, test::Pattern(10));
  ASSERT_TRUE(handler_->WaitFor("message"));
  EXPECT_EQ(server_.Accepted(), 2u);
}

TEST_F(WebSocketTest, AHostWithoutSchemeIsReportedAndTheSyncFormsAreNotImplemented) {
  // Without "://" the address fails inside Open, before a client is made, yet the handler still
  // hears of it.
  Open(ProtocolDefine::WebSocketConnector, "127.0.0.1:1/x");
  ASSERT_TRUE(handler_->WaitFor("closed"));
  EXPECT_EQ(handler_->First("exception").text, WebSocketConnector::kHostMessage);
  ByteBuffer buffer;
  EXPECT_THROW(channel_->ReadBuffer(&buffer), host::NotImplementedException);
  EXPECT_THROW(channel_->WriteBuffer(&buffer), host::NotImplementedException);
}

TEST_F(WebSocketTest, AnUnparsableUrlIsAConnectFailure) {
  // The scheme is fine, so Open goes ahead; ParseUrl then refuses port 99999 inside ConnectAsync,
  // which covers the coroutine's failure path.
  Open(ProtocolDefine::WebSocketConnector, "ws://127.0.0.1:99999/");
  ASSERT_TRUE(handler_->WaitFor("closed"));
  EXPECT_EQ(handler_->First("exception").type, ExceptionTypeDefine::ExceptionOnConnect);
}

}  // namespace
}  // namespace corvane::network
