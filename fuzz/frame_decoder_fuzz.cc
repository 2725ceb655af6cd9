// The stream codec's decoder over a connection's reads. Input: one byte, the size of each read
// (1 to 256) and whether the frame limit is small, then the bytes the server sent. The messages
// that come out are exactly the whole frames of the stream, in order, up to the first frame that
// is over the limit or shorter than its header, which raises ExceptionOnReceive; the bytes of an
// unfinished frame wait in the session.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "host/errors.h"
#include "network/byte_buffer.h"
#include "network/data_struct_factory.h"
#include "network/default_codec.h"
#include "network/filter_chain_builder.h"
#include "network/net_contracts.h"
#include "network/net_exception.h"
#include "network/net_message.h"
#include "network/socket_session.h"
#include "network/test_message.h"

namespace {

namespace network = corvane::network;
namespace host = corvane::host;
using corvane::fuzz::Bytes;

// Four bytes of id and two of kind. A frame's length counts these six but not its own four-byte
// prefix, so 6 is the smallest valid length.
constexpr std::int32_t kHeaderLength = 6;
// Compared with the length field, which includes the header, so the largest body under this limit
// is 58 bytes.
constexpr std::int32_t kSmallLimit = 64;

using Message = network::test::TestMessage;

// The form in which the decoder's messages and the frames from Frames are compared, body bytes
// included.
struct Decoded {
  std::int32_t id;
  std::int16_t kind;
  Bytes body;
  bool operator==(const Decoded&) const = default;
};

// The connection a session belongs to: it only hands out the message factory.
class Connection final : public network::IChannel,
                         public network::IConnector,
                         public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(std::shared_ptr<network::IDataStructFactory> factory) {
    config_.DataStructFactory = std::move(factory);
  }

  std::shared_ptr<network::IFilterChainBuilder> FilterChainBuilder() const override {
    return builder_;
  }
  void SetFilterChainBuilder(std::shared_ptr<network::IFilterChainBuilder>) override {}
  std::shared_ptr<network::IHandler> Handler() const override { return nullptr; }
  void SetHandler(std::shared_ptr<network::IHandler>) override {}
  void Close() override {}
  void Open() override {}
  // The co_return after the throw makes this a coroutine, so the exception is raised when the
  // result is awaited and not at the call. Without it the function would throw at once.
  boost::asio::awaitable<std::int32_t> ReadBufferAsync(network::ByteBuffer*) override {
    throw host::NotImplementedException();
    co_return 0;
  }
  bool ReadBuffer(network::ByteBuffer*) override { throw host::NotImplementedException(); }
  bool WriteBuffer(network::ByteBuffer*) override { throw host::NotImplementedException(); }
  boost::asio::awaitable<std::int32_t> WriteBufferAsync(network::ByteBuffer*) override {
    throw host::NotImplementedException();
    co_return 0;
  }

  const network::NetConfig& NetConfig() const override { return config_; }
  void SetNetConfig(network::NetConfig) override {}
  std::shared_ptr<network::IProcessor> Processor() const override { return nullptr; }
  void SetProcessor(std::shared_ptr<network::IProcessor>) override {}
  std::shared_ptr<network::IDataStructFactory> DataStructFactory() const override {
    // The factory lives only in config_, so this getter and NetConfig give the same one. The
    // setters are empty, so it stays as constructed.
    return config_.DataStructFactory;
  }
  void SetDataStructFactory(std::shared_ptr<network::IDataStructFactory>) override {}

 private:
  network::NetConfig config_;
  std::shared_ptr<network::IFilterChainBuilder> builder_ =
      std::make_shared<network::DefaultFilterChainBuilder>();
};

// Records each message and gives it back to the factory.
class Output final : public network::IProtocolDecoderOutPut {
 public:
  explicit Output(network::IDataStructFactory& factory) : factory_(factory) {}
  void Write(network::INetMessage* net_message) override {
    auto* message = dynamic_cast<Message*>(net_message);
    FUZZ_CHECK(message != nullptr);
    if (const auto* body = message->Buffer(); body != nullptr && message->BufferLen() > 0) {
      FUZZ_CHECK(static_cast<std::size_t>(message->BufferLen()) <= body->size());
    }
    // Id, kind and body are taken before the message goes back to the factory on the next line,
    // after which it must not be read.
    decoded.push_back({message->id, message->kind, message->Body()});
    factory_.ReturnNetMessage(message);
  }
  void Flush(network::INextFilter&, network::IOSession&) override {}

  std::vector<Decoded> decoded;

 private:
  // Held by reference, so the factory must outlive this object. The target passes one with static
  // lifetime.
  network::IDataStructFactory& factory_;
};

// A big-endian value with its top bit cleared, as the buffer reads lengths and ids.
std::int32_t ReadInt(const std::uint8_t* p) {
  // Each byte is widened to unsigned before shifting, so a high first byte never reaches a sign
  // bit. The mask then turns 80 00 00 08 into 8.
  return static_cast<std::int32_t>((std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                    std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]}) &
                                   0x7fffffffu);
}

