// CompositeFormat: the platform's composite formatting, as game code writes it at run time:
// "{index[,alignment][:format]}" items, "{{" and "}}" for braces, in the invariant culture.
// Integers take D (at least n digits), X and x (hexadecimal; a negative value as the two's
// complement of its own width) and F; floating-point values take F (fixed point, 2 decimals by
// default). Without a format (or with G), integers print in decimal, floating-point values as the
// shortest text that reads back the same ("1E+15", "1E-05"), booleans as "True"/"False", null as
// nothing; text ignores formats. A malformed format, a missing argument or another format
// specifier raises FormatException.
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
// The text of one argument under one format ("D3", "X", "F", or empty).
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
    using I =
        std::conditional_t<std::is_enum_v<V>, std::underlying_type<V>, std::type_identity<V>>::type;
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
