// BytesPool: zeroed byte arrays of fixed lengths, one pool per distinct length, created on the
// first use of that length and kept for the life of the process. A pack is zeroed when it is
// given back, so a rented pack always reads as zeros. Thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "network/pool_object.h"

namespace corvane::network {

class BytesPool {
 public:
  class BytesPack final : public IPoolObject {
   public:
    // A zeroed array of `length` bytes; ArgumentOutOfRangeException when negative.
    explicit BytesPack(std::int32_t length);
    std::span<std::uint8_t> Data() noexcept { return data_; }
    std::span<const std::uint8_t> Data() const noexcept { return data_; }
    // Zeroes the array.
    void Release() override;

   private:
    std::vector<std::uint8_t> data_;
  };

  BytesPool() = delete;

  // A pack of exactly `length` bytes, all 0: a recycled one if the length's pool holds one.
  static BytesPack* RentBytes(std::int32_t length);
  // Gives a pack back to the pool of its length (which zeroes it). A pack of a length that was
  // never rented is not taken: it stays the caller's. Null is ignored.
  static void ReturnBytes(BytesPack* bytes_pack);
};

using BytesPack = BytesPool::BytesPack;

}  // namespace corvane::network
