/*
 * Loads the startup loading skin through the asset system and passes the template to a callback. A
 * static installer puts the provider in the skin registry; Load then announces the request, starts
 * it and settles who keeps the handle once it completes.
 */
#include "startup/assets_startup_loading_skin_provider.h"

#include <memory>
#include <string>
#include <vector>

#include "host/assets/assets.h"
#include "host/engine/static_installer.h"
#include "startup/startup_loading_bridge.h"

namespace corvane::startup {

namespace {

namespace assets = host::assets;

// Loaded skins stay held for the life of the process.
std::vector<assets::AsyncOperationHandle<>>& HeldSkins() {
  // The vector is allocated and never deleted, so no destructor drops the handles at exit.
  static auto& held = *new std::vector<assets::AsyncOperationHandle<>>;
  return held;
}

CORVANE_STATIC_INSTALLER(AssetsStartupLoadingSkinInstaller) {
  StartupLoadingSkinRegistry::RegisterOrReplace(
      std::make_shared<AssetsStartupLoadingSkinProvider>());
}

}  // namespace

void AssetsStartupLoadingSkinProvider::Load(LoadedCallback on_loaded, FailedCallback on_failed) {
  StartupLoadingBridge::NotifyAssetsRequest("LoadAssetAsync", StartupLoadingSkinAddress,
                                            "AssetsStartupLoadingSkinProvider.Load");
  auto handle = assets::Assets::LoadAssetAsync<host::engine::GameObject>(StartupLoadingSkinAddress);
  handle.Completed([on_loaded = std::move(on_loaded),
                    on_failed = std::move(on_failed)](const assets::AsyncOperationHandle<>& done) {
    if (done.Status() == assets::AsyncOperationStatus::Succeeded) {
      // The handle is stored before the callback runs, so the template is already held while
      // on_loaded uses the raw pointer, and also when no callback was given.
      HeldSkins().push_back(done);
      if (on_loaded) {
        on_loaded(done.Convert<host::engine::Ref<host::engine::GameObject>>().Result().get());
      }
      return;
    }
    if (done.IsValid()) assets::Assets::Release(done);
    if (on_failed)
      on_failed("Load startup loading skin failed. address=" +
                std::string(StartupLoadingSkinAddress));
  });
}

}  // namespace corvane::startup
