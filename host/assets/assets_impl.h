// The implementation object behind the Assets facade: the resource manager, the registered
// locators, the instance and scene providers, the initialisation state and the three handle
// callbacks with their handlers. Subsystems that take over the initialisation reach this state
// through AssetsInternals (assets_internals.h), by member name and type.
// Threading: main thread.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets/async_operation_handle.h"
#include "host/assets/resource_locator.h"
#include "host/assets/resource_manager.h"
#include "host/engine/game_object.h"
#include "host/engine/scene.h"

namespace corvane::host::assets {

class AssetsImpl {
 public:
  // The file the standard initialisation loads from the packaged runtime folder.
  static constexpr std::string_view kCatalogFileName = "catalog.json";

  AssetsImpl();
  AssetsImpl(const AssetsImpl&) = delete;
  AssetsImpl& operator=(const AssetsImpl&) = delete;

  ResourceManager& GetResourceManager() noexcept { return resource_manager_; }

  // --- Registered locators ---
  void AddResourceLocator(std::shared_ptr<IResourceLocator> locator, std::string local_hash = {},
                          LocationPtr catalog_location = nullptr);
  // False when it was not registered.
  bool RemoveResourceLocator(const std::shared_ptr<IResourceLocator>& locator);
  void ClearResourceLocators();
  // A snapshot, in registration order.
  std::vector<std::shared_ptr<IResourceLocator>> ResourceLocators() const;
  // The locations of `key` for `type` from the first locator that knows it.
  bool GetResourceLocations(std::string_view key, std::string_view type,
                            std::vector<LocationPtr>& locations) const;

  // --- Providers of instances and scenes (none until an initialisation installs them) ---
  const std::shared_ptr<IInstanceProvider>& InstanceProvider() const noexcept {
    return instance_provider_;
  }
  void SetInstanceProvider(std::shared_ptr<IInstanceProvider> provider) {
    instance_provider_ = std::move(provider);
  }

  // --- Public operations (see assets.h) ---
  AsyncOperationHandle<std::shared_ptr<IResourceLocator>> InitializeAsync(
      bool auto_release_handle = true);
  template <class A>
  AsyncOperationHandle<AssetValue<A>> LoadAssetAsync(std::string key) {
    return AfterInitialization<AssetValue<A>>(
        [this, key] {
          std::vector<LocationPtr> locations;
          if (!GetResourceLocations(key, AssetTraits<A>::Name, locations))
            return resource_manager_.CreateCompletedOperationWithException(
                AssetValue<A>{},
                std::make_exception_ptr(InvalidKeyException(key, AssetTraits<A>::Name)));
          return resource_manager_.ProvideResource<A>(locations.front());
        },
        HandleCallback{});
  }
  AsyncOperationHandle<engine::Ref<engine::GameObject>> InstantiateAsync(
      std::string key, engine::Transform* parent = nullptr);
  AsyncOperationHandle<engine::Scene> LoadSceneAsync(std::string key);
  AsyncOperationHandle<std::int64_t> GetDownloadSizeAsync(std::vector<std::string> keys);
  AsyncOperationHandle<std::vector<std::any>> DownloadDependenciesAsync(
      std::vector<std::string> keys, bool auto_release_handle = false);
  void Release(const AsyncOperationHandle<>& handle) { resource_manager_.Release(handle); }
  // False (and nothing destroyed) for an object not made by InstantiateAsync.
  bool ReleaseInstance(engine::GameObject* instance);

  // --- Handlers the three callback members hold by default ---
  void OnHandleCompleted(const AsyncOperationHandle<>& handle);
  void OnSceneHandleCompleted(const AsyncOperationHandle<>& handle);
  void OnHandleDestroyed(const AsyncOperationHandle<>& handle);

  // Releases nothing: forgets everything and returns to the state before the first use.
  void ResetForTest();

 private:
  friend class AssetsInternals;

  // Runs `start` now, or once the running initialisation is done; the handle the caller gets
  // is tracked with `completed` (when given) and the destroyed callback.
  template <class T>
  AsyncOperationHandle<T> AfterInitialization(std::function<AsyncOperationHandle<T>()> start,
                                              const HandleCallback& completed) {
    return Track(StartAfterInitialization(std::move(start)), completed);
  }
  template <class T>
  AsyncOperationHandle<T> StartAfterInitialization(std::function<AsyncOperationHandle<T>()> start) {
    if (!has_started_initialization_) InitializeAsync();
    if (initialization_operation_.IsValid() && !initialization_operation_.IsDone()) {
      return resource_manager_.CreateChainOperation<T>(
          initialization_operation_,
          [start =
               std::move(start)](const AsyncOperationHandle<>& init) -> AsyncOperationHandle<T> {
            if (init.IsValid() && init.Status() != AsyncOperationStatus::Succeeded)
              std::rethrow_exception(init.OperationException()
                                         ? init.OperationException()
                                         : std::make_exception_ptr(InvalidOperationException(
                                               "The asset system failed to initialise.")));
            return start();
          });
    }
    try {
      return start();
    } catch (...) {
      return resource_manager_.CreateCompletedOperationWithException(T{}, std::current_exception());
    }
  }
  // Instances and scenes are tracked (each call makes its own operation); shared loads are not.
  template <class T>
  AsyncOperationHandle<T> Track(AsyncOperationHandle<T> handle, const HandleCallback& completed) {
    if (!completed) return handle;
    handle.Completed(completed);
    if (on_handle_destroyed_) handle.Destroyed(on_handle_destroyed_);
    return handle;
  }
  // The locations every key depends on, each once, in order.
  std::vector<LocationPtr> DependencyLocations(const std::vector<std::string>& keys) const;
  tasks::Task<void> RunInitialization(std::shared_ptr<detail::Operation> operation);
  void SetDefaultCallbacks();

  ResourceManager resource_manager_;
  std::vector<ResourceLocatorInfo> locators_;
  std::shared_ptr<IInstanceProvider> instance_provider_;
  std::shared_ptr<ISceneProvider> scene_provider_;
  AsyncOperationHandle<std::shared_ptr<IResourceLocator>> initialization_operation_;
  bool has_started_initialization_ = false;
  HandleCallback on_handle_completed_;
  HandleCallback on_scene_handle_completed_;
  HandleCallback on_handle_destroyed_;
  // Instances made by InstantiateAsync, by instance id.
  std::map<std::int64_t, AsyncOperationHandle<>> instances_;
  std::uint64_t generation_ = 0;
};

}  // namespace corvane::host::assets
