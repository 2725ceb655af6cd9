// The resource manager: the provider list, the internal-id transform, the exception handler and
// the operations the asset system is made of. `ProvideResource` loads a location's dependencies
// first, then asks the location's provider; loads of the same location and type share one
// operation (one more reference each). Releasing the last reference releases the result through
// its provider and the dependencies in turn.
// A manager may go before the operations it made: they then release what they hold without it,
// loads still waiting fail with ObjectDisposedException, and providers asking a request for its
// manager get that error too.
// Threading: main thread.
#pragma once

#include <any>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "host/assets/async_operation_handle.h"
#include "host/assets/resource_location.h"
#include "host/assets/resource_provider.h"
#include "host/engine/object.h"

namespace corvane::host::assets {

class TextAsset;
class IAssetBundleResource;
class IResourceLocator;

// How each kind of asset is requested and held: the type name providers see and the value a
// handle reads.
template <class A>
struct AssetTraits;
template <>
struct AssetTraits<TextAsset> {
  using Value = std::shared_ptr<TextAsset>;
  static constexpr std::string_view Name = asset_types::TextAsset;
};
template <>
struct AssetTraits<engine::GameObject> {
  using Value = engine::Ref<engine::GameObject>;
  static constexpr std::string_view Name = asset_types::GameObject;
};
template <>
struct AssetTraits<IAssetBundleResource> {
  using Value = std::shared_ptr<IAssetBundleResource>;
  static constexpr std::string_view Name = asset_types::AssetBundle;
};
template <>
struct AssetTraits<IResourceLocator> {
  using Value = std::shared_ptr<IResourceLocator>;
  static constexpr std::string_view Name = asset_types::ResourceLocator;
};
template <class A>
using AssetValue = typename AssetTraits<A>::Value;

class ResourceManager {
 public:
  using ExceptionHandlerFunc =
      std::function<void(const AsyncOperationHandle<>& handle, const std::exception_ptr& error)>;
  // From a location (possibly null) to the text its provider loads.
  using InternalIdTransformFunc = std::function<std::string(const LocationPtr& location)>;

  ResourceManager() = default;
  ResourceManager(const ResourceManager&) = delete;
  ResourceManager& operator=(const ResourceManager&) = delete;
  ~ResourceManager();

  // What operations and provide requests hold instead of the manager: `manager` is cleared when
  // the manager is destroyed.
  struct Life {
    ResourceManager* manager;
  };

  // --- Providers ---
  std::size_t ProviderCount() const noexcept { return providers_.size(); }
  // ArgumentOutOfRangeException past the end.
  const std::shared_ptr<IResourceProvider>& Provider(std::size_t index) const;
  void AddProvider(std::shared_ptr<IResourceProvider> provider);
  // False when it was not in the list.
  bool RemoveProvider(const std::shared_ptr<IResourceProvider>& provider);
  // The first provider with that id (ordinal), or null.
  std::shared_ptr<IResourceProvider> FindProvider(std::string_view provider_id) const;

  // --- Internal ids ---
  // Installing a function replaces the previous one; an empty one removes it.
  void SetInternalIdTransformFunc(InternalIdTransformFunc transform);
  const InternalIdTransformFunc& GetInternalIdTransformFunc() const noexcept { return transform_; }
  // The location's internal id through the transform; empty for a null location without one.
  std::string TransformInternalId(const LocationPtr& location) const;

  // --- Exception handler (process-wide) ---
  // Called with every operation that fails with an error. The default logs the error as an
  // exception; it may be replaced or removed (empty).
  static const ExceptionHandlerFunc& ExceptionHandler();
  static void SetExceptionHandler(ExceptionHandlerFunc handler);
  static void DefaultExceptionHandler(const AsyncOperationHandle<>& handle,
                                      const std::exception_ptr& error);

