// Binding labels to string-table entries: a full re-format gives a text binder its table (the
// base table), clears it, gives it new variables made from typed values, sets its entry and
// refreshes it; the adding forms only add variables; an in-place update writes a new value
// into a variable the binder already holds, so a changing number makes nothing new. Further:
// pointing asset binders at an entry, and reading localized strings directly.
//
//   LocalizationUtil::FormatEntry(*binder, "gold_count", 1200);        // "0" = IntVariable
//   LocalizationUtil::UpdateVariable(*binder, "0", 1250);              // in place
//   binder->RefreshString();
//
// Variables come from StringReferenceObjectPool; a binder gives the ones the pool made back when
// it is cleared, and a variable that another replaces under the same name goes back then. A
// re-format that fails (too many variables, a value type that is not supported) changes nothing
// on the binder. Values are of the types variable_formatter.h lists.
// Threading: main thread.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/l10n/format_argument.h"
#include "host/l10n/localized_asset_binder.h"
#include "host/l10n/localized_string_binder.h"
#include "host/log/log.h"
#include "ui/localization/localization_set_native_size.h"
#include "ui/localization/variable_formatter.h"

namespace corvane::ui::localization {

class LocalizationUtil {
 public:
  using TextBinder = host::l10n::LocalizedStringBinder;
  using VariablePtr = host::l10n::VariablePtr;

  // The table of every full re-format and of reading without a table; "common_text" at first.
  static std::string& BaseTable();
  // Most ready variables one list may give.
  static constexpr std::size_t kMaxListVariables = 16;

  // ---- full re-format: table BaseTable(), cleared, variables added, entry set, refreshed ----

  static void FormatEntry(TextBinder& text, std::string_view entry);
  // Variable "0": a string variable holding `v`.
  static void FormatStringEntry(TextBinder& text, std::string_view entry, std::string_view v);
  // Variables "0" to "8", one per value in order. The two-value form logs its errors (" err"
  // when the values cannot be made, the binder then unchanged; " err ====" when the refresh
  // fails) instead of raising them.
  template <class T, class... Ts>
  static void FormatEntry(TextBinder& text, std::string_view entry, const T& t, const Ts&... ts);
  // One variable per element, named by its index.
  template <class T>
  static void FormatEntry(TextBinder& text, std::string_view entry, std::span<const T> args);
  template <class T>
  static void FormatEntry(TextBinder& text, std::string_view entry, const std::vector<T>& args) {
    FormatEntry(text, entry, std::span<const T>(args));
  }
  // The variables themselves, "0" to "15"; ArgumentException " variables too long" for more.
  static void FormatEntry(TextBinder& text, std::string_view entry,
                          const std::vector<VariablePtr>& args);

  // ---- adding variables only ----

  // The value of position k as a new variable named "k".
  template <class T, class... Ts>
  static void Format(TextBinder& text, const T& t, const Ts&... ts);
  // Element i as a new variable named by the decimal text of i.
  template <class T>
  static void Format(TextBinder& text, std::span<const T> args);
  template <class T>
  static void Format(TextBinder& text, const std::vector<T>& args) {
    Format(text, std::span<const T>(args));
  }
  // variables[i] itself as "i"; ArgumentException " variables too long" for more than 16 (or
  // ArgumentNullException for a null one) before anything is added.
  static void FormatList(TextBinder& text, const std::vector<VariablePtr>& variables);

  // ---- variables ----

  // A new variable for `t` from the pool; the caller owns it.
  template <class T>
  static VariablePtr Format(const T& t) {
    return VariableFormatter<T>::Formatter(t);
  }
  // Writes `value` into the binder's variable `variable` when it holds one (table and entry
  // kept, `entry` unused), else re-formats the binder with that one variable and `entry`;
  // refreshes either way.
  template <class T>
  static void UpdateFormatVariable(TextBinder& text, std::string_view entry,
                                   std::string_view variable, const T& value);
  // Writes `value` into the binder's variable `variable` when it holds one; no refresh.
  template <class T>
  static void UpdateVariable(TextBinder& text, std::string_view variable, const T& value);
  // Empties the binder's entry and removes its variables, giving the pool's back to it.
  static void ClearReference(TextBinder& text);

  // ---- asset binders: `element` is the entry key of `table` ----

  // Adds a LocalizationSpriteExtend to the binder's object unless it has one, then points the
  // binder at the entry.
  static void Format(host::l10n::LocalizedSpriteBinder& spriteEvent, std::string_view element,
                     std::string_view table);
  // The same with LocalizationTextureExtend.
  static void Format(host::l10n::LocalizedTextureBinder& spriteEvent, std::string_view element,
                     std::string_view table);
  static void Format(LocalizationSpriteExtend& spriteEvent, std::string_view element,
                     std::string_view table);
  static void Format(LocalizationTextureExtend& textureExtend, std::string_view element,
                     std::string_view table);
  // Points the binder at the entry; nothing is added.
  static void Format(host::l10n::LocalizedAudioClipBinder& audioClipEvent, std::string_view element,
                     std::string_view table);

