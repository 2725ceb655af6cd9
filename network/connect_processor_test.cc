// The default connect processor's loops over a scripted channel: how each kind of read result
// ends the connection, and cancel and restart.
#include "network/connect_processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <variant>

#include "network/basic_connector.h"
#include "network/connector_test_support.h"

namespace corvane::network {
namespace {

using test::WaitingHandler;
using ::testing::ElementsAre;

// What one read does: deliver bytes, end (0) or fail.
using Read = std::variant<test::Bytes, int, std::exception_ptr>;

// A channel whose reads follow a script; past its end a read waits until the test ends it.
class ScriptedConnector final : public BasicConnector<SocketSession>, public IChannel {
 public:
  // The base class gets a fresh DefaultConnectProcessor built without arguments, so the loops run
  // on a strand from MakeStrand and read into a buffer of the default length.
  ScriptedConnector(network::NetConfig config, std::shared_ptr<IHandler> handler)
      : BasicConnector(config, std::make_shared<DefaultConnectProcessor>()),
        handler_(std::move(handler)) {}

  // Replaces whatever reads are left. The lock is needed because the receive loop takes reads on a
  // worker thread while the test thread sets them.
  void Script(std::deque<Read> reads) {
    std::lock_guard lock(mutex_);
    reads_ = std::move(reads);
  }
  // Opens one connection by hand, with this connector as the session's own channel. The connector
  // must be owned by a shared_ptr for shared_from_this to work.
  SocketSession* Connect() {
    auto* session = OnCreated(std::static_pointer_cast<ScriptedConnector>(shared_from_this()));
    OnConnected(session);
    return session;
  }

  std::shared_ptr<IFilterChainBuilder> FilterChainBuilder() const override { return builder_; }
  void SetFilterChainBuilder(std::shared_ptr<IFilterChainBuilder>) override {}
  std::shared_ptr<IHandler> Handler() const override { return handler_; }
  void SetHandler(std::shared_ptr<IHandler>) override {}
  void Close() override {
    // Counted before CloseConnect runs, so whatever the close triggers already sees the new value.
    ++closes;
    CloseConnect();
  }
  void Open() override {}
  boost::asio::awaitable<std::int32_t> ReadBufferAsync(ByteBuffer* buffer) override {
    std::optional<Read> next;
    {
      // The lock ends with this block, before the co_await below: a mutex held across a suspension
      // could be released on another thread and would block Script meanwhile.
      std::lock_guard lock(mutex_);
      if (!reads_.empty()) {
        next = reads_.front();
        reads_.pop_front();
      }
    }
    if (!next) {
      // Parks until the loop is stopped, as a socket read does until the socket closes.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                      std::chrono::milliseconds(2));
      boost::system::error_code ignored;
      // A failed wait lands in `ignored` instead of being thrown, so the timer cannot be mistaken
      // for a scripted read failure.
      co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
      // Looks at the script again, so reads set during the wait are still delivered.
      co_return co_await ReadBufferAsync(buffer);
    }
    // The held type decides the outcome: an exception is thrown into the awaiting loop, an int
    // such as 0 or -1 is returned untouched, and bytes are written to the buffer and reported by
    // their count.
    if (auto* error = std::get_if<std::exception_ptr>(&*next)) std::rethrow_exception(*error);
    if (auto* end = std::get_if<int>(&*next)) co_return *end;
    const auto& bytes = std::get<test::Bytes>(*next);
    buffer->WriteData(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    co_return static_cast<std::int32_t>(bytes.size());
  }
  bool ReadBuffer(ByteBuffer*) override { return false; }
  bool WriteBuffer(ByteBuffer*) override { return true; }
  // Reports the whole buffer as sent, so the send loop meets neither a partial write nor an error.
  boost::asio::awaitable<std::int32_t> WriteBufferAsync(ByteBuffer* buffer) override {
    co_return buffer->Count();
  }

  std::atomic<int> closes{0};

 private:
  std::shared_ptr<IHandler> handler_;
  std::shared_ptr<IFilterChainBuilder> builder_ = std::make_shared<DefaultFilterChainBuilder>();
  std::mutex mutex_;
  std::deque<Read> reads_;
};

class ConnectProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = test::Config(ProtocolDefine::TcpConnecter, "127.0.0.1");
    // The handler shares the config's message factory, because it gives messages back there after
    // recording them.
    handler_ = std::make_shared<WaitingHandler>(config_.DataStructFactory);
    connector_ = std::make_shared<ScriptedConnector>(config_, handler_);
    connector_->FilterChainBuilder()->AddLastChain("codec", test::StreamCodec());
  }
  void TearDown() override { connector_->Close(); }

