// The stream frame codec: 64-byte frames decoded from 64 KiB reads through a session's chain
// (codec filter, tail, handler giving each message back) and encoded into the send queue,
// beside a plain loop that only walks the 4-byte prefixes of the same reads. A counting operator
// new counts the allocations of one more cycle once the pools are warm (outside the timed loop,
// whose own bookkeeping allocates now and then).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "network/byte_buffer.h"
#include "network/data_struct_factory.h"
#include "network/default_codec.h"
#include "network/filter_chain.h"
#include "network/filter_chain_builder.h"
#include "network/net_contracts.h"
#include "network/net_message.h"
#include "network/protocol_codec_filter.h"
#include "network/socket_session.h"
#include "testing/allocation_count/allocation_count.h"

namespace {

using namespace corvane::network;

// A frame is a 4-byte length prefix, a 6-byte header and a body, so the body is 64 - 4 - 6 = 54
// bytes. The prefix counts only what follows it, which is why Reads writes 60 into it.
constexpr std::int32_t kFrameSize = 64;
constexpr std::int32_t kHeaderSize = 6;
constexpr std::int32_t kBodySize = kFrameSize - 4 - kHeaderSize;
constexpr std::int32_t kReadSize = 64 * 1024;

class Message : public BasicNetMessage {
 public:
  std::int32_t id = 0;
  std::int16_t kind = 0;
  std::int32_t BasicReadDataLen() const override { return kHeaderSize; }
  std::int32_t BasicWriteDataLen() const override { return kHeaderSize; }
  // Null until SetBuffer has run once. BM_EncodeFrames relies on this to allocate a body only for
  // a message that has never had one.
  std::vector<std::uint8_t>* Buffer() override { return has_buffer_ ? &buffer_ : nullptr; }
  void SetBuffer(std::vector<std::uint8_t> buffer) override {
    buffer_ = std::move(buffer);
    has_buffer_ = true;
  }
  std::int32_t BufferLen() const override { return buffer_len_; }
  void SetBufferLen(std::int32_t buffer_len) override { buffer_len_ = buffer_len; }
  // Clears the fields but leaves buffer_ and has_buffer_ alone, so a message used again still has
  // its storage and Buffer() stays non-null.
  void Release() override {
    id = 0;
    kind = 0;
    buffer_len_ = 0;
  }

 protected:
  // Reads 4 + 2 bytes, the size BasicReadDataLen reports, in the order WriteBasic writes them. A
  // field added to one must go into the other and into kHeaderSize.
  void ParseBasic(ByteBuffer& b) override {
    id = b.ReadInt();
    kind = b.ReadShort();
  }
  void WriteBasic(ByteBuffer& b) override {
    b.CheckAndAdd(kHeaderSize);
    b.WriteInt(id);
    b.WriteShort(kind);
  }

 private:
  std::vector<std::uint8_t> buffer_;
  bool has_buffer_ = false;
  std::int32_t buffer_len_ = 0;
};

class Handler : public IHandler {
 public:
  explicit Handler(std::shared_ptr<IDataStructFactory> factory) : factory_(std::move(factory)) {}
  void OnException(IOSession*, const NetException&) override { ++failures; }
  void OnOpen(IOSession*) override {}
  void OnClosed(IOSession*) override {}
  void DealMessage(IOSession*, INetMessage* message) override {
    ++messages;
    // Giving the message back is what lets the factory hand it out again, so it must not be
    // touched after this call.
    factory_->ReturnNetMessage(message);
  }
  // Plain counters without synchronization: the benchmark reads them on its own thread right after
  // firing the chain, so the handler has to run on that same thread.
  long messages = 0;
  long failures = 0;

