// CompositeFormat: the platform's composite formatting, as game code writes it at run time:
// "{index[,alignment][:format]}" items, "{{" and "}}" for braces, in the invariant culture.
// Numbers take the standard formats C, D, E, F, G, N, P, R and X with a precision of up to 99
// ("N2" -> "1,234.50", "E2" -> "1.23E+004", "P0" -> "50 %"; D and X for integers only, R for
// floating point only) and custom formats ("00", "#,0.##", "0.0E+0", "0%", quoted literals,
// backslash escapes, ";" sections for negative values and zero). Integers round half away from
// zero; a floating-point value rounds its exact value (ties to even) under a standard format and
// its first 15 significant digits (7 for a float) half away from zero under a custom one.
// Without a format, integers print in decimal and floating-point values as the shortest digits
// that read back the same, with an exponent ("1E+15", "1E-05") when the digits before the point
// would number more than max(digits, 15; 7 for a float) or the value is below 0.0001; NaN and
// infinities print "NaN", "Infinity" and "-Infinity" whatever the format. Booleans print
// "True"/"False", null nothing; text, characters and other objects ignore formats. A malformed
// format, a missing argument or an unknown standard format raises FormatException.
// Threading: any thread (pure).
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace corvane::foundation {

// One argument, by reference: lives for one call.
class CompositeArg {
 public:
  enum class Kind { Null, Signed, Unsigned, Single, Double, Text, Object };

  template <class T>
  CompositeArg(const T& value) noexcept;  // NOLINT(google-explicit-constructor)

  Kind kind() const noexcept { return kind_; }

 private:
  friend std::string ToText(const CompositeArg& arg);
  friend std::string FormatArgument(const CompositeArg& arg, std::string_view format);

  Kind kind_ = Kind::Null;
  int width_ = 0;  // bytes of an integer
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  double double_ = 0;
  std::string_view text_;
  const void* object_ = nullptr;
  std::string (*object_text_)(const void*) = nullptr;
};

std::string CompositeFormat(std::string_view format, std::span<const CompositeArg> args);
// The text form without a format.
std::string ToText(const CompositeArg& arg);
// The text of one argument under one format ("D3", "#,0.00", or empty).
std::string FormatArgument(const CompositeArg& arg, std::string_view format);

namespace detail {
std::string CharText(char32_t c);
}  // namespace detail

template <class T>
CompositeArg::CompositeArg(const T& value) noexcept {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, std::nullptr_t>) {
  } else if constexpr (std::is_same_v<V, bool>) {
    kind_ = Kind::Text;
    text_ = value ? "True" : "False";
  } else if constexpr (std::is_same_v<V, char> || std::is_same_v<V, char8_t> ||
                       std::is_same_v<V, char16_t> || std::is_same_v<V, char32_t>) {
    kind_ = Kind::Object;
    object_ = &value;
    object_text_ = [](const void* p) {
      return detail::CharText(static_cast<char32_t>(*static_cast<const V*>(p)));
    };
  } else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) {
    using I = typename std::conditional_t<std::is_enum_v<V>, std::underlying_type<V>,
                                          std::type_identity<V>>::type;
    width_ = sizeof(I);
    if constexpr (std::is_signed_v<I>) {
      kind_ = Kind::Signed;
      signed_ = static_cast<std::int64_t>(value);
    } else {
      kind_ = Kind::Unsigned;
      unsigned_ = static_cast<std::uint64_t>(value);
    }
  } else if constexpr (std::is_same_v<V, float>) {
    kind_ = Kind::Single;
    double_ = value;
  } else if constexpr (std::is_floating_point_v<V>) {
    kind_ = Kind::Double;
    double_ = static_cast<double>(value);
  } else if constexpr (std::is_convertible_v<const V&, const char*>) {
    if (const char* text = value) {
      kind_ = Kind::Text;
      text_ = text;
    }
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    kind_ = Kind::Text;
    text_ = std::string_view(value);
  } else {
    kind_ = Kind::Object;
    object_ = &value;
    object_text_ = [](const void* p) -> std::string {
      const V& object = *static_cast<const V*>(p);
      if constexpr (requires { std::string(object.ToString()); }) {
        return std::string(object.ToString());
      } else if constexpr (std::is_base_of_v<std::exception, V>) {
        return object.what();
      } else {
        static_assert(fmt::is_formattable<V>::value, "the argument has no text form");
        return fmt::format("{}", object);
      }
    };
  }
}

}  // namespace corvane::foundation
