/*
 * Converts fixed-width integers to and from bytes through one pair of helpers, Store and Load,
 * that work on a 64-bit value and take the width in bytes. The public functions add only casts
 * and, in the 32- and 64-bit readers, a mask. Both helpers check the range before touching memory,
 * so a refused call writes nothing.
 */
#include "network/type_convert_util.h"

#include "network/errors.h"

namespace corvane::network {
namespace {

// The sum is taken in 64 bits because a start near the int32 maximum would overflow in 32. With 8
// bytes and width 4, start 4 passes (4 + 4 = 8) and start 5 raises.
void CheckRange(std::size_t size, std::int32_t start_index, std::int32_t width) {
  if (start_index < 0 ||
      static_cast<std::int64_t>(start_index) + width > static_cast<std::int64_t>(size)) {
    throw IndexOutOfRangeException();
  }
}

void Store(std::uint64_t value, int width, bool little, std::span<std::uint8_t> bytes,
           std::int32_t start_index) {
  CheckRange(bytes.size(), start_index, width);
  std::uint8_t* out = bytes.data() + start_index;
  for (int i = 0; i < width; ++i) {
    // For 0x0102 in two bytes, big-endian shifts by 8 then 0 and stores 01 02; little-endian
    // shifts by 0 then 8 and stores 02 01.
    const int shift = little ? 8 * i : 8 * (width - 1 - i);
    out[i] = static_cast<std::uint8_t>(value >> shift);
  }
}

std::uint64_t Load(std::span<const std::uint8_t> bytes, int width, bool little,
                   std::int32_t start_index) {
  CheckRange(bytes.size(), start_index, width);
  const std::uint8_t* in = bytes.data() + start_index;
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    const int shift = little ? 8 * i : 8 * (width - 1 - i);
    // Widened before the shift: shifts reach 56 bits, too many for the int a byte promotes to.
    value |= static_cast<std::uint64_t>(in[i]) << shift;
  }
  return value;
}

}  // namespace

void TypeConvertUtil::ShortToBytes(std::int16_t s, bool flag, std::span<std::uint8_t> write_bytes,
                                   std::int32_t start_index) {
  Store(static_cast<std::uint16_t>(s), 2, flag, write_bytes, start_index);
}

void TypeConvertUtil::IntToBytes(std::int32_t s, bool flag, std::span<std::uint8_t> write_bytes,
                                 std::int32_t start_index) {
  Store(static_cast<std::uint32_t>(s), 4, flag, write_bytes, start_index);
}

void TypeConvertUtil::LongToBytes(std::int64_t s, bool flag, std::span<std::uint8_t> write_bytes,
                                  std::int32_t start_index) {
  Store(static_cast<std::uint64_t>(s), 8, flag, write_bytes, start_index);
}

std::int16_t TypeConvertUtil::BytesToShort(std::span<const std::uint8_t> bytes, bool flag,
                                           std::int32_t start_index) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(Load(bytes, 2, flag, start_index)));
}

std::int32_t TypeConvertUtil::BytesToInt(std::span<const std::uint8_t> bytes, bool flag,
                                         std::int32_t start_index) {
  // Writing -1 and reading it back gives 2147483647, so a negative value does not survive the
  // round trip.
  return static_cast<std::int32_t>(Load(bytes, 4, flag, start_index) & 0x7FFFFFFFu);
}

std::int64_t TypeConvertUtil::BytesToLong(std::span<const std::uint8_t> bytes, bool flag,
                                          std::int32_t start_index) {
  return static_cast<std::int64_t>(Load(bytes, 8, flag, start_index) & 0x7FFFFFFFFFFFFFFFull);
}

}  // namespace corvane::network