  // ---- reading, in the selected locale with the project's fallback; empty when missing ----

  static std::string GetLocalizedString(std::string_view element);
  // (table, element) when the second argument is a text, then up to 5 values; otherwise
  // (stringKey, values...) in BaseTable(), 1 to 5 values. Values of any printable type are the
  // positional arguments, index 0 first.
  template <class A, class... Rest>
  static std::string GetLocalizedString(std::string_view first, const A& a, const Rest&... rest);
  static std::string GetLocalizedStringArr(std::string_view stringKey,
                                           std::span<const host::l10n::FormatArgument> args);
  static std::string GetLocalizedStringArr(std::string_view table, std::string_view stringKey,
                                           std::span<const host::l10n::FormatArgument> args);

 private:
  static constexpr std::array<std::string_view, 16> kParamIndex{
      "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"};

  // Adds under `name`, giving back to the pool the variable it replaces.
  static void Add(TextBinder& text, std::string_view name, VariablePtr variable);
  static void AddIndexed(TextBinder& text, std::size_t index, VariablePtr variable);
  static void CheckList(const std::vector<VariablePtr>& variables);
  // Steps 1 and 2 of a full re-format: the base table, then cleared.
  static void BeginReformat(TextBinder& text);
  static std::string Read(std::string_view table, std::string_view key,
                          std::span<const host::l10n::FormatArgument> args);

  template <class... Ts>
  static void CheckSupported() {
    (VariableFormatter<Ts>::Get(), ...);
  }
  template <class... Ts>
  static void AddValues(TextBinder& text, const Ts&... values) {
    std::size_t k = 0;
    (AddIndexed(text, k++, VariableFormatter<Ts>::Formatter(values)), ...);
  }
};

template <class T, class... Ts>
void LocalizationUtil::FormatEntry(TextBinder& text, std::string_view entry, const T& t,
                                   const Ts&... ts) {
  static_assert(sizeof...(Ts) <= 8, "at most nine values");
  if constexpr (sizeof...(Ts) == 1) {
    try {
      CheckSupported<T, Ts...>();
    } catch (const std::exception&) {
      host::log::Error(" err");
      return;  // nothing changed yet
    }
    BeginReformat(text);
    try {
      AddValues(text, t, ts...);
    } catch (const std::exception&) {
      host::log::Error(" err");
    }
    text.SetEntry(entry);
    try {
      text.RefreshString();
    } catch (const std::exception&) {
      host::log::Error(" err ====");
    }
  } else {
    CheckSupported<T, Ts...>();
    BeginReformat(text);
    AddValues(text, t, ts...);
    text.SetEntry(entry);
    text.RefreshString();
  }
}

template <class T>
void LocalizationUtil::FormatEntry(TextBinder& text, std::string_view entry,
                                   std::span<const T> args) {
  if (!args.empty()) CheckSupported<T>();
  BeginReformat(text);
  Format(text, args);
  text.SetEntry(entry);
  text.RefreshString();
}

template <class T, class... Ts>
void LocalizationUtil::Format(TextBinder& text, const T& t, const Ts&... ts) {
  static_assert(sizeof...(Ts) <= 8, "at most nine values");
  CheckSupported<T, Ts...>();
  AddValues(text, t, ts...);
}

template <class T>
void LocalizationUtil::Format(TextBinder& text, std::span<const T> args) {
  if (args.empty()) return;
  CheckSupported<T>();
  for (std::size_t i = 0; i < args.size(); ++i)
    AddIndexed(text, i, VariableFormatter<T>::Formatter(args[i]));
}

template <class T>
void LocalizationUtil::UpdateFormatVariable(TextBinder& text, std::string_view entry,
                                            std::string_view variable, const T& value) {
  if (host::l10n::IVariable* held = text.StringReference().Find(variable)) {
    VariableUpdater<T>::Update(*held, value);
  } else {
    CheckSupported<T>();
    BeginReformat(text);
    Add(text, variable, VariableFormatter<T>::Formatter(value));
    text.SetEntry(entry);
  }
  text.RefreshString();
}

template <class T>
void LocalizationUtil::UpdateVariable(TextBinder& text, std::string_view variable, const T& value) {
  if (host::l10n::IVariable* held = text.StringReference().Find(variable))
    VariableUpdater<T>::Update(*held, value);
}

template <class A, class... Rest>
std::string LocalizationUtil::GetLocalizedString(std::string_view first, const A& a,
                                                 const Rest&... rest) {
  if constexpr (std::is_convertible_v<const A&, std::string_view>) {
    static_assert(sizeof...(Rest) <= 5, "at most five values");
    if constexpr (sizeof...(Rest) == 0) {
      return Read(first, a, {});
    } else {
      const host::l10n::FormatArgument args[] = {rest...};
      return Read(first, a, args);
    }
  } else {
    static_assert(sizeof...(Rest) <= 4, "at most five values");
    const host::l10n::FormatArgument args[] = {a, rest...};
    return Read(BaseTable(), first, args);
  }
}

}  // namespace corvane::ui::localization
