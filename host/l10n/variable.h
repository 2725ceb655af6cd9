// Variables of the localization service: named values with which an entry's pattern is
// formatted. A variable offers one source value; the typed kinds hold a settable value of
// exactly their type, and custom kinds implement IVariable themselves.
// Threading: main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::host::l10n {

class LocalizedString;

// What a variable (or a positional argument) gives formatting. Signed integers widen to
// std::int64_t, unsigned ones to std::uint64_t; a list of texts and a nested string are views
// into the variable, valid while it lives and is unchanged.
using VariableValue =
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, float, double, std::string_view,
                 std::span<const std::string>, const LocalizedString*>;

class IVariable {
 public:
  virtual ~IVariable() = default;
  virtual VariableValue GetSourceValue() const = 0;

 protected:
  IVariable() = default;
  IVariable(const IVariable&) = default;
  IVariable& operator=(const IVariable&) = default;
};

using VariablePtr = std::shared_ptr<IVariable>;

// A variable holding one value of type T, made with no arguments.
template <class T>
class Variable final : public IVariable {
 public:
  using ValueType = T;
  const T& Value() const noexcept { return value_; }
  void SetValue(const T& value) { value_ = value; }
  VariableValue GetSourceValue() const override {
    if constexpr (std::is_same_v<T, std::string>) {
      return std::string_view(value_);
    } else if constexpr (std::is_same_v<T, bool> || std::is_floating_point_v<T>) {
      return value_;
    } else if constexpr (std::is_signed_v<T>) {
      return static_cast<std::int64_t>(value_);
    } else {
      return static_cast<std::uint64_t>(value_);
    }
  }

 private:
  T value_{};
};

using IntVariable = Variable<std::int32_t>;
using UIntVariable = Variable<std::uint32_t>;
using LongVariable = Variable<std::int64_t>;
using ULongVariable = Variable<std::uint64_t>;
using ShortVariable = Variable<std::int16_t>;
using UShortVariable = Variable<std::uint16_t>;
using ByteVariable = Variable<std::uint8_t>;
using SByteVariable = Variable<std::int8_t>;
using FloatVariable = Variable<float>;
using DoubleVariable = Variable<double>;
using BoolVariable = Variable<bool>;
using StringVariable = Variable<std::string>;

}  // namespace corvane::host::l10n
