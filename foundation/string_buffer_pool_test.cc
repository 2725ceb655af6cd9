/*
 * Checks the static buffer pool against the shared character array its buffers take blocks from.
 * Both outlive a single test, so the fixture drains the idle buffers first. Identity is judged by
 * raw pointers and block indexes noted before a buffer is returned.
 */
#include "foundation/string_buffer_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "foundation/char_buffer_pool.h"
#include "host/errors.h"

namespace corvane::foundation {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

class StringBufferPoolTest : public ::testing::Test {
 protected:
  // Starts from an empty pool whatever ran before in this process.
  void SetUp() override {
    while (StringBufferPool::IdleCount() > 0) StringBufferPool::Get();
  }
};

TEST_F(StringBufferPoolTest, ReusesIdleBuffersOldestFirstWithAFreshBlock) {
  auto a = StringBufferPool::Get();
  auto b = StringBufferPool::Get();
  StringBuffer* const first = a.get();
  StringBuffer* const second = b.get();
  a->Append("text");
  const std::int32_t a_block = a->GetStartIndex();

  StringBufferPool::Return(std::move(a));
  EXPECT_EQ(CharBufferPool::Shared().RawBuffer()[a_block], u'\0');  // disposed at once
  StringBufferPool::Return(std::move(b));
  StringBufferPool::Return(nullptr);
  EXPECT_EQ(StringBufferPool::IdleCount(), 2);

  auto again = StringBufferPool::Get();
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(again->Length(), 0);
  EXPECT_NO_THROW(again->Append(u'x'));
  EXPECT_EQ(StringBufferPool::Get().get(), second);
}

TEST_F(StringBufferPoolTest, KeepsAtMost32AndDropsTheRestAfterFreeingTheirBlocks) {
  std::vector<std::unique_ptr<StringBuffer>> buffers;
  std::vector<StringBuffer*> kept;
  for (int i = 0; i < StringBufferPool::MaxPoolSize + 1; ++i) {
    buffers.push_back(StringBufferPool::Get());
    kept.push_back(buffers.back().get());
  }
  // The last buffer is one past the limit of 32, so Return drops it; its block index has to be
  // read while the buffer still owns a block.
  const std::int32_t dropped_block = buffers.back()->GetStartIndex();
  for (auto& buffer : buffers) StringBufferPool::Return(std::move(buffer));
  EXPECT_EQ(StringBufferPool::IdleCount(), 32);

  // The dropped buffer gave its block back last, and a new buffer is expected to take that most
  // recently freed block first.
  StringBuffer reuses_dropped_block;
  EXPECT_EQ(reuses_dropped_block.GetStartIndex(), dropped_block);
  for (int i = 0; i < StringBufferPool::MaxPoolSize; ++i)
    EXPECT_EQ(StringBufferPool::Get().get(), kept[i]);
}

TEST_F(StringBufferPoolTest, ExhaustedPoolDropsTheIdleBufferItTook) {
  StringBufferPool::Return(StringBufferPool::Get());
  std::vector<std::unique_ptr<StringBuffer>> alive;
  for (int i = 0; i < 1024; ++i) alive.push_back(std::make_unique<StringBuffer>());
  // With 1024 live buffers no block is left. Get takes the idle buffer, fails to give it a block
  // and lets it go, so the count falls from 1 to 0.
  EXPECT_THAT([] { StringBufferPool::Get(); },
              ThrowsMessage<host::InvalidOperationException>(StrEq("CharBufferPool exhausted")));
  EXPECT_EQ(StringBufferPool::IdleCount(), 0);
}

}  // namespace
}  // namespace corvane::foundation