 private:
  std::shared_ptr<IDataStructFactory> factory_;
};

class Processor : public IProcessor {
 public:
  void Execute() override {}
  void Cancel() override {}
  void RegisterSession(IOSession*) override {}
  void RemoveSession(IOSession* session) override { session->FilterChain()->FireClosed(); }
  // Writes nothing, so what the session queues stays in its send queue until BM_EncodeFrames takes
  // it out.
  void WriteBuffer(IOSession*, ByteBuffer*) override {}
};

// A connector without a transport: the benchmark delivers reads and drains the send queue.
class Connector : public IChannel,
                  public IConnector,
                  public std::enable_shared_from_this<Connector> {
 public:
  explicit Connector(std::shared_ptr<IDataStructFactory> factory) : factory_(std::move(factory)) {}
  std::shared_ptr<IFilterChainBuilder> FilterChainBuilder() const override { return builder_; }
  void SetFilterChainBuilder(std::shared_ptr<IFilterChainBuilder> b) override { builder_ = b; }
  std::shared_ptr<IHandler> Handler() const override { return handler_; }
  void SetHandler(std::shared_ptr<IHandler> handler) override { handler_ = handler; }
  void Close() override {}
  void Open() override {}
  // No bytes come from here; reads enter the chain through FireMessageReceived, called by the
  // benchmark itself.
  boost::asio::awaitable<std::int32_t> ReadBufferAsync(ByteBuffer*) override { co_return 0; }
  bool ReadBuffer(ByteBuffer*) override { return false; }
  bool WriteBuffer(ByteBuffer*) override { return true; }
  boost::asio::awaitable<std::int32_t> WriteBufferAsync(ByteBuffer* b) override {
    co_return b->Count();
  }
  const corvane::network::NetConfig& NetConfig() const override { return config_; }
  void SetNetConfig(corvane::network::NetConfig config) override { config_ = std::move(config); }
  std::shared_ptr<IProcessor> Processor() const override { return processor_; }
  void SetProcessor(std::shared_ptr<IProcessor> p) override { processor_ = p; }
  std::shared_ptr<IDataStructFactory> DataStructFactory() const override { return factory_; }
  void SetDataStructFactory(std::shared_ptr<IDataStructFactory> f) override { factory_ = f; }

 private:
  // Inside this class NetConfig and Processor name the accessor functions, so the types of the
  // same name need their scope written out.
  corvane::network::NetConfig config_;
  std::shared_ptr<IProcessor> processor_ = std::make_shared<::Processor>();
  std::shared_ptr<IDataStructFactory> factory_;
  std::shared_ptr<IFilterChainBuilder> builder_ = std::make_shared<DefaultFilterChainBuilder>();
  std::shared_ptr<IHandler> handler_;
};

struct Setup {
  // Members are initialized in the order they are declared, and both the handler and the connector
  // take the factory, so it has to stay first.
  std::shared_ptr<DefaultDataStructFactory<Message>> factory =
      std::make_shared<DefaultDataStructFactory<Message>>();
  std::shared_ptr<::Handler> handler = std::make_shared<::Handler>(factory);
  std::shared_ptr<Connector> connector = std::make_shared<Connector>(factory);
  SocketSession* session = nullptr;

  Setup() {
    connector->SetHandler(handler);
    // The codec must be on the builder before BuildFilterChain below, which fills the session's
    // own chain from it.
    connector->FilterChainBuilder()->AddLastChain(
        "codec", std::make_shared<ProtocolCodecFilter>(std::make_shared<DefaultCodecFactory>(
                     std::make_shared<DefaultDecoder>(), std::make_shared<DefaultEncoder>())));
    session = SocketSessionPool::CreateSession<SocketSession>(connector, connector);
    connector->FilterChainBuilder()->BuildFilterChain(*session->FilterChain());
  }
  // The pointer does not own the session, which came from SocketSessionPool, so it is closed
  // rather than deleted. The members are destroyed after this body, so the connector and handler
  // are still alive during the close.
  ~Setup() { session->Close(); }
};

// A stream of 64-byte frames; `reads` are consecutive cuts of `read_size` bytes.
std::vector<std::unique_ptr<ByteBuffer>> Reads(std::int32_t read_size, int count) {
  std::vector<std::uint8_t> stream(static_cast<std::size_t>(read_size) * count);
  for (std::size_t at = 0, id = 0; at + kFrameSize <= stream.size(); at += kFrameSize, ++id) {
    std::uint8_t* f = stream.data() + at;
    const std::uint32_t length = kFrameSize - 4;
    // The length goes out high byte first: 60 becomes 00 00 00 3C. The id follows in the same
    // order, and bytes 8 and 9, the kind, keep the vector's zeros.
    f[0] = static_cast<std::uint8_t>(length >> 24);
    f[1] = static_cast<std::uint8_t>(length >> 16);
    f[2] = static_cast<std::uint8_t>(length >> 8);
    f[3] = static_cast<std::uint8_t>(length);
    f[4] = static_cast<std::uint8_t>(id >> 24);
    f[5] = static_cast<std::uint8_t>(id >> 16);
    f[6] = static_cast<std::uint8_t>(id >> 8);
    f[7] = static_cast<std::uint8_t>(id);
    // The body starts at offset 10, after prefix and header, and repeats the low byte of the id:
    // frame 257 is filled with 0x01.
    std::memset(f + 10, static_cast<int>(id & 0xFF), kBodySize);
  }
  std::vector<std::unique_ptr<ByteBuffer>> reads;
  for (int i = 0; i < count; ++i) {
    auto read = std::make_unique<ByteBuffer>(read_size);
    read->WriteData(stream.data() + static_cast<std::size_t>(i) * read_size, read_size);
    read->FlipRealLen(read_size);
    reads.push_back(std::move(read));
  }
  return reads;
}

// Reads of a whole number of frames, or (arg 1) reads that end inside a frame.
void BM_DecodeFrames(benchmark::State& state) {
  // 65,526 bytes are 1,023 frames and 54 bytes over, so the first short read stops inside its
  // 1,024th frame and the second begins with that frame's last 10 bytes.
  const std::int32_t read_size = state.range(0) ? kReadSize - 10 : kReadSize;
  Setup setup;
  // 32 reads of 65,526 bytes hold 32,763 whole frames, so the cycle of reads stays in step.
  auto reads = Reads(read_size, state.range(0) ? 32 : 16);
  auto chain = setup.session->FilterChain();
  for (auto& read : reads) chain->FireMessageReceived(read.get());  // warm the pools
  const long before_allocations = corvane::testing::AllocationCount();
  for (auto& read : reads) chain->FireMessageReceived(read.get());
  const long steady_allocations = corvane::testing::AllocationCount() - before_allocations;
  const long before_messages = setup.handler->messages;
  std::size_t next = 0;
  for (auto _ : state) {
    ByteBuffer* read = reads[next].get();
    // The reads must be fired in order, since with arg 1 the tail of a cut frame is at the head of
    // the next read. Wrapping to the first is sound because the stream ends on a frame boundary.
    next = (next + 1) % reads.size();
    read->Position(0);
    chain->FireMessageReceived(read);
  }
  // Counted by the handler rather than worked out from the iterations, because a short read does
  // not complete the same number of frames every time.
  const long frames = setup.handler->messages - before_messages;
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * read_size);
  state.counters["allocs/cycle"] = static_cast<double>(steady_allocations);
  // An exception in the chain turns the result into an error, so a run that dropped frames does
  // not pass for a fast one.
  if (setup.handler->failures) state.SkipWithError("decoding failed");
}
BENCHMARK(BM_DecodeFrames)->Arg(0)->Arg(1);