  NetConfig config_;
  std::shared_ptr<WaitingHandler> handler_;
  std::shared_ptr<ScriptedConnector> connector_;
};

// A valid frame comes before the final read in each case, so the expected "message" shows that
// data received earlier is still delivered. The two ends without an error raise no exception
// event, a NetException keeps its type, another error becomes ExceptionOnReceive and a
// cancellation becomes SystemErr.
TEST_F(ConnectProcessorTest, EachReadResultEndsTheConnectionItsOwnWay) {
  struct Case {
    const char* name;
    Read last;
    std::vector<std::string> kinds;
    ExceptionTypeDefine type;
  };
  const auto fail = [](auto error) { return Read(std::make_exception_ptr(error)); };
  for (const Case& c : {
           Case{"end", Read(0), {"open", "message", "closed"}, {}},
           Case{"negative", Read(-1), {"open", "message", "closed"}, {}},
           Case{"net exception",
                fail(NetException(ExceptionTypeDefine::ExceptionOnReceive, "reset")),
                {"open", "message", "exception", "closed"},
                ExceptionTypeDefine::ExceptionOnReceive},
           Case{"other error",
                fail(host::IOException("disk on fire")),
                {"open", "message", "exception", "closed"},
                ExceptionTypeDefine::ExceptionOnReceive},
           Case{"cancelled",
                fail(host::OperationCanceledException("canceled")),
                {"open", "message", "exception", "closed"},
                ExceptionTypeDefine::SystemErr},
       }) {
    SCOPED_TRACE(c.name);
    // Without this, WaitFor("closed") would return at once on the previous case's event.
    handler_->Clear();
    connector_->Script({test::Frame(1, 2, {'a'}), c.last});
    connector_->Connect();
    ASSERT_TRUE(handler_->WaitFor("closed"));
    EXPECT_EQ(handler_->Kinds(), c.kinds);
    // The `type` of the first two cases is only a filler, so it is compared only when an exception
    // event was recorded.
    if (handler_->Count("exception") == 1) {
      EXPECT_EQ(handler_->First("exception").type, c.type);
      EXPECT_NE(handler_->First("exception").session, nullptr);
    }
    EXPECT_EQ(connector_->closes.load() > 0, true);
  }
}

// No script is set, so the reads stay parked and it is Cancel that ends the connection. Events are
// not cleared between rounds: in round 2 the test waits for the second "open", and exactly two
// "closed" events show that the extra Cancel closed nothing.
TEST_F(ConnectProcessorTest, CancelClosesOnceAndAgainAfterEveryRestart) {
  auto processor = std::static_pointer_cast<DefaultConnectProcessor>(connector_->Processor());
  for (int round = 1; round <= 3; ++round) {
    connector_->Connect();
    ASSERT_TRUE(handler_->WaitFor("open", round));
    processor->Cancel();
    processor->Cancel();  // only stops the loops again
    ASSERT_TRUE(handler_->WaitFor("closed", round));
    EXPECT_EQ(handler_->Count("closed"), static_cast<std::size_t>(round));
  }
  EXPECT_EQ(handler_->Count("exception"), 0u);
}

// The session is registered without Connect, so no loops run and no "open" is recorded; "closed"
// must come from Cancel alone, and the processor must have let go of the session by then.
TEST_F(ConnectProcessorTest, CancelBeforeExecuteClosesTheRegisteredSession) {
  auto* session = SocketSessionPool::CreateSession<SocketSession>(connector_, connector_);
  connector_->Processor()->RegisterSession(session);
  connector_->Processor()->Cancel();
  EXPECT_THAT(handler_->Kinds(), ElementsAre("closed"));
  EXPECT_EQ(std::static_pointer_cast<DefaultConnectProcessor>(connector_->Processor())->Session(),
            nullptr);
}

TEST(BasicConnectProcessorTest, ExecuteIsForTheConcreteProcessors) {
  BasicConnectProcessor processor;
  EXPECT_THROW(processor.Execute(), host::NotImplementedException);
  processor.Cancel();
  EXPECT_EQ(processor.Session(), nullptr);
}

}  // namespace
}  // namespace corvane::network
