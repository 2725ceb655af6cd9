// The localization settings of the project: the selected locale, the project's own locale
// (the fallback of every lookup) and whether lookups fall back to it. Locales are codes such as
// "en" or "zh-CN".
// Threading: main thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane::host::l10n {

class LocalizationSettings {
 public:
  // The locale lookups use; the project locale until one is selected.
  static const std::string& SelectedLocale();
  static void SetSelectedLocale(std::string_view locale);
  // "en" unless set.
  static const std::string& ProjectLocale();
  static void SetProjectLocale(std::string_view locale);
  // Whether an entry missing in a locale is taken from the project locale; on unless set.
  static bool UseFallback();
  static void SetUseFallback(bool use_fallback);

  static void ResetForTest();
};

}  // namespace corvane::host::l10n
