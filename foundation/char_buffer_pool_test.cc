/*
 * Covers the size checks, the order in which blocks are handed out, and the refusal of bad
 * returns. Small pools of four-character blocks keep the indices easy to follow: with three blocks
 * the valid starts are 0, 4 and 8.
 */
#include "foundation/char_buffer_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "host/errors.h"

namespace corvane::foundation {
namespace {

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(CharBufferPoolTest, RejectsSizesOfZeroOrLessSizeFirst) {
  struct Case {
    std::int32_t size, count;
    const char* message;
  };
  // The pair -1 and 0 is wrong in both values and shows that the size is reported first.
  for (const Case& c : {Case{0, 4, "blockSize"}, Case{-1, 0, "blockSize"}, Case{4, 0, "blockCount"},
                        Case{4, -3, "blockCount"}}) {
    EXPECT_THAT([&] { CharBufferPool(c.size, c.count); },
                ThrowsMessage<host::ArgumentException>(StrEq(c.message)))
        << c.size << " x " << c.count;
  }
  // Both values are positive, but their product, 2 to the power of 32, does not fit in 32 signed
  // bits.
  EXPECT_THROW(CharBufferPool(65536, 65536), host::ArgumentOutOfRangeException);
}

TEST(CharBufferPoolTest, RentsLowestFirstThenMostRecentlyReturned) {
  CharBufferPool pool(4, 3);
  char16_t* p;
  std::int32_t index;
  std::vector<std::int32_t> rented;
  // The failing call that ends the loop also sets the pointer and index checked below it.
  while (pool.Rent(p, index)) {
    EXPECT_EQ(p, pool.RawBuffer().data() + index);
    rented.push_back(index);
  }
  EXPECT_EQ(rented, (std::vector<std::int32_t>{0, 4, 8}));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(index, -1);

  pool.Return(4);
  // Returned last, so it lies on top of the stack and is rented first, before 4.
  pool.Return(0);
  ASSERT_TRUE(pool.Rent(p, index));
  EXPECT_EQ(index, 0);
  ASSERT_TRUE(pool.Rent(p, index));
  EXPECT_EQ(index, 4);
}

TEST(CharBufferPoolTest, ReturnZerosTheBlockOnly) {
  CharBufferPool pool(4, 2);
  char16_t* first;
  char16_t* second;
  std::int32_t index;
  ASSERT_TRUE(pool.Rent(first, index));
  ASSERT_TRUE(pool.Rent(second, index));
  std::fill_n(first, 4, u'a');
  std::fill_n(second, 4, u'b');
  // Index 4 is the second block; the first stays rented and must keep its text.
  pool.Return(4);
  // The explicit length of 8 is needed because a string built from the literal alone would end at
  // its first zero.
  EXPECT_EQ(std::u16string(pool.RawBuffer().begin(), pool.RawBuffer().end()),
            std::u16string(u"aaaa\0\0\0\0", 8));
}

TEST(CharBufferPoolTest, ReturnRejectsIndicesThatWouldCorruptAnotherBlock) {
  CharBufferPool pool(4, 3);
  char16_t* p;
  std::int32_t index;
  ASSERT_TRUE(pool.Rent(p, index));
  // The array has 12 characters, so 12 is the first index past the end.
  for (std::int32_t outside : {-1, 12, 1000}) {
    EXPECT_THAT([&] { pool.Return(outside); },
                ThrowsMessage<host::ArgumentOutOfRangeException>(HasSubstr("'startIndex'")))
        << outside;
  }
  EXPECT_THAT([&] { pool.Return(2); },
              ThrowsMessage<host::ArgumentException>(HasSubstr("does not start a block")));
  // Index 4 is in range and starts a block, so only the rented flag can refuse it.
  EXPECT_THAT([&] { pool.Return(4); },
              ThrowsMessage<host::InvalidOperationException>(HasSubstr("not rented")));
  // The first return succeeds and clears the flag; the same call again is then refused.
  pool.Return(0);
  EXPECT_THAT([&] { pool.Return(0); },
              ThrowsMessage<host::InvalidOperationException>(HasSubstr("returned twice")));
}

TEST(CharBufferPoolTest, SharedIsOneFixedArrayOf1024BlocksOf64) {
  CharBufferPool& shared = CharBufferPool::Shared();
  EXPECT_EQ(&shared, &CharBufferPool::Shared());
  EXPECT_EQ(shared.BlockSize(), 64);
  // 1024 blocks of 64 characters make 65536.
  EXPECT_EQ(shared.RawBuffer().size(), 65536u);
  EXPECT_EQ(shared.RawBuffer().data(), CharBufferPool::Shared().RawBuffer().data());
}

}  // namespace
}  // namespace corvane::foundation
