#include "host/checksum.h"

#include <gtest/gtest.h>

#include <string_view>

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

}  // namespace
}  // namespace corvane::host
