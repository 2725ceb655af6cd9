// Typed variables from plain values: VariableFormatter<T> turns a value of T into a variable of
// the localization service taken from the pool, VariableUpdater<T> writes a new value into a
// variable a text already holds. Both serve exactly these types, each matching only itself:
//
//   std::int32_t  IntVariable      std::uint32_t  UIntVariable     std::int64_t  LongVariable
//   std::uint64_t ULongVariable    std::int16_t   ShortVariable    std::uint16_t UShortVariable
//   std::int8_t   SByteVariable    std::uint8_t   ByteVariable     float         FloatVariable
//   double        DoubleVariable   bool           BoolVariable     std::string   StringVariable
//   LocalizedStringType  a nested localized string (host::l10n::LocalizedString)
//   LocalizedListType    LocalizedListVariable
//
// Any other type (an enumeration, a character, a string view, an optional) fails when its
// converter or updater is first needed, and every time after, with NotSupportedException
// "not support type {0}" (formatter) or "Unsupported variable type: {0}" (updater), {0} the
// type's full name.
// Threading: main thread.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "host/code/type_name.h"
#include "host/errors.h"
#include "host/l10n/localized_string.h"
#include "host/l10n/variable.h"
#include "ui/localization/localized_list_variable.h"
#include "ui/localization/localized_string_type.h"
#include "ui/localization/string_reference_object_pool.h"

namespace corvane::ui::localization {

namespace detail {

template <class T>
struct VariableKind {
  using type = void;
};
#define CORVANE_VARIABLE_KIND(T, Kind) \
  template <>                          \
  struct VariableKind<T> {             \
    using type = Kind;                 \
  }
CORVANE_VARIABLE_KIND(std::int32_t, host::l10n::IntVariable);
CORVANE_VARIABLE_KIND(float, host::l10n::FloatVariable);
CORVANE_VARIABLE_KIND(double, host::l10n::DoubleVariable);
CORVANE_VARIABLE_KIND(std::int64_t, host::l10n::LongVariable);
CORVANE_VARIABLE_KIND(std::uint64_t, host::l10n::ULongVariable);
CORVANE_VARIABLE_KIND(std::int16_t, host::l10n::ShortVariable);
CORVANE_VARIABLE_KIND(std::uint16_t, host::l10n::UShortVariable);
CORVANE_VARIABLE_KIND(bool, host::l10n::BoolVariable);
CORVANE_VARIABLE_KIND(std::uint8_t, host::l10n::ByteVariable);
CORVANE_VARIABLE_KIND(std::int8_t, host::l10n::SByteVariable);
CORVANE_VARIABLE_KIND(std::uint32_t, host::l10n::UIntVariable);
CORVANE_VARIABLE_KIND(std::string, host::l10n::StringVariable);
CORVANE_VARIABLE_KIND(LocalizedStringType, host::l10n::LocalizedString);
CORVANE_VARIABLE_KIND(LocalizedListType, LocalizedListVariable);
#undef CORVANE_VARIABLE_KIND

template <class T>
struct Generic {
  static constexpr bool known = false;
};
template <class T>
struct Generic<std::optional<T>> {
  static constexpr bool known = true;
  static std::string Name();
};
template <class T>
struct Generic<std::vector<T>> {
  static constexpr bool known = true;
  static std::string Name();
};

// InvalidCastException: `variable` is not of the kind `target`.
[[noreturn]] void ThrowCast(const host::l10n::IVariable& variable, std::type_index target);

}  // namespace detail

// The kind of variable a value of T makes (void when T is not supported).
template <class T>
using VariableKindOf = typename detail::VariableKind<T>::type;
template <class T>
inline constexpr bool kIsSupportedVariableType = !std::is_void_v<VariableKindOf<T>>;

// The full name of T as errors print it: the standard spellings of the text and library types
// ("std::string", "std::optional<int>"), else the demangled C++ name.
template <class T>
std::string FullTypeName() {
  if constexpr (std::is_const_v<T>) {
    return "const " + FullTypeName<std::remove_const_t<T>>();
  } else if constexpr (std::is_pointer_v<T>) {
    return FullTypeName<std::remove_pointer_t<T>>() + "*";
  } else if constexpr (std::is_bounded_array_v<T>) {
    return fmt::format("{}[{}]", FullTypeName<std::remove_extent_t<T>>(), std::extent_v<T>);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "std::string";
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    return "std::string_view";
  } else if constexpr (std::is_same_v<T, std::u16string>) {
    return "std::u16string";
  } else if constexpr (detail::Generic<T>::known) {
    return detail::Generic<T>::Name();
  } else {
    return host::code::TypeName<T>();
  }
}

template <class T>
std::string detail::Generic<std::optional<T>>::Name() {
  return "std::optional<" + FullTypeName<T>() + ">";
}
template <class T>
std::string detail::Generic<std::vector<T>>::Name() {
  return "std::vector<" + FullTypeName<T>() + ">";
}

template <class T>
class VariableFormatter {
 public:
  using Converter = host::l10n::VariablePtr (*)(const T&);

