// StringBuffer: text composed in place, without allocation, in one 64-character block of UTF-16
// code units rented from CharBufferPool::Shared(). It never grows: an append that does not fit
// raises OverflowException. Readers take the text in place (GetCharArray + GetStartIndex).
// Strings given as std::string_view are UTF-8 and are written as UTF-16 code units.
// Not thread-safe: main thread only, like the shared pool.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace corvane::foundation {

// One argument of StringBuffer::AppendFormat. Ints, floats, characters and strings append as their
// Append forms do (floats with 2 decimals); null appends nothing; booleans give "True"/"False";
// any other type fmt can format appends its fmt text. Refers to the value: lives for one call.
class FormatArg {
 public:
  // A value fmt formats, by reference.
  struct Object {
    const void* value;
    std::string (*text)(const void*);
  };
  using Value = std::variant<std::monostate, std::int32_t, std::int64_t, float, double, char16_t,
                             std::string_view, std::u16string_view, Object>;

  FormatArg() noexcept = default;
  template <typename T>
  FormatArg(const T& value) noexcept;  // NOLINT(google-explicit-constructor)

  const Value& value() const noexcept { return value_; }

 private:
  Value value_;
};

class StringBuffer {
 public:
  // Initialize: rents a block; raises InvalidOperationException "CharBufferPool exhausted".
  StringBuffer();
  // Gives the block back, so a buffer that goes out of scope never loses one.
  ~StringBuffer() { Dispose(); }
  StringBuffer(const StringBuffer&) = delete;
  StringBuffer& operator=(const StringBuffer&) = delete;

  // Rents a fresh block for a new or disposed buffer. On a valid buffer it raises
  // InvalidOperationException: the block it holds would otherwise be lost to the pool.
  void Initialize();
  // Gives the block back (zeroed) and invalidates the buffer; nothing when already disposed.
  void Dispose() noexcept;

  // No validity test.
  std::int32_t Capacity() const noexcept { return capacity_; }
  std::int32_t Length() const noexcept { return position_; }
  std::int32_t RemainingCapacity() const noexcept { return capacity_ - position_; }
  char16_t* Pointer() const noexcept { return ptr_; }

  // Everything below raises ObjectDisposedException on a disposed buffer. An append that does not
  // fit raises OverflowException "Buffer overflow: need {n} more chars, but only {m} available"
  // and writes nothing of the piece that failed.
  void Clear();
  void Append(char16_t c);
  // UTF-16 text as is.
  void Append(std::u16string_view text);
  // UTF-8 text; an invalid sequence becomes U+FFFD.
  void Append(std::string_view text);
  void Append(const char* text) { Append(std::string_view(text ? text : "")); }
  void Append(const char16_t* text) { Append(std::u16string_view(text ? text : u"")); }
  // A char is a UTF-8 code unit, not a character: use char16_t.
  void Append(char) = delete;
  void Append(std::int32_t value);
  void Append(std::int64_t value);
  // Fixed-point decimals rounded half to even in the value's own width; NaN and the infinities
  // append "NaN", "Infinity", "-Infinity". Sign, integer part, point and decimals are tested for
  // room one after another, so an overflow leaves the earlier pieces written.
  void Append(float value, std::int32_t precision = 2);
  void Append(double value, std::int32_t precision = 2);
  // Two-letter tokens "yy" (days / 365), "mm" ((days % 365) / 30), "dd" (days % 30), "hh", "MM",
  // "ss" (the components) become two digits; any other character is copied.
  void AppendTimeSpan(std::chrono::nanoseconds span, std::string_view format = "hh:MM:ss");
  // Copies `format`, replacing "{n}" by argument n. Raises FormatException "Missing '}'" or
  // "Invalid format index: " + the slot's text; what was appended before stays.
  void AppendFormat(std::string_view format, std::span<const FormatArg> args);
  template <typename... Args>
  void AppendFormat(std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
      AppendFormat(format, std::span<const FormatArg>());
    } else {
      const FormatArg list[] = {FormatArg(args)...};
      AppendFormat(format, std::span<const FormatArg>(list));
    }
  }
  // Writes a zero character after the text when there is room; Length is unchanged.
  void Finish();

  // The text in place.
  std::u16string_view AsSpan() const;
  // The whole shared array (not a copy) and Length; the text begins at GetStartIndex().
  void GetCharArray(std::span<const char16_t>& array, std::int32_t& length) const;
  std::int32_t GetStartIndex() const;
  // The text as a new UTF-8 string.
  std::string ToString() const;

 private:
  // Inline: each append tests both, and calls within a shared library would go through the PLT.
  void EnsureValid() const {
    if (!is_valid_) ThrowDisposed();
  }
  void EnsureCapacity(std::int64_t additional_chars) const {
    if (additional_chars > RemainingCapacity()) ThrowOverflow(additional_chars);
  }
  [[noreturn]] static void ThrowDisposed();
  [[noreturn]] void ThrowOverflow(std::int64_t additional_chars) const;
  void AppendTwoDigits(std::int32_t value);
  // The digits of `magnitude`, at least `min_digits` of them, after "-" when `negative`; the
  // room for all of it is tested once.
  template <typename Unsigned>
  void AppendInteger(Unsigned magnitude, bool negative, std::int32_t min_digits);
  template <typename Float>
  void AppendFloating(Float value, std::int32_t precision);
  // Text known to be ASCII ("NaN", "0"): all or nothing.
  void AppendAscii(std::string_view text);
  // The character of UTF-8 text at `pos`, one code unit at a time, advancing `pos`.
  void AppendCharacters(std::string_view text, std::size_t& pos);

  char16_t* ptr_ = nullptr;
  std::int32_t start_index_ = -1;
  std::int32_t position_ = 0;
  std::int32_t capacity_ = 0;
  bool is_valid_ = false;
};

template <typename T>
FormatArg::FormatArg(const T& value) noexcept {
  using V = std::remove_cvref_t<T>;
  constexpr bool kInteger = std::is_integral_v<V> && !std::is_same_v<V, char> &&
                            !std::is_same_v<V, bool> && !std::is_same_v<V, char16_t>;
  constexpr bool kSigned = std::is_signed_v<V>;
  if constexpr (std::is_same_v<V, std::nullptr_t>) {
  } else if constexpr (std::is_same_v<V, bool>) {
    value_ = std::string_view(value ? "True" : "False");
  } else if constexpr (std::is_same_v<V, char16_t> || std::is_same_v<V, float> ||
                       std::is_same_v<V, double>) {
    value_ = value;
  } else if constexpr (kInteger && (kSigned ? sizeof(V) <= 4 : sizeof(V) < 4)) {
    value_ = static_cast<std::int32_t>(value);
  } else if constexpr (kInteger && (kSigned ? sizeof(V) <= 8 : sizeof(V) < 8)) {
    value_ = static_cast<std::int64_t>(value);
  } else if constexpr (std::is_convertible_v<const V&, const char*>) {
    if (const char* text = value) value_ = std::string_view(text);
  } else if constexpr (std::is_convertible_v<const V&, const char16_t*>) {
    if (const char16_t* text = value) value_ = std::u16string_view(text);
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    value_ = std::string_view(value);
  } else if constexpr (std::is_convertible_v<const V&, std::u16string_view>) {
    value_ = std::u16string_view(value);
  } else {
    static_assert(fmt::is_formattable<V>::value, "AppendFormat argument has no text form");
    value_ =
        Object{&value, [](const void* p) { return fmt::format("{}", *static_cast<const V*>(p)); }};
  }
}

}  // namespace corvane::foundation
