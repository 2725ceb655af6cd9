// Localized assets: asset tables per locale (a sprite, texture or audio clip per entry), and
// the asset binders, components that load the asset of one table entry in the current locale
// and report it through their asset-updated event. Whoever builds the screen wires that event
// to the graphic or player that shows the asset.
// Threading: main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>

#include "host/engine/component.h"
#include "host/event.h"
#include "host/l10n/audio_clip.h"
#include "host/l10n/string_database.h"
#include "host/ui/picture.h"

namespace corvane::host::l10n {

class LocalizedAssetDatabase {
 public:
  // Puts `asset` (null: none) in the locale's asset table `table` under `entry`.
  template <class A>
  static void SetEntry(std::string_view locale, std::string_view table, std::string_view entry,
                       std::shared_ptr<const A> asset) {
    SetEntry(typeid(A), locale, table, entry, std::move(asset));
  }
  // The asset of the entry in the locale (empty: the selected one), else with fallback in the
  // project locale; null when neither has one.
  template <class A>
  static std::shared_ptr<const A> GetLocalizedAsset(
      std::string_view table, std::string_view entry, std::string_view locale = {},
      FallbackBehavior fallback = FallbackBehavior::UseProjectSettings) {
    return std::static_pointer_cast<const A>(Get(typeid(A), table, entry, locale, fallback));
  }
  static void ResetForTest();

 private:
  static void SetEntry(std::type_index kind, std::string_view locale, std::string_view table,
                       std::string_view entry, std::shared_ptr<const void> asset);
  static std::shared_ptr<const void> Get(std::type_index kind, std::string_view table,
                                         std::string_view entry, std::string_view locale,
                                         FallbackBehavior fallback);
};

// The reference of a localized asset of kind TAsset: a table and an entry key.
template <class TAsset>
class LocalizedAsset {
 public:
  const std::string& TableReference() const noexcept { return table_; }
  const std::string& TableEntryReference() const noexcept { return entry_; }
  bool IsEmpty() const noexcept { return table_.empty() || entry_.empty(); }
  void SetReference(std::string_view table, std::string_view entry) {
    table_.assign(table);
    entry_.assign(entry);
  }

 private:
  std::string table_;
  std::string entry_;
};

template <class Self, class TAsset>
class LocalizedAssetBinder : public engine::ComponentOf<Self> {
 public:
  using Asset = TAsset;
  using AssetPtr = std::shared_ptr<const TAsset>;
  using AssetEvent = Event<const AssetPtr&>;

  LocalizedAssetBinder() = default;
  // A copy binds the same entry; the listeners stay with the original.
  LocalizedAssetBinder(const LocalizedAssetBinder& other)
      : engine::ComponentOf<Self>(other), reference_(other.reference_) {}

  const LocalizedAsset<TAsset>& AssetReference() const noexcept { return reference_; }
  // Points the binder at `entry` of `table` in one step; an active, enabled binder then loads
  // the asset and reports it.
  void SetAssetReference(std::string_view table, std::string_view entry) {
    reference_.SetReference(table, entry);
    if (this->isActiveAndEnabled()) RefreshAsset();
  }
  // Raised with the loaded asset (null when the entry has none), listeners in attach order.
  AssetEvent& OnUpdateAsset() noexcept { return on_update_asset_; }
  // Loads the asset of the reference and reports it; nothing for an empty reference.
  void RefreshAsset() {
    if (reference_.IsEmpty()) return;
    on_update_asset_.Invoke(LocalizedAssetDatabase::GetLocalizedAsset<TAsset>(
        reference_.TableReference(), reference_.TableEntryReference()));
  }

 protected:
  void OnEnable() override { RefreshAsset(); }

 private:
  LocalizedAsset<TAsset> reference_;
  AssetEvent on_update_asset_;
};

class LocalizedSpriteBinder final : public LocalizedAssetBinder<LocalizedSpriteBinder, ui::Sprite> {
};
class LocalizedTextureBinder final
    : public LocalizedAssetBinder<LocalizedTextureBinder, ui::Texture> {};
class LocalizedAudioClipBinder final
    : public LocalizedAssetBinder<LocalizedAudioClipBinder, AudioClip> {};

}  // namespace corvane::host::l10n
