/*
 * Keeps one process-wide settings object, created on first use and never destroyed, so it stays
 * usable during static destruction.
 */
#include "host/l10n/localization_settings.h"

namespace corvane::host::l10n {

namespace {

struct Settings {
  std::string selected;
  std::string project = "en";
  bool use_fallback = true;
};

Settings& S() {
  static auto& settings = *new Settings;
  return settings;
}

}  // namespace

// Selecting an empty locale undoes the selection. The reference is to the live setting, so a later
// setter call changes the text behind it.
const std::string& LocalizationSettings::SelectedLocale() {
  return S().selected.empty() ? S().project : S().selected;
}
void LocalizationSettings::SetSelectedLocale(std::string_view locale) { S().selected = locale; }
const std::string& LocalizationSettings::ProjectLocale() { return S().project; }
void LocalizationSettings::SetProjectLocale(std::string_view locale) { S().project = locale; }
bool LocalizationSettings::UseFallback() { return S().use_fallback; }
void LocalizationSettings::SetUseFallback(bool use_fallback) { S().use_fallback = use_fallback; }
void LocalizationSettings::ResetForTest() { S() = Settings{}; }

}  // namespace corvane::host::l10n
