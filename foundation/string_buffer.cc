/*
 * Composes text by writing UTF-16 units at ptr_ + position_ inside a block rented from the shared
 * CharBufferPool and moving position_ forward. The public appends test validity, then turn their
 * value into digits or code units. AppendAscii, AppendInteger and AppendCharacters test room but
 * not validity, so a new caller must run EnsureValid first. Room is tested before the write it
 * covers, which keeps position_ between 0 and capacity_. After Dispose the same object can be used
 * again once Initialize has rented another block.
 */
#include "foundation/string_buffer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>

#include "foundation/char_buffer_pool.h"
#include "host/errors.h"
#include "host/text.h"

namespace corvane::foundation {

namespace {

// Twenty entries reach 10^19, the largest power of ten that fits 64 bits. The multiplication after
// the last entry wraps, which is defined for unsigned types, and its result is not stored.
constexpr std::array<std::uint64_t, 20> kPowersOf10 = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t p = 1;
  for (auto& power : powers) power = p, p *= 10;
  return powers;
}();

// "00".."99", so digits are written two at a time.
constexpr std::array<char16_t, 200> kDigitPairs = [] {
  std::array<char16_t, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char16_t>(u'0' + i / 10);
    pairs[2 * i + 1] = static_cast<char16_t>(u'0' + i % 10);
  }
  return pairs;
}();

// 10^k for every k whose power is finite in the width, each made by one more multiplication by 10
// in that width.
template <typename Float, int Count>
constexpr std::array<Float, Count> ScaleTable() {
  std::array<Float, Count> scales{};
  scales[0] = 1;
  for (int k = 1; k < Count; ++k) scales[k] = scales[k - 1] * 10;
  return scales;
}
// The counts cover 10^0 to 10^38 and 10^0 to 10^308; one more entry would exceed the finite range
// of the type.
constexpr auto kFloatScales = ScaleTable<float, 39>();
constexpr auto kDoubleScales = ScaleTable<double, 309>();
// Only the argument's type matters: it picks the table of the matching width.
constexpr const auto& Scales(float) { return kFloatScales; }
constexpr const auto& Scales(double) { return kDoubleScales; }

// Digits of a value (1 for zero): the bit width gives the count to within one. Setting the low
// bit changes no count and makes zero count as one digit.
template <typename Unsigned>
std::int32_t CountDigits(Unsigned value) noexcept {
  value |= 1;
  // 1233 / 4096 approximates log10(2), turning a bit count into a digit count. Both 999 and 1000
  // have 10 bits and give a guess of 3; comparing with 10^3 leaves 999 at 3 digits and raises 1000
  // to 4.
  const int guess = (std::bit_width(value) * 1233) >> 12;
  return guess + (value >= kPowersOf10[guess] ? 1 : 0);
}

// Writes `value` right-aligned in exactly `width` characters ending at `end`, zero-padded;
// `width` is at least the digit count.
template <typename Unsigned>
void WriteDigits(Unsigned value, char16_t* end, std::int32_t width) noexcept {
  char16_t* const begin = end - width;
  // Works backwards from the end, two digits a round. With 1234 and width 6 it writes "34", then
  // "12" below, and the last loop fills in "00", giving "001234".
  while (value >= 100) {
    const auto pair = static_cast<std::size_t>(value % 100) * 2;
    value /= 100;
    *--end = kDigitPairs[pair + 1];
    *--end = kDigitPairs[pair];
  }
  if (value >= 10) {
    *--end = kDigitPairs[value * 2 + 1];
    *--end = kDigitPairs[value * 2];
  } else {
    *--end = static_cast<char16_t>(u'0' + value);
  }
  while (end > begin) *--end = u'0';
}

