/*
 * Checks both ways of passing a value between type parameters: TryResolve, which tests for
 * identical types and resets the result otherwise, and UnsafeAs, which copies leading bytes or
 * throws.
 */
#include "foundation/param_type_resolver.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "host/errors.h"

namespace corvane::foundation {
namespace {

struct Shape {
  int sides = 0;
};
struct Square : Shape {};

// Generic code that takes an int when it is given one.
template <class T>
int SidesOrZero(T value) {
  // Starts at -1 so that a returned 0 shows TryResolve wrote the default on a mismatch.
  int sides = -1;
  ParamTypeResolver<>::TryResolve(value, sides);
  return sides;
}

TEST(ParamTypeResolverTest, HandsTheValueOnOnlyForTheSameType) {
  std::int32_t value = 42;
  std::int32_t same = 0;
  std::int64_t wider = 7;
  EXPECT_TRUE(ParamTypeResolver<>::TryResolve(value, same));
  EXPECT_EQ(same, 42);
  EXPECT_FALSE(ParamTypeResolver<>::TryResolve(value, wider));
  EXPECT_EQ(wider, 0);
  EXPECT_EQ(SidesOrZero(5), 5);
  EXPECT_EQ(SidesOrZero(5.0), 0);
  EXPECT_TRUE((ParamTypeResolver<>::TypePair<int, int>::IsExactMatch));
  EXPECT_FALSE((ParamTypeResolver<>::TypePair<int, unsigned>::IsExactMatch));

  Square square;
  square.sides = 4;
  Square copy;
  Shape shape;
  EXPECT_TRUE((ParamTypeResolver<Shape>::TryResolve(square, copy)));
  EXPECT_EQ(copy.sides, 4);
  // Both types satisfy the Shape constraint, but deriving is not matching: only identical types
  // resolve.
  EXPECT_FALSE((ParamTypeResolver<Shape>::TryResolve(square, shape)));
}

TEST(ParamTypeResolverTest, UnsafeAsReadsWithoutATestButNeverOutOfBounds) {
  std::int32_t value = -1;
  EXPECT_EQ((ParamTypeResolver<>::UnsafeAs<std::int32_t, std::int32_t>(value)), -1);
  EXPECT_EQ((ParamTypeResolver<>::UnsafeAs<std::int32_t, std::uint32_t>(value)), 0xFFFFFFFFu);
  // All four bytes of -1 are 0xFF, so the leading one is the same in either byte order.
  EXPECT_EQ((ParamTypeResolver<>::UnsafeAs<std::int32_t, std::uint8_t>(value)), 0xFFu);
  // Eight bytes cannot be read out of four, so this pair takes the throwing branch.
  EXPECT_THROW((ParamTypeResolver<>::UnsafeAs<std::int32_t, std::int64_t>(value)),
               host::InvalidCastException);
}

}  // namespace
}  // namespace corvane::foundation