  // A new variable for `value`, taken from the pool; the caller owns it.
  static host::l10n::VariablePtr Formatter(const T& value) { return Get()(value); }
  // The converter of T, built by Create on first use.
  static Converter Get() {
    static const Converter converter = Create();
    return converter;
  }
  static Converter Create() {
    using Kind = VariableKindOf<T>;
    if constexpr (std::is_same_v<T, LocalizedStringType>) {
      return [](const T& value) -> host::l10n::VariablePtr {
        auto nested = StringReferenceObjectPool::Ins().Fetch<host::l10n::LocalizedString>();
        nested->SetReference(value.TableKey, value.ElementKey);
        if (const auto& pairs = value.KeyValuePairs())
          for (const auto& [name, variable] : *pairs) nested->Add(name, variable);
        return nested;
      };
    } else if constexpr (std::is_same_v<T, LocalizedListType>) {
      return [](const T& value) -> host::l10n::VariablePtr {
        auto list = StringReferenceObjectPool::Ins().Fetch<LocalizedListVariable>();
        list->SetValue(value.Values());
        return list;
      };
    } else if constexpr (!std::is_void_v<Kind>) {
      return [](const T& value) -> host::l10n::VariablePtr {
        auto variable = StringReferenceObjectPool::Ins().Fetch<Kind>();
        variable->SetValue(value);
        return variable;
      };
    } else {
      throw host::NotSupportedException("not support type " + FullTypeName<T>());
    }
  }
};

template <class T>
class VariableUpdater {
 public:
  using Updater = void (*)(host::l10n::IVariable&, const T&);

  // Writes `value` into `variable`, which must be of T's kind: InvalidCastException otherwise,
  // the variable unchanged. A nested string takes the table and entry only.
  static void Update(host::l10n::IVariable& variable, const T& value) { Get()(variable, value); }
  static Updater Get() {
    static const Updater updater = Create();
    return updater;
  }
  static Updater Create() {
    using Kind = VariableKindOf<T>;
    if constexpr (std::is_void_v<Kind>) {
      throw host::NotSupportedException("Unsupported variable type: " + FullTypeName<T>());
    } else {
      return [](host::l10n::IVariable& variable, const T& value) {
        auto* kind = dynamic_cast<Kind*>(&variable);
        if (!kind) detail::ThrowCast(variable, typeid(Kind));
        if constexpr (std::is_same_v<T, LocalizedStringType>) {
          kind->SetReference(value.TableKey, value.ElementKey);
        } else if constexpr (std::is_same_v<T, LocalizedListType>) {
          kind->SetValue(value.Values());
        } else {
          kind->SetValue(value);
        }
      };
    }
  }
};

}  // namespace corvane::ui::localization
