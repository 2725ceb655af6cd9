// The asset system's facade: load assets and instances by address through the registered
// locators, release them, manage the locators, reach the resource manager.
//
//   auto text = Assets::LoadAssetAsync<TextAsset>("Config/Main");   // a handle
//   auto view = Assets::InstantiateAsync("UI/Main", parent);          // under parent, local space
//   ...
//   Assets::Release(text);
//   Assets::ReleaseInstance(view.Result().get());
//
// The first public operation starts the standard initialisation unless it has started (or
// something has marked it started): it loads the plain content catalog "catalog.json" from the
// packaged runtime folder (RuntimePath(), the folder "AssetCatalog" of the packaged data),
// installs the providers the catalog names, registers its locator and the dynamic locator, and
// completes with the catalog's locator. Operations started meanwhile wait for it.
// Threading: main thread.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets/assets_impl.h"
#include "host/assets/content_catalog.h"

namespace corvane::host::assets {

class Assets {
 public:
  // The standard initialisation. Once started, the handle of the running (or kept) operation;
  // with `auto_release_handle` the operation releases itself when done, so a caller that reads
  // it afterwards acquires a reference first.
  static AsyncOperationHandle<std::shared_ptr<IResourceLocator>> InitializeAsync(
      bool auto_release_handle = true) {
    return Instance().InitializeAsync(auto_release_handle);
  }
  // The asset at `key` as kind A (TextAsset, engine::GameObject for a template); the handle
  // fails with InvalidKeyException when no locator knows the key for that kind.
  template <class A>
  static AsyncOperationHandle<AssetValue<A>> LoadAssetAsync(std::string_view key) {
    return Instance().LoadAssetAsync<A>(std::string(key));
  }
  // A new instance of the template at `key` under `parent` in its local space (a root of the
  // active scene without one).
  static AsyncOperationHandle<engine::Ref<engine::GameObject>> InstantiateAsync(
      std::string_view key, engine::Transform* parent = nullptr) {
    return Instance().InstantiateAsync(std::string(key), parent);
  }
  static AsyncOperationHandle<engine::Scene> LoadSceneAsync(std::string_view key) {
    return Instance().LoadSceneAsync(std::string(key));
  }
  // Bytes that loading the bundles the keys depend on would download.
  static AsyncOperationHandle<std::int64_t> GetDownloadSizeAsync(std::vector<std::string> keys) {
    return Instance().GetDownloadSizeAsync(std::move(keys));
  }
  // Loads every bundle the keys depend on (the union of their locations) and holds them until
  // the handle is released (at once when done, with `auto_release_handle`).
  static AsyncOperationHandle<std::vector<std::any>> DownloadDependenciesAsync(
      std::vector<std::string> keys, bool auto_release_handle = false) {
    return Instance().DownloadDependenciesAsync(std::move(keys), auto_release_handle);
  }

  // One reference less. InvalidOperationException for an invalid handle.
  static void Release(const AsyncOperationHandle<>& handle) { Instance().Release(handle); }
  // Destroys an instance made by InstantiateAsync and releases its template; false for any
  // other object.
  static bool ReleaseInstance(engine::GameObject* instance) {
    return Instance().ReleaseInstance(instance);
  }

  static void AddResourceLocator(std::shared_ptr<IResourceLocator> locator,
                                 std::string local_hash = {},
                                 LocationPtr catalog_location = nullptr) {
    Instance().AddResourceLocator(std::move(locator), std::move(local_hash),
                                  std::move(catalog_location));
  }
  static bool RemoveResourceLocator(const std::shared_ptr<IResourceLocator>& locator) {
    return Instance().RemoveResourceLocator(locator);
  }
  static void ClearResourceLocators() { Instance().ClearResourceLocators(); }
  static std::vector<std::shared_ptr<IResourceLocator>> ResourceLocators() {
    return Instance().ResourceLocators();
  }

  static ResourceManager& GetResourceManager() { return Instance().GetResourceManager(); }
  // Replaces the process-wide internal-id transform (empty: none).
  static void SetInternalIdTransformFunc(ResourceManager::InternalIdTransformFunc transform) {
    GetResourceManager().SetInternalIdTransformFunc(std::move(transform));
  }
  // The packaged runtime folder as a file URL.
  static std::string RuntimePath() { return assets::RuntimePath(); }

  // Forgets all state: providers, locators, initialisation, transform, exception handler.
  static void ResetForTest() { Instance().ResetForTest(); }

 private:
  friend class AssetsInternals;
  // The one implementation object of the process (never destroyed).
  static AssetsImpl& Instance();
};

}  // namespace corvane::host::assets
