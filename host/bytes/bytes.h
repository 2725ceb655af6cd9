// Binary layouts: fixed-width little- and big-endian numbers read from and written to bytes.
// `ByteReader` is bounds-checked with a sticky failure: a read past the end yields zeros (or an
// empty run) and fails every read after it, so a parser reads a whole record and checks once.
// `ReadExactly` fills a buffer from a stream. Threading: an object is used by one thread at a
// time; the free functions are pure.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/stream.h"

namespace corvane::host::bytes {

namespace detail {

template <std::integral T>
using Unsigned = std::make_unsigned_t<T>;

template <std::integral T>
constexpr Unsigned<T> Swap(Unsigned<T> v) noexcept {
  if constexpr (sizeof(T) == 1) {
    return v;
  } else if constexpr (sizeof(T) == 2) {
    return __builtin_bswap16(v);
  } else if constexpr (sizeof(T) == 4) {
    return __builtin_bswap32(v);
  } else {
    static_assert(sizeof(T) == 8);
    return __builtin_bswap64(v);
  }
}

template <std::integral T, std::endian Order>
T Load(const std::uint8_t* p) noexcept {
  Unsigned<T> v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (Order != std::endian::native) v = Swap<T>(v);
  return static_cast<T>(v);
}

template <std::integral T, std::endian Order>
void Store(std::uint8_t* p, T value) noexcept {
  auto v = static_cast<Unsigned<T>>(value);
  if constexpr (Order != std::endian::native) v = Swap<T>(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace detail

// Numbers at a fixed place: the span's extent is the number's width, so the bounds are checked
// when the span is made. Signed types are two's complement.
template <std::integral T>
T LoadLe(std::span<const std::uint8_t, sizeof(T)> bytes) noexcept {
  return detail::Load<T, std::endian::little>(bytes.data());
}
template <std::integral T>
T LoadBe(std::span<const std::uint8_t, sizeof(T)> bytes) noexcept {
  return detail::Load<T, std::endian::big>(bytes.data());
}
template <std::integral T>
void StoreLe(std::span<std::uint8_t, sizeof(T)> bytes, T value) noexcept {
  detail::Store<T, std::endian::little>(bytes.data(), value);
}
template <std::integral T>
void StoreBe(std::span<std::uint8_t, sizeof(T)> bytes, T value) noexcept {
  detail::Store<T, std::endian::big>(bytes.data(), value);
}

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  template <std::integral T>
  T ReadLe() noexcept {
    const std::uint8_t* p = Take(sizeof(T));
    return p ? detail::Load<T, std::endian::little>(p) : T{};
  }
  template <std::integral T>
  T ReadBe() noexcept {
    const std::uint8_t* p = Take(sizeof(T));
    return p ? detail::Load<T, std::endian::big>(p) : T{};
  }
  std::uint8_t ReadU8() noexcept { return ReadLe<std::uint8_t>(); }
  // The next `count` bytes, viewing the reader's input; empty when fewer remain.
  std::span<const std::uint8_t> ReadBytes(std::size_t count) noexcept {
    const std::uint8_t* p = Take(count);
    return p ? std::span(p, count) : std::span<const std::uint8_t>();
  }
  // The next `count` bytes as characters, undecoded.
  std::string_view ReadText(std::size_t count) noexcept {
    const auto run = ReadBytes(count);
    return {reinterpret_cast<const char*>(run.data()), run.size()};
  }
  void Skip(std::size_t count) noexcept { Take(count); }
  // Marks the input bad, as a read past the end does: for a field whose value is out of range.
  void Fail() noexcept { failed_ = true; }

  bool Failed() const noexcept { return failed_; }
  std::size_t Position() const noexcept { return position_; }
  // Bytes left; 0 once the reader has failed.
  std::size_t Remaining() const noexcept { return failed_ ? 0 : bytes_.size() - position_; }

 private:
  // Compares against what remains, so no huge count can overflow the arithmetic.
  const std::uint8_t* Take(std::size_t count) noexcept {
    if (failed_ || count > bytes_.size() - position_) {
      failed_ = true;
      return nullptr;
    }
    const std::uint8_t* p = bytes_.data() + position_;
    position_ += count;
    return p;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool failed_ = false;
};

// Appends numbers and byte runs to a growing buffer.
class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::size_t capacity) { bytes_.reserve(capacity); }

  template <std::integral T>
  void WriteLe(T value) {
    detail::Store<T, std::endian::little>(Grow(sizeof(T)), value);
  }
  template <std::integral T>
  void WriteBe(T value) {
    detail::Store<T, std::endian::big>(Grow(sizeof(T)), value);
  }
  void WriteU8(std::uint8_t value) { bytes_.push_back(value); }
  void WriteBytes(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  void WriteText(std::string_view text) {
    WriteBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }

  std::size_t Size() const noexcept { return bytes_.size(); }
  std::span<const std::uint8_t> View() const noexcept { return bytes_; }
  std::vector<std::uint8_t> Take() noexcept { return std::move(bytes_); }

 private:
  std::uint8_t* Grow(std::size_t count) {
    bytes_.resize(bytes_.size() + count);
    return bytes_.data() + bytes_.size() - count;
  }

  std::vector<std::uint8_t> bytes_;
};

inline constexpr std::string_view kEndOfStreamMessage =
    "Unable to read beyond the end of the stream.";

// Fills `buffer` with repeated reads. EndOfStreamException with `truncated_message` when the
// stream ends first; IOException when a read claims more bytes than it was asked for.
void ReadExactly(Stream& stream, std::span<std::uint8_t> buffer,
                 std::string_view truncated_message = kEndOfStreamMessage);

// One number read from a stream; the errors of ReadExactly.
template <std::integral T>
T ReadLe(Stream& stream) {
  std::uint8_t bytes[sizeof(T)];
  ReadExactly(stream, bytes);
  return detail::Load<T, std::endian::little>(bytes);
}
template <std::integral T>
T ReadBe(Stream& stream) {
  std::uint8_t bytes[sizeof(T)];
  ReadExactly(stream, bytes);
  return detail::Load<T, std::endian::big>(bytes);
}

}  // namespace corvane::host::bytes