  // --- Operations ---
  // An operation already done: succeeded with `result` when `error_text` is empty, else failed
  // with an error of that message (and `result`).
  template <class T>
  AsyncOperationHandle<T> CreateCompletedOperation(T result, std::string_view error_text) {
    return AsyncOperationHandle<T>(
        MakeCompleted(std::any(std::move(result)), typeid(T), error_text, nullptr));
  }
  template <class T>
  AsyncOperationHandle<T> CreateCompletedOperationWithException(T result,
                                                                std::exception_ptr error) {
    return AsyncOperationHandle<T>(
        MakeCompleted(std::any(std::move(result)), typeid(T), {}, error ? error : MissingError()));
  }

  // Loads `location` as asset kind A.
  template <class A>
  AsyncOperationHandle<AssetValue<A>> ProvideResource(const LocationPtr& location) {
    return AsyncOperationHandle<AssetValue<A>>(
        Provide(location, AssetTraits<A>::Name, typeid(AssetValue<A>)));
  }
  // Loads `location` as `type` (empty: the provider's default type); the result is untyped.
  AsyncOperationHandle<> ProvideResource(const LocationPtr& location, std::string_view type = {});

  // Done when every operation is; succeeded with their results (std::vector<std::any>) or
  // failed with the first failure. Owns the operations: releasing it releases them.
  AsyncOperationHandle<std::vector<std::any>> CreateGroupOperation(
      std::vector<AsyncOperationHandle<>> operations);

  // Holds `dependency` until it is done, then runs `next` and mirrors the operation it returns,
  // which it owns. An error raised by `next` fails the chain.
  template <class T>
  AsyncOperationHandle<T> CreateChainOperation(
      const AsyncOperationHandle<>& dependency,
      std::function<AsyncOperationHandle<T>(const AsyncOperationHandle<>&)> next) {
    return AsyncOperationHandle<T>(
        Chain(dependency, typeid(T),
              [next = std::move(next)](const AsyncOperationHandle<>& d) -> AsyncOperationHandle<> {
                return next(d);
              }));
  }

  // An instance of the template at `location` made by `provider`; releasing the operation
  // releases the instance and the template.
  AsyncOperationHandle<engine::Ref<engine::GameObject>> ProvideInstance(
      std::shared_ptr<IInstanceProvider> provider, const LocationPtr& location,
      InstantiationParameters parameters);

  // One more reference. InvalidOperationException for an invalid handle.
  void Acquire(const AsyncOperationHandle<>& handle);
  // One reference less; the last one destroys the operation. InvalidOperationException for an
  // invalid handle.
  void Release(const AsyncOperationHandle<>& handle);

  // Drops the providers, the transform, the cache of running loads, lets go of every operation
  // the system still holds (of any manager) and restores the default exception handler and wait
  // bound.
  void ResetForTest();

 private:
  std::shared_ptr<detail::Operation> MakeCompleted(std::any result, std::type_index type,
                                                   std::string_view error_text,
                                                   std::exception_ptr error);
  static std::exception_ptr MissingError();
  std::shared_ptr<detail::Operation> Provide(const LocationPtr& location, std::string_view type,
                                             std::type_index result_type);
  void ForgetRunning(const std::string& key, const std::weak_ptr<detail::Operation>& op);
  void StartProvide(const std::shared_ptr<detail::Operation>& op, const LocationPtr& location,
                    std::string type, std::shared_ptr<IResourceProvider> provider,
                    std::vector<AsyncOperationHandle<>> dependencies);
  std::shared_ptr<detail::Operation> Chain(
      const AsyncOperationHandle<>& dependency, std::type_index result_type,
      std::function<AsyncOperationHandle<>(const AsyncOperationHandle<>&)> next);

  std::vector<std::shared_ptr<IResourceProvider>> providers_;
  InternalIdTransformFunc transform_;
  std::map<std::string, std::weak_ptr<detail::Operation>, std::less<>> running_;
  std::shared_ptr<Life> life_ = std::make_shared<Life>(Life{this});
};

}  // namespace corvane::host::assets
