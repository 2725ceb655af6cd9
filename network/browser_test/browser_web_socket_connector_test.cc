// The browser bridge end to end: the connector, its processor and the bridge socket over a fake
// page whose sockets talk to a loopback WebSocket server from one script thread. The game side
// runs on that thread too, as it does in a page.
#include "network/browser_web_socket_connector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <mutex>

#include "network/connector_test_support.h"
#include "testing/fake_browser_page.h"
#include "testing/log_capture.h"
#include "testing/web_socket_server.h"

namespace corvane::network {
namespace {

using test::WaitingHandler;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
  // Port 0 lets the system pick a free port. The acceptor closes on return, so a later connect is
  // refused unless something else takes the port in between.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// The lines the bridge writes through its error log delegate.
class BridgeLog {
 public:
  // The delegate is static and captures this object, so the destructor must remove it; otherwise a
  // later bridge error would call into a dead log.
  BridgeLog() {
    WebGLWebSocket::SetOnErrLogDelegate([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~BridgeLog() { WebGLWebSocket::SetOnErrLogDelegate(nullptr); }
  std::vector<std::string> Lines() const {
    // Returns a copy made under the lock, because the script thread may add a line while the test
    // reads.
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(BrowserWebSocketConnectorTest, WritesTheKindsSchemeAndKeepsTheRest) {
  struct Case {
    ProtocolDefine kind;
    const char* host;
    bool valid;
    const char* url;
  };
  for (const Case& c : {
           Case{ProtocolDefine::BrowserWebSocketsConnector, "ws://a.test:9/p?q=1", true,
                "wss://a.test:9/p?q=1"},
           Case{ProtocolDefine::BrowserWebSocketConnector, "wss://a.test/x", true, "ws://a.test/x"},
           Case{ProtocolDefine::BrowserWebSocketConnector, "http://h:1", true, "ws://h:1"},
           Case{ProtocolDefine::BrowserWebSocketsConnector, "  x://y://z", true, "wss://y://z"},
           Case{ProtocolDefine::BrowserWebSocketConnector, "a.test:80/p", false, ""},
           Case{ProtocolDefine::BrowserWebSocketConnector, "://a.test", false, ""},
       }) {
    const auto config = test::Config(c.kind, c.host);
    BrowserWebSocketConnector connector(config, nullptr);
    // Starts with text in it, so that a refused host shows the output was emptied and not merely
    // left alone.
    std::string url = "stale";
    EXPECT_EQ(connector.IsWebSocketUrl(c.host, url), c.valid) << c.host;
    EXPECT_EQ(url, c.url) << c.host;
  }
}

// Without a page every script function is not implemented: Open fails before it makes a
// session, and nothing else of the bridge runs.
TEST(BrowserWebSocketConnectorTest, WithoutAPageOpenFailsBeforeAnySessionIsMade) {
  ASSERT_FALSE(host::browser::HasWebSocketFunctions());
  const auto config = test::Config(ProtocolDefine::BrowserWebSocketConnector, "ws://127.0.0.1:1/");
  auto handler = std::make_shared<WaitingHandler>(config.DataStructFactory);
  const auto channel = test::Connect(config, handler);
  auto* connector = dynamic_cast<BrowserWebSocketConnector*>(channel.get());
  ASSERT_NE(connector, nullptr);
  const std::size_t bridge_sockets = WebGLWebSocket::Count();
  // A session taken and given back would leave one more idle in a pool that had none.
  const std::int32_t idle = SocketSessionPool::IdleCount();

  // The second attempt shows that the first left nothing behind: a socket or session still held
  // would make Open fail with the close-first message instead.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(channel->Open(), host::NotImplementedException) << attempt;
    EXPECT_EQ(connector->BrowserProcessor()->Session(), nullptr);
    EXPECT_EQ(connector->WebSocket(), nullptr);
    EXPECT_EQ(SocketSessionPool::IdleCount(), idle);
  }
  ByteBuffer buffer;
  // The length is 13 because a frame adds 10 bytes to its body, here 3 bytes long.
  buffer.WriteData(test::Frame(1, 2, test::Pattern(3)), 0, 13);
  buffer.Flip();
  // No bridge socket was ever stored, so the write answers false; it does not throw as the reads
  // below do.
  EXPECT_FALSE(channel->WriteBuffer(&buffer));
  channel->Close();
  EXPECT_TRUE(handler->Events().empty());
  EXPECT_EQ(WebGLWebSocket::Count(), bridge_sockets);
  EXPECT_THROW(channel->ReadBuffer(&buffer), host::NotImplementedException);
  // The awaitable is never awaited: the exception comes from the call itself.
  EXPECT_THROW(channel->ReadBufferAsync(&buffer), host::NotImplementedException);
  EXPECT_THROW(channel->WriteBufferAsync(&buffer), host::NotImplementedException);
}

TEST(BrowserConnectProcessorTest, AnErrorOrMessageWithoutASessionIsIgnored) {
  testing::LogCapture log;
  BrowserConnectProcessor processor;
  processor.Execute();  // nothing to start
  processor.OnWebSocketErr(host::Exception("socket broke"));
  const std::uint8_t bytes[] = {0, 0, 0, 1, 9};
  processor.OnWebSocketBinary(bytes, 5);
  processor.OnWebSocketClose(1000, "");
  processor.Cancel();
  // Just the error leaves a line with this text. The message, the close and the cancel find no
  // session and return.
  EXPECT_EQ(log.Count("socket broke"), 1u);
  EXPECT_EQ(processor.Session(), nullptr);
}

// Gives each test a loopback server, a fake page and a connector with a recording handler. Channel
// calls go through page_.Run, which returns after its task has run, so locals may be captured by
// reference and results read right after it. What the host reports comes later on the script
// thread, so tests wait for handler events before they check them.
class BrowserBridgeTest : public ::testing::Test {
 protected:
  // The bridge's socket count is shared by the whole process, so it is compared with its value at
  // the start and not with zero.
  void SetUp() override { bridge_sockets_ = WebGLWebSocket::Count(); }

  // Replaces the configuration, handler and connector of an earlier call, which lets one test run
  // several connections in turn. The cast also proves that the kind chosen led to the browser
  // connector. A failed ASSERT leaves this helper, not the test that called it.
  void Make(ProtocolDefine kind, const std::string& host) {
    config_ = test::Config(kind, host);
    handler_ = std::make_shared<WaitingHandler>(config_.DataStructFactory);
    channel_ = test::Connect(config_, handler_);
    connector_ = std::dynamic_pointer_cast<BrowserWebSocketConnector>(channel_);
    ASSERT_NE(connector_, nullptr);
  }
  // An empty host stands for the test server's echo address. The call returns once Open has run,
  // usually before the connection is up, so callers wait for "open" or "closed" themselves.
  void Open(ProtocolDefine kind = ProtocolDefine::BrowserWebSocketConnector,
            const std::string& host = "") {
    Make(kind, host.empty() ? server_.Url("/echo?room=1") : host);
    page_.Run([&] { channel_->Open(); });
  }
  // Brings the connection to a known state: the handler has recorded exactly "open" and "message"
  // when it succeeds, which later checks of the event list build on.
  void OpenAndEcho() {
    Open();
    ASSERT_TRUE(handler_->WaitFor("open"));
    page_.Run(
        [&] { test::Send(handler_->Session(), *config_.DataStructFactory, 1, test::Pattern(1)); });
    ASSERT_TRUE(handler_->WaitFor("message"));
  }
  // Every task the page had queued before this call has run.
  void Barrier() {
    page_.Run([] {});
  }
  // Returns what WriteBuffer answers. The local buffer is enough because Run does not come back
  // before the write is done.
  bool Write(const test::Bytes& bytes) {
    ByteBuffer buffer;
    buffer.WriteData(bytes, 0, static_cast<std::int32_t>(bytes.size()));
    buffer.Flip();
    bool sent = false;
    page_.Run([&] { sent = channel_->WriteBuffer(&buffer); });
    return sent;
  }
  void ExpectAllOnTheScriptThread() {
    for (const auto& event : handler_->Events()) {
      EXPECT_EQ(event.thread, page_.ScriptThread()) << event.kind;
    }
  }
  void TearDown() override {
    // Ends a connection the test left open; on a channel already closed it adds nothing.
    if (channel_) page_.Run([&] { channel_->Close(); });
    // Every host socket is freed after its last callback.
    EXPECT_TRUE(page_.WaitForLiveSockets(0));
    // A host socket may be gone while its last callback is still running. Waiting for that task to
    // end lets the bridge drop its table entry before the count is compared.
    Barrier();
    EXPECT_EQ(WebGLWebSocket::Count(), bridge_sockets_);
    EXPECT_EQ(page_.OffThreadCalls(), 0u);
  }

  // Members are destroyed in reverse order, so the connector, whose destructor may still close a
  // socket, goes before the log, the page and the server it relies on.
  testing::WebSocketServer server_;
  testing::FakeBrowserPage page_;
  BridgeLog bridge_log_;
  std::size_t bridge_sockets_ = 0;
  NetConfig config_;
  std::shared_ptr<WaitingHandler> handler_;
  std::shared_ptr<IChannel> channel_;
  std::shared_ptr<BrowserWebSocketConnector> connector_;
};

TEST_F(BrowserBridgeTest, OpensTheSessionAtOnceAndReportsOpenWhenTheHostDoes) {
  // The host is written with wss although the kind is the plain one, so the URL checked below also
  // shows the scheme being replaced on the way to the page.
  Make(ProtocolDefine::BrowserWebSocketConnector,
       "wss://127.0.0.1:" + std::to_string(server_.port()) + "/echo?room=1");
  page_.Run([&] {
    // Host callbacks run on this same thread, so none can come between Open and the two checks
    // after it.
    channel_->Open();
    // Made and registered before the host reports anything; the handler hears of it later.
    EXPECT_NE(connector_->BrowserProcessor()->Session(), nullptr);
    EXPECT_TRUE(handler_->Events().empty());
  });
  ASSERT_TRUE(handler_->WaitFor("open"));
  EXPECT_THAT(page_.CreatedUrls(),
              ElementsAre("ws://127.0.0.1:" + std::to_string(server_.port()) + "/echo?room=1"));
  EXPECT_THAT(page_.Protocols(), ElementsAre(""));
  EXPECT_THAT(server_.Targets(), ElementsAre("/echo?room=1"));
  // The handler was given the very session that Open registered, not a second one made when the
  // host connected.
  EXPECT_EQ(handler_->Session(), connector_->BrowserProcessor()->Session());
  ExpectAllOnTheScriptThread();
}

TEST_F(BrowserBridgeTest, EchoesFramedMessagesEachBinaryMessageWhole) {
  server_.SetFragmentSize(700);  // a message in many frames is still one callback
  Open();
  ASSERT_TRUE(handler_->WaitFor("open"));
  IOSession* session = handler_->Session();
  page_.Run([&] {
    auto& factory = *config_.DataStructFactory;
    test::Send(session, factory, 1, test::Pattern(3));
    // Far past the 1,024-byte receive buffer.
    test::Send(session, factory, 2, test::Pattern(50000, 5));
    // Two frames in one binary message, sent unframed as the game wrote them.
    const test::Bytes two =
        test::Concat({test::Frame(3, 7, test::Pattern(10, 2)), test::Frame(4, 7, {})});
    ByteBuffer raw;
    raw.WriteData(two, 0, static_cast<std::int32_t>(two.size()));
    raw.Flip();
    session->SendMessage(&raw);
  });
  // Four messages come from three sends: the last binary message carries two frames, and the
  // receiving chain splits them into ids 3 and 4.
  ASSERT_TRUE(handler_->WaitFor("message", 4));
  const auto events = handler_->Events();
  // One open and four messages, so no exception or extra event slipped in between.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[1].id, 1);
  EXPECT_EQ(events[1].body, test::Pattern(3));
  EXPECT_EQ(events[2].id, 2);
  EXPECT_EQ(events[2].body, test::Pattern(50000, 5));
  EXPECT_EQ(events[3].id, 3);
  EXPECT_EQ(events[3].body, test::Pattern(10, 2));
  EXPECT_EQ(events[4].id, 4);
  EXPECT_TRUE(events[4].body.empty());
  // The server counts binary messages, not frames: the two joined frames travelled as one.
  EXPECT_EQ(server_.Messages(), 3u);
  // The largest message was 50,000 body bytes plus 10 of framing, hence 50,010. The buffer keeps
  // that size after the smaller message that followed. It is read on the script thread because
  // that thread alone touches it.
  page_.Run(
      [&] { EXPECT_GE(connector_->BrowserProcessor()->ReceiveBuffer()->Buffer().size(), 50010u); });
  ExpectAllOnTheScriptThread();
}

TEST_F(BrowserBridgeTest, AServerCloseClosesTheSessionWithoutAnException) {
  OpenAndEcho();
  server_.CloseAll();
  ASSERT_TRUE(handler_->WaitFor("closed"));
  // The handler hears "closed" from inside the host's callback. The barrier lets that callback
  // finish, so that the socket checks below see its final state.
  Barrier();
  EXPECT_THAT(handler_->Kinds(), ElementsAre("open", "message", "closed"));
  EXPECT_EQ(handler_->First("closed").session, handler_->Session());
  EXPECT_EQ(connector_->WebSocket(), nullptr);
  EXPECT_EQ(page_.LiveSockets(), 0u);
  // The connector has let go of its socket, so the write answers false and does not raise an
  // error.
  EXPECT_FALSE(Write(test::Frame(1, 7, {})));
  ExpectAllOnTheScriptThread();
}

TEST_F(BrowserBridgeTest, AHostErrorReachesTheHandlerAsSystemErrAndClosesTheSession) {
  struct Case {
    const char* name;
    ProtocolDefine kind;
    std::string host;  // empty: the server, dropped once open
    const char* message;
  };
  // Taken once before the loop: a port that was just closed, so the connect to it is refused at
  // once.
  const std::string closed = "ws://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  const std::string plain = "ws://127.0.0.1:" + std::to_string(server_.port()) + "/";
  // Each round makes a new connector and handler on the same page and server. The three cases
  // cover a loss after opening and two failures before it, which must reach the handler in the
  // same way.
  for (const Case& c : {
           Case{"dropped", ProtocolDefine::BrowserWebSocketConnector, "",
                "WebSocket connection lost"},
           Case{"refused", ProtocolDefine::BrowserWebSocketConnector, closed,
                "WebSocket connection failed"},
           // Kind 7 speaks wss, which this plain server does not.
           Case{"wss to a plain server", ProtocolDefine::BrowserWebSocketsConnector, plain,
                "WebSocket connection failed"},
       }) {
    SCOPED_TRACE(c.name);
    if (c.host.empty()) {
      OpenAndEcho();
      server_.DropAll();
    } else {
      Open(c.kind, c.host);
    }
    ASSERT_TRUE(handler_->WaitFor("closed"));
    Barrier();
    const auto kinds = handler_->Kinds();
    // The refused cases record just "exception" and "closed", while the dropped one has "open" and
    // "message" before them. Comparing the last two events fits both.
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(kinds.end() - 2, kinds.end()),
                ElementsAre("exception", "closed"));
    const auto error = handler_->First("exception");
    EXPECT_EQ(error.type, ExceptionTypeDefine::SystemErr);
    EXPECT_THAT(error.text, StartsWith(c.message));
    EXPECT_NE(error.session, nullptr);
    // The error and the close must name one session, even where the connection never opened and no
    // "open" event introduced it.
    EXPECT_EQ(handler_->First("closed").session, error.session);
    EXPECT_EQ(connector_->WebSocket(), nullptr);
    EXPECT_EQ(page_.LiveSockets(), 0u);  // freed by the error callback: no close follows
    ExpectAllOnTheScriptThread();
    if (c.kind == ProtocolDefine::BrowserWebSocketsConnector) {
      // The page also remembers the URLs of the earlier rounds, so the last one belongs to this
      // case.
      EXPECT_THAT(page_.CreatedUrls().back(), StartsWith("wss://127.0.0.1:"));
    }
  }
}

TEST_F(BrowserBridgeTest, AGameCloseClosesTheSessionAndReturnsItToItsPool) {
  OpenAndEcho();
  IOSession* session = handler_->Session();
  // Read while the session is in use, so its return must raise the count by exactly one.
  const std::int32_t idle = SocketSessionPool::IdleCount();
  page_.Run([&] { channel_->Close(); });
  // Inside Close: the handler heard OnClosed and the session went back.
  EXPECT_THAT(handler_->Kinds(), ElementsAre("open", "message", "closed"));
  EXPECT_EQ(handler_->First("closed").session, session);
  EXPECT_EQ(SocketSessionPool::IdleCount(), idle + 1);
  EXPECT_EQ(connector_->WebSocket(), nullptr);
  EXPECT_EQ(connector_->BrowserProcessor()->Session(), nullptr);
  // The closing handshake reaches the server, and the host's close callback, for a socket the
  // connector no longer holds, frees it and changes nothing else.
  EXPECT_TRUE(server_.WaitForClosesReceived(1));
  EXPECT_TRUE(page_.WaitForLiveSockets(0));
  Barrier();
  page_.Run([&] { channel_->Close(); });  // again: nothing more
  EXPECT_EQ(handler_->Kinds().size(), 3u);
  // The late close callback for the released socket passed without the bridge reporting a failure.
  EXPECT_TRUE(bridge_log_.Lines().empty());
}

TEST_F(BrowserBridgeTest, AGameCloseWhileConnectingFreesTheHostSocket) {
  Make(ProtocolDefine::BrowserWebSocketConnector, server_.Url("/"));
  // Both calls share one script task, so the host cannot report an open between them; the handler
  // hears of a close without an open before it.
  page_.Run([&] {
    channel_->Open();
    channel_->Close();
  });
  EXPECT_THAT(handler_->Kinds(), ElementsAre("closed"));
  // The host gives up the connect and calls back; the bridge frees the socket.
  EXPECT_TRUE(page_.WaitForLiveSockets(0));
  Barrier();
  // Checked again after the host's last callback, which must add neither a second "closed" nor an
  // exception.
  EXPECT_THAT(handler_->Kinds(), ElementsAre("closed"));
}

TEST_F(BrowserBridgeTest, ASecondOpenIsRefusedUntilTheFirstIsClosed) {
  Make(ProtocolDefine::BrowserWebSocketConnector, server_.Url("/"));
  const auto expect_refused = [&] {
    // The message is compared because Open raises the same exception type for a bad host; the type
    // alone would not prove why it was refused.
    try {
      channel_->Open();
      ADD_FAILURE() << "a second Open must be refused";
    } catch (const host::Exception& error) {
      EXPECT_EQ(error.Message(), kCloseFirstMessage);
    }
  };
  page_.Run([&] {
    channel_->Open();
    expect_refused();  // connecting
  });
  ASSERT_TRUE(handler_->WaitFor("open"));
  page_.Run(expect_refused);  // open
  // The refused calls failed before a page socket was made, so there is still one URL, and the
  // first connection was left undisturbed.
  EXPECT_EQ(page_.CreatedUrls().size(), 1u);
  EXPECT_EQ(handler_->Count("open"), 1u);

  // Closed, the connector opens again with a fresh session.
  page_.Run([&] { channel_->Close(); });
  EXPECT_TRUE(page_.WaitForLiveSockets(0));
  // The same connector is used again: closing cleared both the socket and the registered session,
  // the two things Open checks first.
  page_.Run([&] { channel_->Open(); });
  ASSERT_TRUE(handler_->WaitFor("open", 2));
  page_.Run(
      [&] { test::Send(handler_->Session(), *config_.DataStructFactory, 8, test::Pattern(4)); });
  ASSERT_TRUE(handler_->WaitFor("message"));
  EXPECT_EQ(handler_->First("message").id, 8);
  EXPECT_EQ(page_.CreatedUrls().size(), 2u);
}

TEST_F(BrowserBridgeTest, WritesSendOnlyWhileTheSocketIsOpen) {
  Make(ProtocolDefine::BrowserWebSocketConnector, server_.Url("/"));
  const test::Bytes frame = test::Frame(5, 7, test::Pattern(6));
  EXPECT_FALSE(Write(frame));  // no bridge socket yet
  // Starts as true, so the check below fails if the write never ran.
  bool connecting_write = true;
  page_.Run([&] {
    channel_->Open();
    ByteBuffer buffer;
    buffer.WriteData(frame, 0, static_cast<std::int32_t>(frame.size()));
    buffer.Flip();
    // Written in the task that called Open, so the socket is certainly still connecting.
    connecting_write = channel_->WriteBuffer(&buffer);
  });
  EXPECT_FALSE(connecting_write);
  ASSERT_TRUE(handler_->WaitFor("open"));
  EXPECT_TRUE(Write(frame));
  ASSERT_TRUE(handler_->WaitFor("message"));
  EXPECT_EQ(handler_->First("message").id, 5);

  page_.Run([&] { channel_->Close(); });
  EXPECT_FALSE(Write(frame));
  // Data sent earlier reaches the server before the close does, so the message count is final once
  // the close has arrived.
  EXPECT_TRUE(server_.WaitForClosesReceived(1));
  // Just the write made while open arrived. The three refused ones, before Open, while connecting
  // and after Close, were not kept for later delivery.
  EXPECT_EQ(server_.Messages(), 1u);
  EXPECT_EQ(handler_->Count("message"), 1u);
}

TEST_F(BrowserBridgeTest, FailuresInCallbacksAndSendsGoToTheBridgeLog) {
  Make(ProtocolDefine::BrowserWebSocketConnector, server_.Url("/"));
  // The exception travels from the handler through the connector into the bridge's open callback,
  // which must log it and not let it reach the page.
  handler_->on_open = [](IOSession*) { throw host::InvalidOperationException("handler broke"); };
  page_.Run([&] { channel_->Open(); });
  ASSERT_TRUE(handler_->WaitFor("open"));
  // The "open" event is seen before the handler's exception has been caught and logged, so the
  // callback must be allowed to finish first.
  Barrier();
  page_.Run([&] {
    const auto socket = connector_->WebSocket();
    ASSERT_NE(socket, nullptr);
    const test::Bytes frame = test::Frame(9, 7, {});
    // The frame has 10 bytes, and 10 bytes from offset 2 would end at 12. Send logs this and
    // answers false without throwing.
    EXPECT_FALSE(socket->Send(frame, 2, frame.size()));  // past the end
    EXPECT_TRUE(socket->Send(frame, 0, frame.size()));
  });
  // Two lines in this order: the handler's failure, then the refused send. The good send adds
  // none.
  EXPECT_THAT(bridge_log_.Lines(),
              ElementsAre("OnOpenCallback err ::handler broke", StartsWith("SendErr::")));
  // The session stayed open: the frame sent whole comes back.
  ASSERT_TRUE(handler_->WaitFor("message"));
  EXPECT_EQ(handler_->First("message").id, 9);
}

TEST_F(BrowserBridgeTest, CallbacksForUnknownIdsOrOldSocketsChangeNothing) {
  OpenAndEcho();
  const std::uint32_t unknown = 0xFFFFFFF0u;
  page_.Run([&] {
    const std::uint8_t frame[] = {0, 0, 0, 6, 0, 0, 0, 9, 0, 7};
    WebGLWebSocket::OnOpenCallback(unknown);
    WebGLWebSocket::OnBinaryCall(unknown, frame, 10);
    WebGLWebSocket::OnWebSocketErrCallBack(unknown, "no such socket");
    WebGLWebSocket::OnCloseCallback(unknown, 1000, "no such socket");
    // A socket of this connector that is not its current one.
    WebGLWebSocket other("ws://127.0.0.1:1/", "");
    connector_->OnWebSocketOpen(other);
    connector_->OnWebSocketBinary(other, frame, 10);
    connector_->OnWebSocketErr(other, host::Exception("old socket"));
    connector_->OnWebSocketClose(other, 1000, "old socket");
  });
  // An open, a message, an error and a close were each called back for wrong sockets, and not one
  // reached the handler.
  EXPECT_THAT(handler_->Kinds(), ElementsAre("open", "message"));
  EXPECT_NE(connector_->BrowserProcessor()->Session(), nullptr);
  // A further round trip proves that the real connection still works, not merely that its session
  // is registered.
  page_.Run(
      [&] { test::Send(handler_->Session(), *config_.DataStructFactory, 2, test::Pattern(2)); });
  ASSERT_TRUE(handler_->WaitFor("message", 2));
  EXPECT_TRUE(bridge_log_.Lines().empty());
}

}  // namespace
}  // namespace corvane::network
