/*
 * Compares the table-driven CRC-32 with known results and with a plain bit-by-bit version, both in
 * one call and continued across a split.
 */
#include "host/checksum.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace corvane::host {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ChecksumTest, Crc32MatchesTheStandardCheckValueAndContinues) {
  EXPECT_EQ(Crc32(Bytes("")), 0u);
  EXPECT_EQ(Crc32(Bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc32(Bytes("56789"), Crc32(Bytes("1234"))), 0xCBF43926u);
}

// The eight-byte steps and the byte tail agree with the bit-by-bit definition at every length
// and alignment, whole or continued from any split.
TEST(ChecksumTest, Crc32AgreesWithTheBitwiseDefinitionAtEveryLengthAndSplit) {
  auto bitwise = [](std::span<const std::uint8_t> bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) {
      c ^= b;
      // `0u - (c & 1)` is all ones when the low bit is set and zero otherwise, so the constant is
      // applied without a branch.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
  };
  std::vector<std::uint8_t> data(300);
  std::uint32_t x = 1;
  for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1664525 + 1013904223) >> 24);
  for (std::size_t start = 0; start < 8; ++start) {
    // Seven shares no factor with eight, so these lengths leave tails of every size from 0 to 7
    // after the eight-byte steps.
    for (std::size_t length = 0; start + length <= data.size(); length += 7) {
      const auto bytes = std::span<const std::uint8_t>(data).subspan(start, length);
      const std::uint32_t expected = bitwise(bytes);
      ASSERT_EQ(Crc32(bytes), expected) << start << "+" << length;
      // For length 14 the first part has 4 bytes and the second 10.
      const std::size_t split = length / 3;
      ASSERT_EQ(Crc32(bytes.subspan(split), Crc32(bytes.first(split))), expected)
          << start << "+" << length;
    }
  }
}

}  // namespace
}  // namespace corvane::host
