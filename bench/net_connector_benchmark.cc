// Round trips and messages per second through the TCP and TLS connectors, beside a plain
// Boost.Asio client that frames the same messages, against the same loopback echo server.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "host/log/log.h"
#include "network/data_struct_factory.h"
#include "network/default_codec.h"
#include "network/filter_chain_builder.h"
#include "network/net_factory.h"
#include "network/net_message.h"
#include "network/protocol_codec_filter.h"
#include "testing/tcp_echo_server.h"
#include "testing/test_certificates.h"

namespace corvane::network {
namespace {

namespace asio = boost::asio;

// A message of a 6-byte header and a body.
class BenchMessage : public BasicNetMessage {
 public:
  std::int32_t BasicReadDataLen() const override { return 6; }
  std::int32_t BasicWriteDataLen() const override { return 6; }
  // Never null, so Send can resize the body in place without a check.
  std::vector<std::uint8_t>* Buffer() override { return &buffer_; }
  void SetBuffer(std::vector<std::uint8_t> buffer) override { buffer_ = std::move(buffer); }
  std::int32_t BufferLen() const override { return buffer_len_; }
  void SetBufferLen(std::int32_t buffer_len) override { buffer_len_ = buffer_len; }
  // Only the length is reset; the vector keeps its size, so a message used again needs no new
  // allocation for a body of the same size.
  void Release() override { buffer_len_ = 0; }

 protected:
  // The values are dropped, but the reads are still needed to move past the 4 + 2 header bytes to
  // the body.
  void ParseBasic(ByteBuffer& byte_buffer) override {
    byte_buffer.ReadInt();
    byte_buffer.ReadShort();
  }
  void WriteBasic(ByteBuffer& byte_buffer) override {
    byte_buffer.CheckAndAdd(6);
    byte_buffer.WriteInt(1);
    byte_buffer.WriteShort(2);
  }

 private:
  std::vector<std::uint8_t> buffer_;
  std::int32_t buffer_len_ = 0;
};

// Links the thread that delivers messages to the benchmark's thread: the atomics below are both
// the shared state and what the benchmark blocks on.
class CountingHandler : public IHandler {
 public:
  explicit CountingHandler(std::shared_ptr<IDataStructFactory> factory)
      : factory_(std::move(factory)) {}
  void OnException(IOSession*, const NetException&) override { failed.store(true); }
  void OnOpen(IOSession* opened) override {
    // Stored before the notify, so the ConnectorRun constructor, waiting on this value, wakes to a
    // non-null session.
    session.store(opened);
    session.notify_all();
  }
  void OnClosed(IOSession*) override {}
  void DealMessage(IOSession*, INetMessage* message) override {
    factory_->ReturnNetMessage(message);
    // Runs after the message went back, so a Send from the callback may reuse it, and before the
    // count rises. Once WaitFor returns, the callback of the last counted message is therefore
    // done and its captured locals can be set again.
    if (on_message) on_message();
    received.fetch_add(1, std::memory_order_release);
    received.notify_all();
  }
  // Blocks until the running total reaches count; the total is never reset, so callers pass a
  // cumulative figure. The wait sleeps only while the value still equals the one just loaded, so
  // an arrival between load and wait is not missed.
  void WaitFor(std::int64_t count) {
    for (std::int64_t now = received.load(std::memory_order_acquire); now < count;
         now = received.load(std::memory_order_acquire)) {
      received.wait(now, std::memory_order_acquire);
    }
  }

  std::atomic<IOSession*> session{nullptr};
  std::atomic<std::int64_t> received{0};
  std::atomic<bool> failed{false};
  std::function<void()> on_message;  // set before the first send

 private:
  std::shared_ptr<IDataStructFactory> factory_;
};

testing::TestCertificateAuthority& Authority() {
  // Created on first use and never destroyed, so it outlives every benchmark. Servers and clients
  // share this one authority, which is what lets the clients verify the certificates.
  static testing::TestCertificateAuthority& authority = *new testing::TestCertificateAuthority;
  return authority;
}

struct Setup {
  explicit Setup(bool tls)
      : server(tls ? std::optional(Authority().IssueServer({"127.0.0.1"})) : std::nullopt) {}
  testing::TcpEchoServer server;
};

// One connector to a fresh echo server for the benchmark's run.
struct ConnectorRun {
  explicit ConnectorRun(bool tls) : setup(tls) {
    NetConfig config;
    config.ProtocolDefine = tls ? ProtocolDefine::TcpTlsConnecter : ProtocolDefine::TcpConnecter;
    config.Host = "127.0.0.1";
    config.Port = setup.server.port();
    config.TlsTrustStorePem = Authority().CertificatePem();
    config.DataStructFactory = factory;
    handler = std::make_shared<CountingHandler>(factory);
    NetFactory net_factory;
    channel = net_factory.Start(nullptr).StartConnect(config, handler);
    channel->FilterChainBuilder()->AddLastChain(
        "codec", std::make_shared<ProtocolCodecFilter>(std::make_shared<DefaultCodecFactory>(
                     std::make_shared<DefaultDecoder>(), std::make_shared<DefaultEncoder>())));
    // Opened off the main thread, whose frames nobody runs here, so TLS opens on the worker pool.
    std::thread([this] { channel->Open(); }).join();
    while (handler->session.load() == nullptr) handler->session.wait(nullptr);
  }
  // Closes the channel while everything is still alive; the members then go in reverse order, the
  // echo server last.
  ~ConnectorRun() { channel->Close(); }

