/*
 * Checks how bytes become messages and messages become bytes, for length-prefixed streams, for
 * datagrams and for the encoder's output queue. The session tests push raw bytes into an in-memory
 * connection and compare the events the handler recorded; in the other direction they send a
 * message, run the send step and compare the written bytes. A stream frame is a 4-byte big-endian
 * length, a 6-byte header and the body, and the length counts header and body but not itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/errors.h"
#include "network/datagram_codec.h"
#include "network/default_codec.h"
#include "network/protocol_codec_filter.h"
#include "network/test_support.h"

namespace corvane::network {
namespace {

using test::Bytes;
using test::Concat;
using test::Frame;
using test::MemoryConnector;
using test::RecordingHandler;
using test::TestMessage;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override { handler_->factory = factory_; }
  SocketSession* Open(std::shared_ptr<IFilter> codec = test::StreamCodec()) {
    connector_ = MemoryConnector::Make(factory_, handler_);
    connector_->FilterChainBuilder()->AddLastChain("codec", std::move(codec));
    return connector_->OpenSession();
  }
  // Leaves out the "open" events, so an expected list starts with the first message or exception.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const auto& event : handler_->Events()) {
      if (event != "open") messages.push_back(event);
    }
    return messages;
  }
  // Encoding runs inside SendMessage, which is why a codec failure can be caught around this call,
  // before the send step. The message goes back to factory_ once encoded, so it must not be used
  // afterwards.
  void Send(SocketSession& session, std::int32_t id, std::int16_t kind, const Bytes& body) {
    auto* message = static_cast<TestMessage*>(factory_->BuildNetMessage());
    message->id = id;
    message->kind = kind;
    message->SetBody(body);
    session.SendMessage(message);
  }
  // One call covers what has been queued so far: two sends followed by one call yield two entries.
  std::vector<Bytes> Sent(SocketSession& session) {
    test::RunSendStep(session);
    return connector_->Written();
  }

  std::shared_ptr<DefaultDataStructFactory<TestMessage>> factory_ =
      std::make_shared<DefaultDataStructFactory<TestMessage>>();
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();
  // Declared last and so destroyed first, ahead of the fixture's own references to the handler and
  // the factory.
  std::shared_ptr<MemoryConnector> connector_;
};

// Two frames and the start of a third, cut once at every byte: each message appears exactly when
// its last byte has arrived, and the partial frame stays buffered.
TEST_F(CodecTest, FramesSplitAtEveryByteAppearWhenTheirLastByteArrives) {
  const Bytes first = Frame(1, 10, {'h', 'i'});
  const Bytes second = Frame(2, 20, {});
  const Bytes stream = Concat({first, second, Bytes{0, 0, 0, 7, 0}});
  // The frames take 12 and 10 bytes and the tail 5, so the cut runs from 0 to 27. A cut of 11
  // yields no message, 12 the first and 22 both; at 0 and at 27 one of the two reads is empty.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    handler_->Clear();
    SocketSession* session = Open();
    test::Receive(*session, Bytes(stream.begin(), stream.begin() + cut));
    std::vector<std::string> expected;
    if (cut >= first.size()) expected.push_back("message 1 10 hi");
    if (cut >= first.size() + second.size()) expected.push_back("message 2 20 ");
    EXPECT_EQ(Messages(), expected);
    test::Receive(*session, Bytes(stream.begin() + cut, stream.end()));
    EXPECT_THAT(Messages(), ElementsAre("message 1 10 hi", "message 2 20 "));
    const auto acc =
        std::dynamic_pointer_cast<ByteBuffer>(session->GetAttribute(DefaultDecoder::BufferKey));
    ASSERT_NE(acc, nullptr);
    // The leftover still begins with its length prefix: the tail announces 7 bytes and has
    // delivered one, and the prefix is not consumed until the frame is whole.
    EXPECT_THAT(test::Content(*acc), ElementsAre(0, 0, 0, 7, 0));
    session->Close();
  }
}

TEST_F(CodecTest, ManyFramesInOneReadBecomeDistinctMessagesInOrder) {
  Bytes stream;
  for (int i = 0; i < 500; ++i) {
    // Kind, body length and letter vary at different rates, so a mixed-up frame shows. Frame 33
    // has kind 5 and three times 'h', giving "message 33 5 hhh"; each fifth frame has an empty
    // body.
    stream =
        Concat({stream, Frame(i, static_cast<std::int16_t>(i % 7), Bytes(i % 5, 'a' + i % 26))});
  }
  SocketSession* session = Open();
  test::Receive(*session, stream);
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 500u);
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(messages[i], "message " + std::to_string(i) + " " + std::to_string(i % 7) + " " +
                               std::string(i % 5, static_cast<char>('a' + i % 26)));
  }
  session->Close();
}

TEST_F(CodecTest, AnEmptyBodyKeepsTheBufferOfThePreviousMessage) {
  SocketSession* session = Open();
  TestMessage* seen = nullptr;
  std::vector<std::uint8_t> kept;
  // Starts at -1 so that the 0 expected below proves the handler ran.
  std::int32_t len = -1;
  // With no factory in the handler, the test keeps the message beyond the callback and gives it
  // back itself. That return before the second read is what lets the same message be used again.
  handler_->factory = nullptr;
  handler_->on_message = [&](IOSession*, INetMessage* m) {
    seen = static_cast<TestMessage*>(m);
    len = m->BufferLen();
    // Copies three bytes whatever BufferLen says, to show that old contents stay in the array. The
    // length alone tells how much of it belongs to the current message.
    kept = m->Buffer() ? Bytes(m->Buffer()->begin(), m->Buffer()->begin() + 3) : Bytes{};
  };
  test::Receive(*session, Frame(1, 0, {'a', 'b', 'c'}));
  factory_->ReturnNetMessage(seen);
  test::Receive(*session, Frame(2, 0, {}));  // L equals the header length
  EXPECT_EQ(len, 0);
  EXPECT_THAT(kept, ElementsAre('a', 'b', 'c'));
  factory_->ReturnNetMessage(seen);
  session->Close();
}

TEST_F(CodecTest, ABodyGrowsTheMessageBufferByTheRuleAndLaterBodiesReuseIt) {
  TestMessage message;
  message.SetBuffer(std::vector<std::uint8_t>(1024));
  ByteBuffer frame(2048);
  frame.WriteInt(5);
  frame.WriteShort(0);
  frame.WriteData(Bytes(1500, 9), 0, 1500);
  frame.Flip();
  // The second argument counts the header too: 6 + 1500 = 1506. The body does not fit in 1024
  // bytes, and the array grows to 4096, not just to the size needed.
  message.Parse(frame, 1506);
  EXPECT_EQ(message.Buffer()->size(), 4096u);
  EXPECT_EQ(message.BufferLen(), 1500);
  std::vector<std::uint8_t>* array = message.Buffer();
  ByteBuffer small(256);
  small.WriteInt(6);
  small.WriteShort(0);
  small.WriteData(Bytes(100, 1), 0, 100);
  small.Flip();
  message.Parse(small, 106);
  EXPECT_EQ(message.Buffer(), array);
  EXPECT_EQ(message.Buffer()->size(), 4096u);
  EXPECT_EQ(message.BufferLen(), 100);
}

TEST_F(CodecTest, EncodingFramesTheDeclaredLengthsAndGivesTheMessageBack) {
  SocketSession* session = Open();
  // Six different header bytes expose any slip in byte order. With no body the prefix is 6, the
  // header alone.
  Send(*session, 0x01020304, 0x0506, {});
  Send(*session, 9, 1, {'x', 'y'});
  EXPECT_THAT(Sent(*session),
              ElementsAre(Bytes{0, 0, 0, 6, 1, 2, 3, 4, 5, 6}, Concat({Frame(9, 1, {'x', 'y'})})));
  // Both went back to the factory: the next two built are the ones sent.
  auto* again = static_cast<TestMessage*>(factory_->BuildNetMessage());
  // A recycled message comes back reset, with neither of the ids just sent.
  EXPECT_EQ(again->id, 0);
  EXPECT_TRUE(again->Body().empty());
  factory_->ReturnNetMessage(again);

  ByteBuffer raw(4);
  raw.WriteData(Bytes{1, 2, 3}, 0, 3);
  raw.Flip();
  // Moves the read position to 1, so that getting all three bytes out proves the position is
  // ignored.
  raw.ReadByte();
  session->SendMessage(&raw);  // a plain buffer goes out unframed, from index 0
  EXPECT_EQ(Sent(*session).back(), (Bytes{1, 2, 3}));
  session->Close();
}

TEST_F(CodecTest, AFrameAnnouncingMoreThanTheLimitClosesTheSessionAtItsPrefix) {
  auto decoder = std::make_shared<DefaultDecoder>();
  EXPECT_EQ(decoder->MaxFrameLength(), 16 * 1024 * 1024);
  decoder->SetMaxFrameLength(100);
  // The refused value leaves the limit at 100, as the exception text below confirms.
  EXPECT_THROW(decoder->SetMaxFrameLength(-1), host::ArgumentOutOfRangeException);
  SocketSession* session = Open(test::StreamCodec(decoder));
  // The limit is inclusive and covers the header: 94 + 6 = 100 passes, while 101 is refused on the
  // four prefix bytes alone.
  test::Receive(*session, Frame(1, 0, Bytes(94, 'a')));  // L = 100: allowed
  test::Receive(*session, Bytes{0, 0, 0, 101});          // nothing of its body yet
  EXPECT_THAT(
      Messages(),
      ElementsAre("message 1 0 " + std::string(94, 'a'),
                  "exception 2 A frame of 101 bytes is longer than the limit of 100", "closed"));
}

TEST_F(CodecTest, TheDefaultLimitRefusesAHugeAnnouncement) {
  SocketSession* session = Open();
  // The prefix is the largest 32-bit signed value, 2147483647, against a default limit of 16 *
  // 1024 * 1024 = 16777216.
  test::Receive(*session, Bytes{0x7F, 0xFF, 0xFF, 0xFF, 1, 2});
  EXPECT_THAT(Messages(), ElementsAre("exception 2 A frame of 2147483647 bytes is longer than "
                                      "the limit of 16777216",
                                      "closed"));
}

TEST_F(CodecTest, AFrameShorterThanTheHeaderClosesTheSession) {
  for (std::uint8_t length : {0, 5}) {
    SCOPED_TRACE(static_cast<int>(length));
    handler_->Clear();
    SocketSession* session = Open();
    // A valid frame follows the bad one in the same read, and no message may come of it: after the
    // failure the rest of the read is dropped.
    test::Receive(*session, Concat({Bytes{0, 0, 0, length}, Bytes(length, 1), Frame(1, 0, {})}));
    EXPECT_THAT(Messages(), ElementsAre("exception 2 A frame of " + std::to_string(length) +
                                            " bytes is shorter than the 6-byte message header",
                                        "closed"));
  }
}

// Ten bytes whatever the message; decoding reads them back as a fixed header.
class TenByteCodec : public IMessageCodec {
 public:
  // Swaps the 6-byte header for id 77 and kind 3 and keeps the rest, so len must be at least 6.
  // The returned buffer is a member that the next call overwrites.
  ByteBuffer* DecodeBuffer(ByteBuffer* src, std::int32_t len, IOSession&) override {
    Bytes bytes(static_cast<std::size_t>(len));
    src->ReadData(bytes, 0, len);
    plain_.ClearBuff();
    plain_.WriteInt(77);
    plain_.WriteShort(3);
    plain_.WriteData(bytes, 6, len - 6);  // keep the tail as the body
    plain_.Flip();
    return &plain_;
  }
  ByteBuffer* EncodeBuffer(ByteBuffer* byte_buffer, IOSession&) override {
    // Keeps what the codec was handed, which is header and body before a length prefix is added.
    seen = test::Content(*byte_buffer);
    encoded_.ClearBuff();
    encoded_.WriteData(Bytes{0, 0, 0, 1, 0, 2, 'e', 'n', 'c', '!'}, 0, 10);
    encoded_.Flip();
    return &encoded_;
  }
  void Release() override {}
  Bytes seen;

 private:
  ByteBuffer plain_{64};
  ByteBuffer encoded_{64};
};

TEST_F(CodecTest, AMessageCodecTransformsWhatTheStreamCodecFrames) {
  SocketSession* session = Open();
  auto codec = std::make_shared<TenByteCodec>();
  session->AddAttribute(DefaultCodecFactory::MessageCodecKey, codec);
  Send(*session, 5, 6, {'a'});
  // The prefix is 10, the length of the codec's output, not the 7 bytes of the original message:
  // framing comes after the transformation.
  EXPECT_THAT(Sent(*session),
              ElementsAre(Bytes{0, 0, 0, 10, 0, 0, 0, 1, 0, 2, 'e', 'n', 'c', '!'}));
  EXPECT_THAT(codec->seen, ElementsAre(0, 0, 0, 5, 0, 6, 'a'));
  test::Receive(*session, Bytes{0, 0, 0, 8, 9, 9, 9, 9, 9, 9, 'o', 'k'});
  EXPECT_THAT(Messages(), ElementsAre("message 77 3 ok"));
  session->Close();
}

TEST_F(CodecTest, AMessageCodecAttributeOfTheWrongKindOrEmptyFailsAsWritten) {
  SocketSession* session = Open();
  session->AddAttribute(DefaultCodecFactory::MessageCodecKey, nullptr);
  // Decoding treats an empty value as absent; encoding takes its presence as the switch.
  test::Receive(*session, Frame(1, 2, {'p'}));
  EXPECT_THAT(Messages(), ElementsAre("message 1 2 p"));
  EXPECT_THROW(Send(*session, 1, 1, {}), host::InvalidOperationException);
  session->Close();

  handler_->Clear();
  SocketSession* other = Open();
  other->AddAttribute(DefaultCodecFactory::MessageCodecKey, std::make_shared<ByteBuffer>(1));
  // The same bad attribute surfaces in two ways: encoding throws to the sender, while decoding
  // reports an exception event and closes the session.
  EXPECT_THROW(Send(*other, 1, 1, {}), host::InvalidCastException);
  test::Receive(*other, Frame(1, 2, {}));
  EXPECT_THAT(Messages(), ElementsAre("exception 2 The session attribute \"IMessageCodecKey\" "
                                      "holds an object of another kind",
                                      "closed"));
}

std::shared_ptr<ProtocolCodecFilter> DatagramCodec() {
  return std::make_shared<ProtocolCodecFilter>(std::make_shared<DefaultCodecFactory>(
      std::make_shared<DatagramDeCoder>(), std::make_shared<DatagramEnCoder>()));
}

TEST_F(CodecTest, ADatagramIsOneMessageWithoutAPrefix) {
  // Messages here have a 4-byte header, so the connector needs a factory of its own, and the
  // callback returns them to that factory instead of factory_.
  auto short_factory = std::make_shared<DefaultDataStructFactory<test::ShortHeaderMessage>>();
  connector_ = MemoryConnector::Make(short_factory, handler_);
  connector_->FilterChainBuilder()->AddLastChain("codec", DatagramCodec());
  SocketSession* session = connector_->OpenSession();
  std::int32_t len = -1;
  handler_->factory = nullptr;
  handler_->on_message = [&](IOSession*, INetMessage* m) {
    len = m->BufferLen();
    short_factory->ReturnNetMessage(m);
  };
  // Without a prefix the datagram's size sets the body length: 20 - 4 = 16. A datagram of just the
  // header is valid with body length 0, but 3 bytes fail.
  test::Receive(*session, Concat({Bytes{0, 0, 0, 1}, Bytes(16, 'd')}));
  EXPECT_EQ(len, 16);
  test::Receive(*session, Bytes{0, 0, 0, 2});
  EXPECT_EQ(len, 0);

  auto* message = static_cast<test::ShortHeaderMessage*>(short_factory->BuildNetMessage());
  message->id = 3;
  message->SetBody({'u', 'd', 'p'});
  session->SendMessage(message);
  EXPECT_THAT(Sent(*session), ElementsAre(Bytes{0, 0, 0, 3, 'u', 'd', 'p'}));

  test::Receive(*session, Bytes{1, 2, 3});
  EXPECT_EQ(handler_->Events().back(), "closed");
  EXPECT_EQ(handler_->Count("exception 2 A datagram of 3 bytes is shorter than the 4-byte "
                            "message header"),
            1u);
}

TEST(EncoderOutputTest, MergeAllJoinsTheQueuedBuffersInOrder) {
  class Output : public AdapterProtocolEncoderOutPut {
   public:
    void Flush() override {}
  } output;
  for (const Bytes& part : {Bytes{1, 2, 3}, Bytes{4, 5, 6, 7, 8}, Bytes{9, 10}}) {
    // Each source buffer is gone after its pass, so the joined result holds only if the output
    // kept its own copy of the bytes.
    ByteBuffer buffer(8);
    buffer.WriteData(part, 0, static_cast<std::int32_t>(part.size()));
    buffer.Flip();
    output.Write(&buffer);
  }
  output.MergeAll();
  ASSERT_EQ(output.Queue->Count(), 1);
  ByteBuffer* joined = nullptr;
  ASSERT_TRUE(output.Queue->TryDequeue(joined));
  EXPECT_THAT(test::Content(*joined), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
  // A dequeued buffer belongs to the caller, who has to give it back.
  ByteBuffer::ReBackBuffer(joined);
  output.MergeAll();  // fewer than two: nothing happens
  EXPECT_EQ(output.Queue->Count(), 0);
}

}  // namespace
}  // namespace corvane::network
