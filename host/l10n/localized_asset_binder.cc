/*
 * Stores the assets of all locales in one process-wide map and looks them up by kind, locale,
 * table and entry. A lookup tries the requested or selected locale first, then the project locale
 * if fallback is allowed. The binders' types are also registered by name here, during static
 * initialization.
 */
#include "host/l10n/localized_asset_binder.h"

#include <map>
#include <tuple>

#include "host/engine/component_registry.h"
#include "host/l10n/localization_settings.h"

namespace corvane::host::l10n {

namespace {

[[maybe_unused]] const bool kRegistered =
    engine::ComponentRegistry::Register<LocalizedSpriteBinder>("LocalizedSpriteBinder") &&
    engine::ComponentRegistry::Register<LocalizedTextureBinder>("LocalizedTextureBinder") &&
    engine::ComponentRegistry::Register<LocalizedAudioClipBinder>("LocalizedAudioClipBinder");

using Key = std::tuple<std::type_index, std::string, std::string, std::string>;

// Pointers are stored without their type. The kind in the key is what makes the header's cast back
// to the asset type valid, so an asset must be stored under its own typeid.
std::map<Key, std::shared_ptr<const void>>& Assets() {
  static auto& assets = *new std::map<Key, std::shared_ptr<const void>>;
  return assets;
}

std::shared_ptr<const void> Find(std::type_index kind, std::string_view locale,
                                 std::string_view table, std::string_view entry) {
  const auto it =
      Assets().find(Key{kind, std::string(locale), std::string(table), std::string(entry)});
  return it == Assets().end() ? nullptr : it->second;
}

}  // namespace

void LocalizedAssetDatabase::SetEntry(std::type_index kind, std::string_view locale,
                                      std::string_view table, std::string_view entry,
                                      std::shared_ptr<const void> asset) {
  Assets().insert_or_assign(Key{kind, std::string(locale), std::string(table), std::string(entry)},
                            std::move(asset));
}

std::shared_ptr<const void> LocalizedAssetDatabase::Get(std::type_index kind,
                                                        std::string_view table,
                                                        std::string_view entry,
                                                        std::string_view locale,
                                                        FallbackBehavior fallback) {
  if (locale.empty()) locale = LocalizationSettings::SelectedLocale();
  // An entry stored as null looks the same as a missing one, so it too goes on to the fallback.
  if (auto asset = Find(kind, locale, table, entry)) return asset;
  const bool use_fallback =
      fallback == FallbackBehavior::UseFallback ||
      (fallback == FallbackBehavior::UseProjectSettings && LocalizationSettings::UseFallback());
  const std::string& project = LocalizationSettings::ProjectLocale();
  // With "fr" selected and "en" as project locale, an entry only in "en" is found here; when both
  // are the same, a second search could find nothing new.
  if (use_fallback && project != locale) return Find(kind, project, table, entry);
  return nullptr;
}

void LocalizedAssetDatabase::ResetForTest() { Assets().clear(); }

}  // namespace corvane::host::l10n