  void Send(std::size_t body) {
    auto* message = static_cast<BenchMessage*>(factory->BuildNetMessage());
    auto* buffer = message->Buffer();
    // The buffer only grows and may be longer than the body, so the length set below, not the
    // vector's size, says how much is sent.
    if (buffer->size() < body) buffer->resize(body);
    message->SetBufferLen(static_cast<std::int32_t>(body));
    handler->session.load()->SendMessage(message);
  }

  Setup setup;
  std::shared_ptr<DefaultDataStructFactory<BenchMessage>> factory =
      std::make_shared<DefaultDataStructFactory<BenchMessage>>();
  std::shared_ptr<CountingHandler> handler;
  std::shared_ptr<IChannel> channel;
};

void BM_ConnectorRoundTrip(benchmark::State& state) {
  ConnectorRun run(state.range(0) != 0);
  const auto body = static_cast<std::size_t>(state.range(1));
  std::int64_t sent = 0;
  for (auto _ : state) {
    run.Send(body);
    // One message is in flight at a time, and the total to wait for rises by one each round.
    run.handler->WaitFor(++sent);
  }
  if (run.handler->failed.load()) state.SkipWithError("the connection failed");
  state.SetItemsProcessed(state.iterations());
  // Each message carries 10 bytes besides the body, prefix and header, and travels out and back: a
  // 64-byte body counts as 74 * 2 = 148 bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body + 10) * 2);
}

// The handler sends the next message when the answer arrives, as a game that reacts in its
// handler does: the round trip without a hop to another thread.
void BM_ConnectorPingPong(benchmark::State& state) {
  ConnectorRun run(state.range(0) != 0);
  const auto body = static_cast<std::size_t>(state.range(1));
  constexpr std::int64_t kChain = 100;
  std::atomic<std::int64_t> left{0};
  run.handler->on_message = [&] {
    // fetch_sub returns the value before the subtraction. The first answer sees 100 and sends
    // again, the hundredth sees 1 and stops, so the opening send and 99 from here make 100
    // messages.
    if (left.fetch_sub(1) > 1) run.Send(body);
  };
  std::int64_t received = 0;
  for (auto _ : state) {
    left.store(kChain);
    run.Send(body);
    received += kChain;
    run.handler->WaitFor(received);
  }
  if (run.handler->failed.load()) state.SkipWithError("the connection failed");
  state.SetItemsProcessed(state.iterations() * kChain);
}

constexpr int kBurst = 64;

void BM_ConnectorMessages(benchmark::State& state) {
  ConnectorRun run(state.range(0) != 0);
  const auto body = static_cast<std::size_t>(state.range(1));
  std::int64_t sent = 0;
  for (auto _ : state) {
    // The whole burst is sent before any waiting, so this measures throughput with many messages
    // in flight, not latency.
    for (int i = 0; i < kBurst; ++i) run.Send(body);
    sent += kBurst;
    run.handler->WaitFor(sent);
  }
  if (run.handler->failed.load()) state.SkipWithError("the connection failed");
  state.SetItemsProcessed(state.iterations() * kBurst);
}

// The plain client: synchronous writes and reads of the same frames on this thread.
template <typename Stream>
struct PlainClient {
  explicit PlainClient(Stream& stream, std::size_t body) : stream(stream), frame(10 + body) {
    // The prefix counts header and body: a 64-byte body gives 70 in a frame of 74 bytes. The six
    // header bytes stay zero.
    const auto length = static_cast<std::uint32_t>(6 + body);
    frame[0] = static_cast<std::uint8_t>(length >> 24);
    frame[1] = static_cast<std::uint8_t>(length >> 16);
    frame[2] = static_cast<std::uint8_t>(length >> 8);
    frame[3] = static_cast<std::uint8_t>(length);
    // A reply is stored without its prefix, so the echo of a frame fits with four bytes to spare.
    reply.resize(frame.size());
  }
  void Write(int count) {
    for (int i = 0; i < count; ++i) asio::write(stream, asio::buffer(frame));
  }
  void Read(int count) {
    for (int i = 0; i < count; ++i) {
      std::uint8_t prefix[4];
      // asio::read returns only once the whole buffer is filled, so a prefix that arrives in
      // pieces is still read complete.
      asio::read(stream, asio::buffer(prefix));
      const std::uint32_t length =
          (std::uint32_t{prefix[0]} << 24) | (prefix[1] << 16) | (prefix[2] << 8) | prefix[3];
      asio::read(stream, asio::buffer(reply.data(), length));
    }
  }
  Stream& stream;
  std::vector<std::uint8_t> frame;
  std::vector<std::uint8_t> reply;
};

template <typename F>
void WithPlainStream(bool tls, F f) {
  Setup setup(tls);
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(
      {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(setup.server.port())});
  if (!tls) {
    // f is called with a bare socket here and with a TLS stream below, so it has to be generic.
    // Its timed loop runs inside the call, which leaves connect and handshake out of the figures.
    f(socket);
    return;
  }
  asio::ssl::context context(asio::ssl::context::tlsv12_client);
  context.add_certificate_authority(
      asio::buffer(Authority().CertificatePem().data(), Authority().CertificatePem().size()));
  context.set_verify_mode(asio::ssl::verify_peer);
  // The stream refers to the socket and does not own it; being declared later, it is destroyed
  // first.
  asio::ssl::stream<asio::ip::tcp::socket&> stream(socket, context);
  stream.handshake(asio::ssl::stream_base::client);
  f(stream);
}

void BM_PlainAsioRoundTrip(benchmark::State& state) {
  WithPlainStream(state.range(0) != 0, [&](auto& stream) {
    PlainClient client(stream, static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
      client.Write(1);
      client.Read(1);
    }
  });
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (state.range(1) + 10) * 2);
}

void BM_PlainAsioMessages(benchmark::State& state) {
  const auto body = static_cast<std::size_t>(state.range(1));
  WithPlainStream(state.range(0) != 0, [&](auto& stream) {
    PlainClient client(stream, body);
    // The executor only gives the base execution_context. The cast holds because WithPlainStream
    // builds the socket on an io_context.
    auto& io = static_cast<asio::io_context&>(stream.get_executor().context());
    for (auto _ : state) {
      // Writes and reads overlap on one thread, as an asynchronous client's would.
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            // Each write is awaited before the next starts, as overlapping async_write calls on
            // one stream could interleave their bytes.
            for (int i = 0; i < kBurst; ++i) {
              co_await asio::async_write(stream, asio::buffer(client.frame), asio::use_awaitable);
            }
          },
          asio::detached);
      // Reading has to go on beside the writing: with 64 KiB bodies a burst is about 4 MiB, enough
      // to fill the socket buffers both ways and stall a client that only writes.
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            for (int i = 0; i < kBurst; ++i) {
              std::uint8_t prefix[4];
              co_await asio::async_read(stream, asio::buffer(prefix), asio::use_awaitable);
              const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) | (prefix[1] << 16) |
                                           (prefix[2] << 8) | prefix[3];
              co_await asio::async_read(stream, asio::buffer(client.reply.data(), length),
                                        asio::use_awaitable);
            }
          },
          asio::detached);
      // run() returns once both coroutines have finished and leaves the context stopped; without
      // restart() the next run() would return at once.
      io.restart();
      io.run();
    }
  });
  state.SetItemsProcessed(state.iterations() * kBurst);
}

// Arguments: TLS (0 or 1), body bytes.
void Args(benchmark::internal::Benchmark* b) {
  for (int tls : {0, 1}) {
    for (int body : {64, 64 * 1024}) b->Args({tls, body});
  }
  // Real time, because the connectors do much of their work on other threads, which the CPU time
  // of the benchmark's thread would not show.
  b->ArgNames({"tls", "body"})->UseRealTime();
}

BENCHMARK(BM_ConnectorRoundTrip)->Apply(Args);
BENCHMARK(BM_ConnectorPingPong)->Apply(Args);
BENCHMARK(BM_PlainAsioRoundTrip)->Apply(Args);
BENCHMARK(BM_ConnectorMessages)->Apply(Args);
BENCHMARK(BM_PlainAsioMessages)->Apply(Args);

}  // namespace
}  // namespace corvane::network

// Written out instead of BENCHMARK_MAIN because the log sink has to be replaced before any
// benchmark runs.
int main(int argc, char** argv) {
  // Every buffer sent writes a log line; the benchmark measures the transport, not the sink.
  corvane::host::log::SetSink({});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
