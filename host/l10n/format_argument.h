// A positional argument of any printable type, for reading a localized string with arguments:
// booleans, numbers and texts keep their kind (so number formats apply); a character is a
// one-character text, an enumeration its number, anything else fmt can print its text.
// Threading: any thread.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "host/l10n/variable.h"
#include "host/text.h"

namespace corvane::host::l10n {

class FormatArgument {
 public:
  template <class T>
  FormatArgument(const T& value) : value_(Convert(value)) {}  // NOLINT: implicit by design

  // The argument as formatting sees it; valid while this object lives.
  VariableValue View() const {
    if (const auto* text = std::get_if<std::string>(&value_)) return std::string_view(*text);
    return std::get<VariableValue>(value_);
  }

 private:
  using Stored = std::variant<VariableValue, std::string>;

  template <class T>
  static Stored Convert(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      return VariableValue(value);
    } else if constexpr (std::is_same_v<T, char>) {
      return std::string(1, value);
    } else if constexpr (std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>) {
      std::string text;
      host::text::AppendUtf8(text, static_cast<char32_t>(value));
      return text;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      return VariableValue(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
      return VariableValue(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
      return VariableValue(value);
    } else if constexpr (std::is_floating_point_v<T>) {
      return VariableValue(static_cast<double>(value));
    } else if constexpr (std::is_enum_v<T>) {
      return Convert(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
      return std::string(value ? value : "");
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return std::string(std::string_view(value));
    } else {
      static_assert(fmt::is_formattable<T>::value, "the argument has no text form");
      return fmt::format("{}", value);
    }
  }

  Stored value_;
};

}  // namespace corvane::host::l10n