// UTF-16 code units of UTF-8 text, and the units themselves.
std::size_t Utf16Length(std::string_view text) noexcept {
  // Must count exactly what WriteUtf16 produces, since Append reserves room from this number.
  // DecodeUtf8 advances `pos`, so the loop has no step of its own.
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();)
    units += host::text::DecodeUtf8(text, pos) >= 0x10000 ? 2 : 1;
  return units;
}
char16_t* WriteUtf16(char32_t c, char16_t* out) noexcept {
  // Code points from 0x10000 up become a surrogate pair: U+1F600 leaves 0xF600 after the
  // subtraction, which splits into 0xD83D and 0xDE00.
  if (c < 0x10000) {
    *out++ = static_cast<char16_t>(c);
  } else {
    *out++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
  return out;
}

// .NET integer parsing: optional white space, an optional sign, decimal digits, white space.
bool ParseIndex(std::string_view text, std::int64_t& index) noexcept {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t i = 0, end = text.size();
  while (i < end && space(text[i])) ++i;
  while (end > i && space(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Nothing left after trimming and the sign, as with "" or "-", is not a number.
  if (i == end) return false;
  std::int64_t magnitude = 0;
  for (; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    // Testing in every round keeps the next multiplication far inside 64 bits however long the
    // digit string is. The bound is one above the 32-bit maximum so that -2147483648 still parses.
    if (magnitude > 2147483648LL) return false;
  }
  if (!negative && magnitude > 2147483647LL) return false;
  index = negative ? -magnitude : magnitude;
  return true;
}

// Joins several lambdas into one callable for std::visit; the guide below deduces the types from
// the braces.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

StringBuffer::StringBuffer() { Initialize(); }

void StringBuffer::Initialize() {
  if (is_valid_)
    throw host::InvalidOperationException(
        "StringBuffer is already initialized; Dispose it before Initialize.");
  CharBufferPool& pool = CharBufferPool::Shared();
  char16_t* pointer;
  std::int32_t start_index;
  // The fields are set only after a successful rent, so a failed Initialize leaves the buffer
  // invalid and with no block to give back.
  if (!pool.Rent(pointer, start_index))
    throw host::InvalidOperationException("CharBufferPool exhausted");
  ptr_ = pointer;
  start_index_ = start_index;
  position_ = 0;
  capacity_ = pool.BlockSize();
  is_valid_ = true;
}

void StringBuffer::Dispose() noexcept {
  if (!is_valid_) return;
  CharBufferPool::Shared().Return(start_index_);
  // position_ and capacity_ keep their values, so Length and Capacity, which make no validity
  // test, still report the old numbers until Initialize.
  is_valid_ = false;
  ptr_ = nullptr;
  start_index_ = -1;
}

void StringBuffer::ThrowDisposed() {
  throw host::ObjectDisposedException(
      "Cannot access a disposed object.\nObject name: 'StringBuffer'.");
}

void StringBuffer::ThrowOverflow(std::int64_t additional_chars) const {
  throw host::OverflowException(
      fmt::format("Buffer overflow: need {} more chars, but only {} available", additional_chars,
                  RemainingCapacity()));
}

void StringBuffer::Clear() {
  EnsureValid();
  // The old characters stay in the block. A reader that stops at a zero character needs Finish
  // after the new text is written.
  position_ = 0;
}

void StringBuffer::Append(char16_t c) {
  EnsureValid();
  EnsureCapacity(1);
  ptr_[position_++] = c;
}

void StringBuffer::Append(std::u16string_view text) {
  EnsureValid();
  if (text.empty()) return;
  EnsureCapacity(static_cast<std::int64_t>(text.size()));
  std::copy(text.begin(), text.end(), ptr_ + position_);
  position_ += static_cast<std::int32_t>(text.size());
}

void StringBuffer::Append(std::string_view text) {
  EnsureValid();
  if (text.empty()) return;
  // Measures the whole text before writing, at the cost of decoding it twice, so an overflow
  // leaves the buffer unchanged.
  EnsureCapacity(static_cast<std::int64_t>(Utf16Length(text)));
  char16_t* out = ptr_ + position_;
  for (std::size_t pos = 0; pos < text.size();)
    out = WriteUtf16(host::text::DecodeUtf8(text, pos), out);
  position_ = static_cast<std::int32_t>(out - ptr_);
}

void StringBuffer::AppendAscii(std::string_view text) {
  EnsureCapacity(static_cast<std::int64_t>(text.size()));
  std::copy(text.begin(), text.end(), ptr_ + position_);
  position_ += static_cast<std::int32_t>(text.size());
}

template <typename Unsigned>
void StringBuffer::AppendInteger(Unsigned magnitude, bool negative, std::int32_t min_digits) {
  // The sign is not part of `min_digits`: -7 with a minimum of 2 takes three characters, "-07".
  const std::int32_t digits = std::max(CountDigits(magnitude), min_digits);
  EnsureCapacity(digits + (negative ? 1 : 0));
  if (negative) ptr_[position_++] = u'-';
  WriteDigits(magnitude, ptr_ + position_ + digits, digits);
  position_ += digits;
}

void StringBuffer::Append(std::int32_t value) {
  EnsureValid();
  // Unsigned negation, so the most negative value has its magnitude too.
  const auto bits = static_cast<std::uint32_t>(value);
  AppendInteger(value < 0 ? 0u - bits : bits, value < 0, 1);
}

void StringBuffer::Append(std::int64_t value) {
  EnsureValid();
  const auto bits = static_cast<std::uint64_t>(value);
  // 0u widens to 64 bits before the subtraction, so the wrap happens in the full width.
  AppendInteger(value < 0 ? 0u - bits : bits, value < 0, 1);
}

void StringBuffer::AppendTwoDigits(std::int32_t value) {
  // Values outside 0..99 keep every digit (and a sign) rather than being cut.
  const auto bits = static_cast<std::uint32_t>(value);
  AppendInteger(value < 0 ? 0u - bits : bits, value < 0, 2);
}

template <typename Float>
void StringBuffer::AppendFloating(Float value, std::int32_t precision) {
  EnsureValid();
  if (std::isnan(value)) return AppendAscii("NaN");
  if (std::isinf(value)) return AppendAscii(value > 0 ? "Infinity" : "-Infinity");
  // The sign is written before rounding, so -0.001 with 2 decimals gives "-0.00". Negative zero is
  // not below 0 and gets no sign.
  if (value < 0) {
    EnsureCapacity(1);
    ptr_[position_++] = u'-';
    value = -value;
  }
  const std::int32_t decimals = std::max(precision, 0);
  // Decimals whose scale or scaled value is not finite in this width are written as zeros after
  // the ones the width can round.
  const auto& scales = Scales(value);
  std::int32_t rounded_decimals = std::min(decimals, static_cast<std::int32_t>(scales.size()) - 1);
  // Steps back until the product is finite, at the latest at scale 1. For 1e30f with precision 10
  // it stops at 8 decimals, since 1e38 fits a float and 1e39 does not; two zeros are added at the
  // end.
  Float scaled = value * scales[rounded_decimals];
  while (!std::isfinite(scaled)) scaled = value * scales[--rounded_decimals];
  const Float rounded = std::nearbyint(scaled);

  // The digits of the rounded integer, most significant first. Beyond 64 bits (values outside
  // the integer width of the form) the exact digits come from to_chars, never an overflowing cast.
  std::array<char16_t, 320> digits;
  std::int32_t count;
  if (rounded < static_cast<Float>(18446744073709551616.0)) {
    const auto integer = static_cast<std::uint64_t>(rounded);
    count = CountDigits(integer);
    WriteDigits(integer, digits.data() + count, count);
  } else {
    // Widening a float to double is exact, and the largest finite double has 309 integer digits,
    // so 320 characters are enough.
    std::array<char, 320> text;
    const auto result = std::to_chars(text.data(), text.data() + text.size(),
                                      static_cast<double>(rounded), std::chars_format::fixed, 0);
    count = static_cast<std::int32_t>(result.ptr - text.data());
    std::copy(text.data(), result.ptr, digits.begin());
  }

  // Splits the digits at the decimal point. 3.14159 with 2 decimals rounds to 314: one integer
  // digit, "3", and two fraction digits, "14". 0.05 rounds to 5: no integer digit, so "0" is
  // written, and one padding zero before the 5 gives "0.05".
  const std::int32_t fraction_digits = std::min(count, rounded_decimals);
  const std::int32_t integer_digits = count - fraction_digits;
  if (integer_digits == 0) {
    AppendAscii("0");
  } else {
    EnsureCapacity(integer_digits);
    std::copy_n(digits.begin(), integer_digits, ptr_ + position_);
    position_ += integer_digits;
  }
  if (precision < 1) return;
  EnsureCapacity(1);
  ptr_[position_++] = u'.';
  EnsureCapacity(decimals);
  char16_t* out = std::fill_n(ptr_ + position_, rounded_decimals - fraction_digits, u'0');
  out = std::copy_n(digits.begin() + integer_digits, fraction_digits, out);
  std::fill_n(out, decimals - rounded_decimals, u'0');
  // The three pieces add up to `decimals`: leading zeros, rounded digits, then zeros for the
  // places the width could not round.
  position_ += decimals;
}

void StringBuffer::Append(float value, std::int32_t precision) { AppendFloating(value, precision); }

void StringBuffer::Append(double value, std::int32_t precision) {
  AppendFloating(value, precision);
}

void StringBuffer::AppendTimeSpan(std::chrono::nanoseconds span, std::string_view format) {
  EnsureValid();
  if (format.empty()) return;
  using std::chrono::duration_cast;
  // The casts and remainders truncate towards zero, so a negative span has negative components:
  // -90 seconds gives minutes -1 and seconds -30, each written with its own sign.
  const std::int64_t days = duration_cast<std::chrono::days>(span).count();
  const auto hours =
      static_cast<std::int32_t>(duration_cast<std::chrono::hours>(span).count() % 24);
  const auto minutes =
      static_cast<std::int32_t>(duration_cast<std::chrono::minutes>(span).count() % 60);
  const auto seconds =
      static_cast<std::int32_t>(duration_cast<std::chrono::seconds>(span).count() % 60);
  const auto token = [&](char c, std::int64_t& value) {
    switch (c) {
      case 'y':
        value = days / 365;
        return true;
      case 'm':
        value = days % 365 / 30;
        return true;
      case 'd':
        value = days % 30;
        return true;
      case 'h':
        value = hours;
        return true;
      case 'M':
        value = minutes;
        return true;
      case 's':
        value = seconds;
        return true;
      default:
        return false;
    }
  };
  for (std::size_t i = 0; i < format.size();) {
    std::int64_t value;
    // A letter counts only when doubled, so "hhh" gives the hours and then a plain "h". `value` is
    // set only when `token` returns true, which is why the call comes last in the test.
    if (i + 1 < format.size() && format[i + 1] == format[i] && token(format[i], value)) {
      // 64 bits of nanoseconds hold under 106752 days, so the cast loses nothing; a year count of
      // 292 keeps its three digits.
      AppendTwoDigits(static_cast<std::int32_t>(value));
      i += 2;
    } else {
      AppendCharacters(format, i);
    }
  }
}

void StringBuffer::AppendCharacters(std::string_view text, std::size_t& pos) {
  // Two units are the most one code point needs.
  char16_t units[2];
  const char16_t* end = WriteUtf16(host::text::DecodeUtf8(text, pos), units);
  for (const char16_t* unit = units; unit < end; ++unit) {
    EnsureCapacity(1);
    ptr_[position_++] = *unit;
  }
}

void StringBuffer::AppendFormat(std::string_view format, std::span<const FormatArg> args) {
  EnsureValid();
  for (std::size_t i = 0; i < format.size();) {
    // Braces have no escape: a '}' outside a slot is copied as text, while "{{0}" fails because
    // its slot reads "{0".
    if (format[i] != '{') {
      AppendCharacters(format, i);
      continue;
    }
    const std::size_t close = format.find('}', i);
    if (close == std::string_view::npos) throw host::FormatException("Missing '}'");
    const std::string_view slot = format.substr(i + 1, close - i - 1);
    std::int64_t index;
    // ParseIndex allows spaces and a sign, so "{ 1 }" works. The negative test must precede the
    // cast, which would turn -1 into a huge index.
    if (!ParseIndex(slot, index) || index < 0 || static_cast<std::size_t>(index) >= args.size())
      throw host::FormatException("Invalid format index: " + std::string(slot));
    // The lambdas with a named type win over the generic one, which passes integers, characters
    // and strings to their own Append. A null argument holds monostate and adds nothing.
    std::visit(Overloaded{[](std::monostate) {}, [this](float v) { Append(v, 2); },
                          [this](double v) { Append(v, 2); },
                          [this](const FormatArg::Object& o) {
                            // The string made here lives until the end of this statement, long
                            // enough for Append to copy from its view.
                            Append(std::string_view(o.text(o.value)));
                          },
                          [this](auto v) { Append(v); }},
               args[index].value());
    i = close + 1;
  }
}

void StringBuffer::Finish() {
  EnsureValid();
  // A full block gets no terminator, because the write would land outside the rented range;
  // readers then have to rely on the length.
  if (position_ < capacity_) ptr_[position_] = u'\0';
}

std::u16string_view StringBuffer::AsSpan() const {
  EnsureValid();
  return {ptr_, static_cast<std::size_t>(position_)};
}

void StringBuffer::GetCharArray(std::span<const char16_t>& array, std::int32_t& length) const {
  EnsureValid();
  array = CharBufferPool::Shared().RawBuffer();
  length = position_;
}

std::int32_t StringBuffer::GetStartIndex() const {
  EnsureValid();
  return start_index_;
}

std::string StringBuffer::ToString() const { return host::text::Utf16ToUtf8(AsSpan()); }

}  // namespace corvane::foundation