// The floor: walk the prefixes of the same reads and nothing else.
void BM_PrefixLoop(benchmark::State& state) {
  auto reads = Reads(kReadSize, 16);
  std::int64_t frames = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::uint8_t* data = std::as_const(*reads[next]).Buffer().data();
    next = (next + 1) % reads.size();
    // The condition keeps the four prefix bytes inside the read. Each step is 4 + 60 = 64 bytes,
    // so 1,024 steps land exactly on 65,536 and end the walk.
    for (std::int32_t at = 0; at + 4 <= kReadSize;) {
      // The mask clears the top bit, so the cast to a signed step below cannot turn negative.
      const std::uint32_t length =
          (std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
           std::uint32_t{data[at + 2]} << 8 | data[at + 3]) &
          0x7FFFFFFFu;
      benchmark::DoNotOptimize(length);
      at += 4 + static_cast<std::int32_t>(length);
      ++frames;
    }
  }
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kReadSize);
}
BENCHMARK(BM_PrefixLoop);

// 1,024 messages a batch through the chain into the session's send queue, which is then drained.
void BM_EncodeFrames(benchmark::State& state) {
  constexpr int kBatch = 1024;
  Setup setup;
  IQueue<ByteBuffer*>* queue = setup.session->Queue();
  auto send_batch = [&] {
    for (int i = 0; i < kBatch; ++i) {
      auto* message = static_cast<Message*>(setup.factory->BuildNetMessage());
      message->id = i;
      // Taken only by a message without storage; one that comes back from the factory still has
      // its 54 bytes, which is why a batch runs before the allocations are counted.
      if (message->Buffer() == nullptr) message->SetBuffer(std::vector<std::uint8_t>(kBodySize));
      std::memset(message->Buffer()->data(), i & 0xFF, kBodySize);
      message->SetBufferLen(kBodySize);
      setup.session->SendMessage(message);
    }
    ByteBuffer* sent = nullptr;
    // The queue is emptied after each batch, or it would grow with every iteration. Each buffer is
    // handed back so that the next batch can use it again.
    while (queue->TryDequeue(sent)) {
      benchmark::DoNotOptimize(sent->Count());
      ByteBuffer::ReBackBuffer(sent);
    }
  };
  send_batch();  // warm the pools
  const long before_allocations = corvane::testing::AllocationCount();
  send_batch();
  const long steady_allocations = corvane::testing::AllocationCount() - before_allocations;
  for (auto _ : state) send_batch();
  const std::int64_t frames = static_cast<std::int64_t>(state.iterations()) * kBatch;
  state.SetItemsProcessed(frames);
  // Prefix and header count too: a batch is 1,024 * 64 = 65,536 bytes, as much as one full read in
  // BM_DecodeFrames.
  state.SetBytesProcessed(frames * kFrameSize);
  state.counters["allocs/cycle"] = static_cast<double>(steady_allocations);
}
BENCHMARK(BM_EncodeFrames);

}  // namespace

BENCHMARK_MAIN();
