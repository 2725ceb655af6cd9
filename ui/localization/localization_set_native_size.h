// Components that give an image its localized picture's native size: beside an asset binder
// and the graphic the binder feeds, each time the binder reports that its picture arrived, the
// graphic takes the picture's size. The binder's own listener (wired when the screen is built)
// must put the picture into the graphic first, so it is attached before this one.
//
// A closed form finds its binder and graphic on its object when it is initialised (on creation,
// or on the first SetReference if that comes first), adding either when it is missing.
// Threading: main thread.
#pragma once

#include <memory>
#include <string_view>
#include <type_traits>

#include "host/engine/component.h"
#include "host/engine/object.h"
#include "host/event.h"
#include "host/l10n/localized_asset_binder.h"
#include "host/ui/image.h"

namespace corvane::ui::localization {

template <class TGraphic, class TAsset, class TLocalizedAsset, class TEvent, class TEngineEvent>
class LocalizationSetNativeSize : public host::engine::Component {
  static_assert(std::is_same_v<typename TEvent::Asset, TAsset> &&
                std::is_same_v<typename TEvent::AssetEvent, TEngineEvent> &&
                std::is_same_v<host::l10n::LocalizedAsset<TAsset>, TLocalizedAsset>);

 protected:
  host::engine::Ref<TGraphic> graphic;

 public:
  host::engine::Ref<TEvent> localizeEvent;

  // Attaches to the binder, once.
  void Init() {
    if (init_) return;
    init_ = true;
    graphic = FindOrAdd<TGraphic>();
    localizeEvent = FindOrAdd<TEvent>();
    TEngineEvent& event = localizeEvent->OnUpdateAsset();
    token_ =
        event.Attach([this](const std::shared_ptr<const TAsset>& asset) { OnAssetUpdated(asset); });
  }

  // Init, then points the binder at `element` of `table`; the binder loads the picture and
  // reports it.
  void SetReference(std::string_view table, std::string_view element) {
    Init();
    localizeEvent->SetAssetReference(table, element);
  }

 protected:
  LocalizationSetNativeSize() = default;
  // A copy attaches itself when it is initialised.
  LocalizationSetNativeSize(const LocalizationSetNativeSize& other)
      : host::engine::Component(other),
        graphic(other.graphic),
        localizeEvent(other.localizeEvent) {}

  // The graphic already shows the new picture; the asset itself is not needed.
  virtual void OnAssetUpdated(const std::shared_ptr<const TAsset>& /*asset*/) {
    if (graphic) graphic->SetNativeSize();
  }

  void Awake() override { Init(); }
  void OnDestroy() override {
    if (localizeEvent && token_) localizeEvent->OnUpdateAsset().Detach(token_);
    token_ = 0;
  }

 private:
  template <class C>
  C* FindOrAdd() {
    if (C* found = GetComponent<C>()) return found;
    return gameObject()->template AddComponent<C>();
  }

  bool init_ = false;
  host::EventToken token_ = 0;
};

class LocalizationSpriteExtend final
    : public host::engine::ComponentOf<
          LocalizationSpriteExtend,
          LocalizationSetNativeSize<
              host::ui::Image, host::ui::Sprite, host::l10n::LocalizedAsset<host::ui::Sprite>,
              host::l10n::LocalizedSpriteBinder, host::l10n::LocalizedSpriteBinder::AssetEvent>> {};

class LocalizationTextureExtend final
    : public host::engine::ComponentOf<
          LocalizationTextureExtend,
          LocalizationSetNativeSize<
              host::ui::RawImage, host::ui::Texture, host::l10n::LocalizedAsset<host::ui::Texture>,
              host::l10n::LocalizedTextureBinder, host::l10n::LocalizedTextureBinder::AssetEvent>> {
};

}  // namespace corvane::ui::localization
