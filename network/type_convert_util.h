// TypeConvertUtil: 16-, 32- and 64-bit integers to and from bytes. `flag` false is big-endian
// (network order, the only one the library uses), true little-endian. The writers store every
// bit; the 32- and 64-bit readers clear the top bit, so their results are never negative.
// Every call checks that its bytes lie inside the array and raises IndexOutOfRangeException
// otherwise. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <span>

namespace corvane::network {

class TypeConvertUtil {
 public:
  TypeConvertUtil() = delete;

  static void ShortToBytes(std::int16_t s, bool flag, std::span<std::uint8_t> write_bytes,
                           std::int32_t start_index);
  static void IntToBytes(std::int32_t s, bool flag, std::span<std::uint8_t> write_bytes,
                         std::int32_t start_index);
  static void LongToBytes(std::int64_t s, bool flag, std::span<std::uint8_t> write_bytes,
                          std::int32_t start_index);
  // All 16 bits, signed.
  static std::int16_t BytesToShort(std::span<const std::uint8_t> bytes, bool flag,
                                   std::int32_t start_index);
  // 31 bits: the top bit is cleared.
  static std::int32_t BytesToInt(std::span<const std::uint8_t> bytes, bool flag,
                                 std::int32_t start_index);
  // 63 bits: the top bit is cleared.
  static std::int64_t BytesToLong(std::span<const std::uint8_t> bytes, bool flag,
                                  std::int32_t start_index);
};

}  // namespace corvane::network