// The frames of `stream` read whole at once; `failed` when a frame breaks a rule.
std::vector<Decoded> Frames(corvane::fuzz::Input stream, std::int32_t limit, bool& failed) {
  std::vector<Decoded> frames;
  failed = false;
  std::size_t at = 0;
  // `at` never passes the end, because a frame is consumed only once it is known to fit, so the
  // subtraction cannot wrap. Fewer than four bytes left is an unfinished prefix and no failure.
  while (stream.size() - at >= 4) {
    const std::int32_t length = ReadInt(&stream[at]);
    // Judged from the prefix alone, before asking whether the body has arrived: four bytes holding
    // an oversized length already fail.
    if (length > limit) {
      failed = true;
      break;
    }
    // Comes before the header check, so a length of 5 with only three bytes after it counts as
    // unfinished. The same length with all five present fails.
    if (static_cast<std::size_t>(length) > stream.size() - at - 4) break;  // unfinished: it waits
    if (length < kHeaderLength) {
      failed = true;
      break;
    }
    const std::uint8_t* p = &stream[at + 4];
    frames.push_back({ReadInt(p), static_cast<std::int16_t>(p[4] << 8 | p[5]),
                      Bytes(p + kHeaderLength, p + length)});
    // Moves past prefix and frame: a length of 8 advances 12 bytes.
    at += 4 + static_cast<std::size_t>(length);
  }
  return frames;
}

// The inverse of Frames for one frame, all values big-endian. Id 1, kind 10 and body "hi" give
// length 8 and 12 bytes in total.
Bytes Frame(std::int32_t id, std::int16_t kind, const Bytes& body) {
  const auto length = static_cast<std::uint32_t>(kHeaderLength + body.size());
  Bytes frame;
  for (int shift = 24; shift >= 0; shift -= 8)
    frame.push_back(static_cast<std::uint8_t>(length >> shift));
  for (int shift = 24; shift >= 0; shift -= 8)
    frame.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(id) >> shift));
  frame.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(kind) >> 8));
  frame.push_back(static_cast<std::uint8_t>(kind));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

Bytes Stream(std::uint8_t control, std::initializer_list<Bytes> frames) {
  Bytes stream{control};
  for (const Bytes& frame : frames) stream.insert(stream.end(), frame.begin(), frame.end());
  return stream;
}

void Seeds(corvane::fuzz::Seeds& out) {
  const Bytes hello = Frame(1, 10, {'h', 'i'});
  const Bytes empty = Frame(2, -1, {});
  const Bytes large = Frame(3, 7, Bytes(3000, 'x'));
  out.Add("whole-reads", Stream(255, {hello, empty, large}));
  out.Add("byte-by-byte", Stream(0, {hello, empty, hello}));
  // Control 6 means reads of 13 bytes: the first holds the 12 bytes of hello and one byte of the
  // next prefix. That second frame announces 9 bytes but brings 2, so it stays pending without an
  // error.
  out.Add("unfinished", Stream(6, {hello, Bytes{0, 0, 0, 9, 0, 0}}));
  out.Add("over-small-limit", Stream(0x80 | 16, {hello, large}));
  // The second frame is complete at 5 bytes, one short of the header, so hello must come out
  // before the failure.
  out.Add("short-of-header", Stream(3, {hello, Bytes{0, 0, 0, 5, 1, 2, 3, 4, 5}}));
  // The top bit of a length or an id is not read.
  out.Add("top-bits", Stream(200, {Bytes{0x80, 0, 0, 8, 0xff, 0xff, 0xff, 0xfe, 0, 1}, hello}));
  out.Add("over-limit", Stream(40, {Bytes{0x7f, 0xff, 0xff, 0xff}}));
}

}  // namespace

CORVANE_FUZZ_TARGET(frame_decoder, Seeds) {
  if (data.empty()) return;
  // Factory, connection and decoder are built once and shared by all inputs. Whatever belongs to
  // one input is held in the session and the output.
  static const auto factory = std::make_shared<network::DefaultDataStructFactory<Message>>();
  static const auto connection = std::make_shared<Connection>(factory);
  static network::DefaultDecoder decoder;
  // The low seven bits give odd sizes, from 1 for 0 to 255 for 0x7f. The top bit is left for the
  // limit.
  const std::size_t read_size = static_cast<std::size_t>(data[0] & 0x7f) * 2 + 1;
  const std::int32_t limit =
      data[0] & 0x80 ? kSmallLimit : network::DefaultDecoder::DefaultMaxFrameLength;
  // Set on every run because the decoder is kept between inputs and would otherwise still hold the
  // previous limit.
  decoder.SetMaxFrameLength(limit);
  const auto stream = data.subspan(1);

  auto* session =
      network::SocketSessionPool::CreateSession<network::SocketSession>(connection, connection);
  Output output(*factory);
  bool failed = false;
  // Stops after the first failing read, as Frames stops at the first bad frame. The last read may
  // be shorter than read_size.
  for (std::size_t at = 0; at < stream.size() && !failed; at += read_size) {
    const std::size_t n = std::min(read_size, stream.size() - at);
    network::ByteBuffer read(static_cast<std::int32_t>(n));
    read.WriteData(stream.data() + at, static_cast<std::int32_t>(n));
    read.FlipRealLen(static_cast<std::int32_t>(n));
    try {
      decoder.Decode(*session, &read, output);
    } catch (const network::NetException& e) {
      FUZZ_CHECK(e.ExceptionType() == network::ExceptionTypeDefine::ExceptionOnReceive);
      failed = true;
    }
  }
  // Reached after a NetException too, since the loop catches it, so the session is given back on
  // both outcomes.
  network::SocketSessionPool::ReBackSession(session);
  bool expected_failure = false;
  const auto expected = Frames(stream, limit, expected_failure);
  FUZZ_CHECK(failed == expected_failure);
  // Checked after a failure as well: the frames ahead of the bad one must still have been
  // delivered, in order.
  FUZZ_CHECK(output.decoded == expected);
}
