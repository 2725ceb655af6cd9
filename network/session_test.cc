/*
 * Tests a socket session's life over an in-memory connector: filter order, closing, attributes,
 * pooling, sending, errors and use from several threads. The fixture joins a counting factory, a
 * recording handler and the connector. A typical test opens a session, feeds it bytes with Receive
 * or drains its queue with RunSendStep, then compares the recorded events, written bytes and
 * counters with the expected ones. Two tests at the end need no session and check the exception
 * and configuration types alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "host/errors.h"
#include "network/filter_chain.h"
#include "network/net_config.h"
#include "network/net_exception.h"
#include "network/socket_session.h"
#include "network/test_support.h"
#include "testing/log_capture.h"

namespace corvane::network {
namespace {

using test::Bytes;
using test::Frame;
using test::MemoryConnector;
using test::RecordingHandler;
using test::TestMessage;
using ::testing::ElementsAre;

// Counts what the connection's factory builds and takes back.
class CountingFactory : public DefaultDataStructFactory<TestMessage> {
 public:
  INetMessage* BuildNetMessage() override {
    ++built;
    return DefaultDataStructFactory::BuildNetMessage();
  }
  void ReturnNetMessage(INetMessage* message) override {
    ++returned;
    DefaultDataStructFactory::ReturnNetMessage(message);
  }
  // Atomic because the three-thread test uses the factory from more than one thread at once.
  std::atomic<int> built{0};
  std::atomic<int> returned{0};
};

// Records the events that pass it, under its name.
class NamedFilter : public FilterAdapter {
 public:
  // Filters given the same log append to one list, which is how a test sees the order across
  // filters.
  NamedFilter(std::string name, std::shared_ptr<std::vector<std::string>> log)
      : name_(std::move(name)), log_(std::move(log)) {}
  void MessageReceived(INextFilter& next, IOSession& session, NetObject* message) override {
    log_->push_back(name_ + " received");
    // Thrown after the event is logged and before it is passed on, so filters further along do not
    // see it.
    if (throw_on_receive) throw host::FormatException("bad bytes in " + name_);
    next.MessageReceived(session, message);
  }
  void MessageWrite(INextFilter& next, IOSession& session, NetObject* message) override {
    log_->push_back(name_ + " write");
    next.MessageWrite(session, message);
  }
  void OnClose(INextFilter& next, IOSession& session) override {
    log_->push_back(name_ + " close");
    next.OnClose(session);
  }
  void OnClosed(INextFilter& next, IOSession& session) override {
    log_->push_back(name_ + " closed");
    next.OnClosed(session);
  }
  bool throw_on_receive = false;

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
};

class SessionTest : public ::testing::Test {
 protected:
  // Handler and connector share one factory, so what is built for a session and what is given back
  // meet in the same counters.
  void SetUp() override {
    handler_->factory = factory_;
    connector_ = MemoryConnector::Make(factory_, handler_);
  }
  SocketSession* Open() { return connector_->OpenSession(); }

  std::shared_ptr<CountingFactory> factory_ = std::make_shared<CountingFactory>();
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();
  std::shared_ptr<MemoryConnector> connector_;
};

// Received and closed events run in the order of adding, while writes and close requests run in
// reverse. The name B is added twice on purpose: both filters stay in the chain, in the order they
// were added.
TEST_F(SessionTest, EventsPassTheFiltersInBuilderOrderOneWayAndBackTheOther) {
  auto log = std::make_shared<std::vector<std::string>>();
  connector_->FilterChainBuilder()
      ->AddLastChain("A", std::make_shared<NamedFilter>("A", log))
      .AddLastChain("B", std::make_shared<NamedFilter>("B", log))
      .AddLastChain("B", std::make_shared<NamedFilter>("B2", log));
  SocketSession* session = Open();
  auto chain = std::dynamic_pointer_cast<DefaultFilterChain>(session->FilterChain());
  EXPECT_THAT(chain->Names(), ElementsAre("head", "A", "B", "B", "tail"));

  // No codec turns the byte into a message, so the handler records "message none".
  test::Receive(*session, Bytes{1});
  ByteBuffer raw(8);
  raw.WriteData(Bytes{7, 8}, 0, 2);
  raw.Flip();
  session->SendMessage(&raw);  // no codec: the bytes go out unframed
  session->Close();
  EXPECT_THAT(
      *log, ElementsAre("A received", "B received", "B2 received", "B2 write", "B write", "A write",
                        "B2 close", "B close", "A close", "A closed", "B closed", "B2 closed"));
  EXPECT_THAT(handler_->Events(), ElementsAre("open", "message none", "closed"));
}

// The barrier releases the four threads together, so their first Close calls compete. Of eight
// calls in all, one may reach the transport and the handler.
TEST_F(SessionTest, CloseActsOnceWhoeverCallsAndFromHowManyThreads) {
  SocketSession* session = Open();
  std::barrier start(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      session->Close();
      session->Close();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(connector_->closes.load(), 1);
  EXPECT_EQ(handler_->Count("closed"), 1u);
  EXPECT_EQ(handler_->closed_session.load(), session);
}

TEST_F(SessionTest, ATransportCloseErrorReachesTheCallerAfterTheHandlerHeardOfTheClose) {
  SocketSession* session = Open();
  connector_->throw_on_close = true;
  EXPECT_THROW(session->Close(), host::IOException);
  EXPECT_EQ(handler_->Count("closed"), 1u);
  // throw_on_close is still set, so a second attempt to close the transport would throw here.
  EXPECT_NO_THROW(session->Close());  // already closed: nothing happens
}

TEST_F(SessionTest, AttributesKeepTheFirstValueStored) {
  SocketSession* session = Open();
  auto a = std::make_shared<ByteBuffer>(1);
  auto b = std::make_shared<ByteBuffer>(2);
  EXPECT_EQ(session->AddAttribute("x", a), a);
  // AddAttribute returns its argument, not the stored value: this call gives b although "x" still
  // holds a. Code that needs the winning value must read it back, as SessionObject does.
  EXPECT_EQ(session->AddAttribute("x", b), b);
  EXPECT_EQ(session->GetAttribute("x"), a);
  std::shared_ptr<NetObject> value;
  EXPECT_EQ(session->GetAttribute("absent"), nullptr);
  EXPECT_FALSE(session->HasAttribute("absent", value));
  // A stored null counts as present. HasAttribute tells it from an absent key, while GetAttribute
  // gives null for both.
  session->AddAttribute("empty", nullptr);
  EXPECT_TRUE(session->HasAttribute("empty", value));
  EXPECT_EQ(value, nullptr);
  session->Close();
}

// The probe looks at the session from inside OnClosed, where the connector and attributes must
// still be there; once Close returns, both are gone. had_links starts false, so a closed event
// that never came fails the test too.
TEST_F(SessionTest, TheClosedEventReachesTheHandlerBeforeTheSessionIsCleared) {
  SocketSession* session = Open();
  session->AddAttribute("mark", std::make_shared<ByteBuffer>(1));
  bool had_links = false;
  handler_->on_exception = nullptr;
  struct Probe : RecordingHandler {
    bool* had_links;
    void OnClosed(IOSession* s) override {
      *had_links = s->Connector() != nullptr && s->GetAttribute("mark") != nullptr;
    }
  };
  auto probe = std::make_shared<Probe>();
  probe->had_links = &had_links;
  session->SetHandler(probe);
  session->Close();
  EXPECT_TRUE(had_links);
  EXPECT_EQ(session->Connector(), nullptr);
  EXPECT_EQ(session->GetAttribute("mark"), nullptr);
}

TEST_F(SessionTest, ASessionGivenBackRefusesEverythingAndASecondReturn) {
  SocketSession* session = Open();
  session->Close();
  // Close has already given the session back, so this is a second return. It throws, whereas the
  // ordinary calls below are ignored without an error.
  EXPECT_THROW(SocketSessionPool::ReBackSession(session), host::InvalidOperationException);
  ByteBuffer raw(4);
  raw.WriteInt(1);
  raw.Flip();
  session->SendMessage(&raw);
  session->WriteBuffer(&raw);
  session->AddAttribute("late", std::make_shared<ByteBuffer>(1));
  test::Receive(*session, Frame(1, 0, {}));
  session->Close();
  EXPECT_EQ(session->GetAttribute("late"), nullptr);
  EXPECT_TRUE(connector_->Written().empty());
  EXPECT_THAT(handler_->Events(), ElementsAre("open", "closed"));
}

// Leaves an attribute and an unsent buffer in the session before closing it, then checks that
// neither is there when the pool hands out the same object again.
TEST_F(SessionTest, ARecycledSessionStartsClean) {
  SocketSession* first = Open();
  first->AddAttribute("x", std::make_shared<ByteBuffer>(1));
  ByteBuffer raw(4);
  raw.WriteInt(1);
  raw.Flip();
  first->WriteBuffer(&raw);
  EXPECT_EQ(first->Queue()->Count(), 1);
  first->Close();
  // The pool is first in, first out: take sessions until this one comes back.
  std::vector<SocketSession*> taken;
  SocketSession* again = nullptr;
  // The limit of 1000 keeps the loop finite if the session never comes back; the ASSERT_EQ below
  // then ends the test.
  for (int i = 0; i < 1000 && again != first; ++i) {
    again = connector_->OpenSession();
    taken.push_back(again);
  }
  ASSERT_EQ(again, first);
  EXPECT_EQ(again->GetAttribute("x"), nullptr);
  EXPECT_EQ(again->Queue()->Count(), 0);
  EXPECT_FALSE(again->IsClosing());
  auto chain = std::dynamic_pointer_cast<DefaultFilterChain>(again->FilterChain());
  EXPECT_THAT(chain->Names(), ElementsAre("head", "tail"));
  // The recycled session is in this list too, so it is closed here with the others.
  for (SocketSession* session : taken) session->Close();
}

TEST_F(SessionTest, ASendStepWritesTheQueueInOrderAndLogsEachBuffer) {
  SocketSession* session = Open();
  for (std::uint8_t i = 1; i <= 3; ++i) {
    // This buffer is destroyed at the end of each turn, before the send step runs, so the queue
    // has to hold its own copy of the bytes.
    ByteBuffer raw(4);
    raw.WriteByte(i);
    raw.Flip();
    session->WriteBuffer(&raw);
  }
  testing::LogCapture log;
  test::RunSendStep(*session);
  EXPECT_THAT(connector_->Written(), ElementsAre(Bytes{1}, Bytes{2}, Bytes{3}));
  EXPECT_EQ(log.Count(" send msg ======================== >"), 3u);
  test::RunSendStep(*session);  // an empty queue: waits and sends nothing
  EXPECT_EQ(connector_->Written().size(), 3u);
  std::stop_source stop;
  // With the stop requested beforehand, the step on the empty queue must end with the cancellation
  // exception instead of waiting.
  stop.request_stop();
  EXPECT_THROW(test::RunSendStep(*session, stop.get_token()), host::OperationCanceledException);
  session->Close();
}

// A failed write ends the step with one exception event; the session closes and what was still
// queued goes back to the pool unsent.
TEST_F(SessionTest, AFailedWriteIsReportedOnceAndClosesTheSession) {
  // Runs the same failure with a NetException and with another kind of error. Both must reach the
  // handler as kind 3, differing only in the message text.
  for (bool net_exception : {true, false}) {
    SCOPED_TRACE(net_exception);
    handler_->Clear();
    // A fresh connector for each round starts closes and the written bytes from nothing, as
    // handler_->Clear() does for the events.
    auto connector = MemoryConnector::Make(factory_, handler_);
    // The index counts from zero: write 0 sends Bytes{1}, write 1 fails, and the third buffer is
    // not tried.
    connector->fail_write_at = 1;
    connector->fail_with_net_exception = net_exception;
    SocketSession* session = connector->OpenSession();
    for (std::uint8_t i = 1; i <= 3; ++i) {
      ByteBuffer raw(4);
      raw.WriteByte(i);
      raw.Flip();
      session->WriteBuffer(&raw);
    }
    test::RunSendStep(*session);
    EXPECT_THAT(connector->Written(), ElementsAre(Bytes{1}));
    const std::string expected =
        net_exception ? "exception 3 write failed" : "exception 3 broken pipe";
    EXPECT_THAT(handler_->Events(), ElementsAre("open", expected, "closed"));
    EXPECT_EQ(connector->closes.load(), 1);
  }
}

TEST_F(SessionTest, AnErrorOnTheReceivePathIsReportedOnceAsExceptionOnReceive) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto filter = std::make_shared<NamedFilter>("A", log);
  filter->throw_on_receive = true;
  connector_->FilterChainBuilder()->AddLastChain("A", filter);
  Open();
  SocketSession* session =
      connector_->memory_processor().Session() == nullptr
          ? nullptr
          : dynamic_cast<SocketSession*>(connector_->memory_processor().Session());
  ASSERT_NE(session, nullptr);
  test::Receive(*session, Bytes{1, 2});
  // The kind is 2 on the receive path, where a failed write gives 3. The one exception event is
  // followed by the close.
  EXPECT_THAT(handler_->Events(), ElementsAre("open", "exception 2 bad bytes in A", "closed"));
}

TEST_F(SessionTest, AHandlerWhoseOnExceptionThrowsIsLoggedAndTheSessionStillClosesOnce) {
  testing::LogCapture log;
  // The handler owns the message it is given, so it returns it before throwing; otherwise the
  // returned count at the end would be one short.
  handler_->on_message = [this](IOSession*, INetMessage* message) {
    factory_->ReturnNetMessage(message);
    throw host::InvalidDataException("handler failed");
  };
  handler_->on_exception = [](IOSession*, const NetException&) {
    throw host::InvalidOperationException("handler failed again");
  };
  connector_->FilterChainBuilder()->AddLastChain("codec", test::StreamCodec());
  SocketSession* session = Open();
  // Both frames arrive in one read, and the codec filter decodes before it delivers. Two messages
  // therefore exist when the handler throws on the first, and the library has to return the
  // second.
  test::Receive(*session, test::Concat({Frame(1, 0, {'a'}), Frame(2, 0, {'b'})}));
  EXPECT_THAT(handler_->Events(), ElementsAre("open", "exception 2 handler failed", "closed"));
  EXPECT_EQ(log.Count("handler failed again"), 1u);
  EXPECT_EQ(connector_->closes.load(), 1);
  // The second message of the read never reached the released session: it went back.
  EXPECT_EQ(factory_->built.load(), 2);
  EXPECT_EQ(factory_->returned.load(), 2);  // the handler gave the first back
}

TEST_F(SessionTest, AWriteThatNoFilterEncodedIsRefused) {
  SocketSession* session = Open();
  // A message on the stack works only because this chain has no codec: an encoder would give it
  // back to the factory, which did not build it.
  TestMessage message;
  EXPECT_THROW(session->SendMessage(&message), host::InvalidOperationException);
  EXPECT_THROW(session->SendMessage(nullptr), host::InvalidOperationException);
  EXPECT_EQ(session->Queue()->Count(), 0);
  session->Close();
}

// The receive loop, the send loop and the game's thread use one session at once, and the game
// closes it while they run: every event is delivered before the close or not at all.
TEST_F(SessionTest, ReceiveSendAndCloseOnThreeThreadsAtOnce) {
  connector_->FilterChainBuilder()->AddLastChain("codec", test::StreamCodec());
  SocketSession* session = Open();
  std::atomic<bool> closed_seen{false};
  std::atomic<int> late_messages{0};
  // Counts messages that arrive once the closed event has been seen. The flag and the counter are
  // atomic because the events may come from different threads.
  struct Watcher : RecordingHandler {
    std::atomic<bool>* closed_seen;
    std::atomic<int>* late;
    void DealMessage(IOSession* s, INetMessage* m) override {
      if (closed_seen->load()) ++*late;
      factory->ReturnNetMessage(m);
      (void)s;
    }
    void OnClosed(IOSession*) override { closed_seen->store(true); }
  };
  auto watcher = std::make_shared<Watcher>();
  watcher->closed_seen = &closed_seen;
  watcher->late = &late_messages;
  watcher->factory = factory_;
  // The handler is replaced before the threads start, so all their events go to the watcher.
  session->SetHandler(watcher);

  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    const Bytes frames = test::Concat({Frame(1, 0, {'x'}), Frame(2, 0, {'y'})});
    while (!stop.load()) test::Receive(*session, frames);
  });
  std::thread sender_loop([&] {
    boost::asio::io_context io;
    while (!stop.load()) {
      auto done = boost::asio::co_spawn(io, session->ProcessSendQueueStepAsync({}),
                                        boost::asio::use_future);
      io.run();
      // run() leaves the context stopped when its work is done; without restart() the next turn
      // would run nothing and get() would wait for ever.
      io.restart();
      // Rethrows what the step threw. Nothing catches it in this thread, so an error in a send
      // step ends the test program.
      done.get();
    }
  });
  std::thread game([&] {
    for (int i = 0; i < 200; ++i) {
      // Taken from the factory because the encoder gives the message back to it after encoding.
      auto* message = static_cast<TestMessage*>(factory_->BuildNetMessage());
      message->id = i;
      session->SendMessage(message);
      // Reads an attribute while the receive thread is using the same session, so lookups run
      // alongside decoding.
      session->GetAttribute(DefaultDecoder::BufferKey);
    }
    session->Close();
  });
  game.join();
  // Set only after the game thread has closed the session, so the two loops may go on calling it
  // after the close, which must do no harm.
  stop = true;
  receiver.join();
  sender_loop.join();
  EXPECT_TRUE(closed_seen.load());
  EXPECT_EQ(late_messages.load(), 0);
  EXPECT_EQ(connector_->closes.load(), 1);
  // A session that has been closed can no longer be entered for use.
  EXPECT_FALSE(session->TryEnterUse());
}

TEST(NetContractsTest, ANetExceptionKeepsItsKindAndMessage) {
  // Goes through the kinds 0 to 5 by number, so the numeric values themselves are checked; other
  // tests compare them in texts such as "exception 3 write failed".
  for (int kind = 0; kind <= 5; ++kind) {
    const NetException error(static_cast<ExceptionTypeDefine>(kind),
                             "message " + std::to_string(kind));
    EXPECT_EQ(static_cast<int>(error.ExceptionType()), kind);
    EXPECT_EQ(error.Message(), "message " + std::to_string(kind));
    EXPECT_EQ(error.TypeName(), "NetException");
  }
}

TEST(NetContractsTest, AConfigsReceiveBufferServesOneConnectionOnly) {
  NetConfig config;
  // A config without a buffer gives null and does not throw, and asking does not use up the later
  // claim.
  EXPECT_EQ(config.ClaimInitSizeByteBuffer(), nullptr);
  ByteBuffer buffer(64);
  config.InitSizeByteBuffer = &buffer;
  // Copied before the claim, yet its own claim below throws: a copy with the same buffer shares
  // the claim with the original.
  const NetConfig copy = config;
  EXPECT_EQ(config.ClaimInitSizeByteBuffer(), &buffer);
  EXPECT_THROW(config.ClaimInitSizeByteBuffer(), host::InvalidOperationException);
  EXPECT_THROW(copy.ClaimInitSizeByteBuffer(), host::InvalidOperationException);
  NetConfig other = copy;
  ByteBuffer own(64);
  other.InitSizeByteBuffer = &own;  // a copy with its own buffer may connect
  EXPECT_EQ(other.ClaimInitSizeByteBuffer(), &own);
}

}  // namespace
}  // namespace corvane::network
