// Resource providers load what a location names. The resource manager calls `Provide` with a
// ProvideHandle once the location's dependencies are loaded; the provider completes the request
// exactly once, at once or later, with a result or an error (a second completion is ignored),
// and gets `Release(location, asset)` when the last reference to the result goes.
//
// Catalogs name providers by type name: `ResourceProviderFactory` (and its twins for instance
// and scene providers) creates them from those names; register a type at load time:
//   const bool kRegistered = ResourceProviderFactory::Register<MyProvider>();
// Threading: main thread, except the factories, which are thread-safe.
#pragma once

#include <any>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/assets/async_operation_handle.h"
#include "host/assets/resource_location.h"
#include "host/code/type_name.h"
#include "host/engine/game_object.h"
#include "host/engine/scene.h"

namespace corvane::host::assets {

class ResourceManager;
class IResourceProvider;

namespace detail {
struct ProvideRequest;
}

// One request to a provider. Copies share the request.
class ProvideHandle {
 public:
  explicit ProvideHandle(std::shared_ptr<detail::ProvideRequest> request)
      : request_(std::move(request)) {}

  const LocationPtr& Location() const;
  // The requested type name; empty when the request names none.
  const std::string& Type() const;
  ResourceManager& GetResourceManager() const;
  // False once the request was completed or its operation released.
  bool IsValid() const;
  // The results of the location's dependencies, in order.
  std::vector<std::any> GetDependencies() const;

  // Completes the request; true for the first call only. A failure may carry no error. A
  // result that arrives after the operation was released goes straight back to the provider's
  // Release.
  bool Complete(std::any result, bool success, std::exception_ptr error);
  template <class T>
  requires(!std::same_as<std::decay_t<T>, std::any>) bool Complete(T&& result, bool success,
                                                                   std::exception_ptr error) {
    return Complete(std::any(std::forward<T>(result)), success, std::move(error));
  }
  // 0 to 1 while the request runs.
  void SetProgressCallback(std::function<float()> progress);
  // Called when somebody waits synchronously; returns whether the request is now complete.
  void SetWaitForCompletionCallback(std::function<bool()> wait);

 private:
  std::shared_ptr<detail::ProvideRequest> request_;
};

class IResourceProvider {
 public:
  virtual ~IResourceProvider() = default;
  virtual const std::string& ProviderId() const = 0;
  // The provider's full type name.
  virtual std::string TypeName() const { return code::Demangle(typeid(*this).name()); }
  // Called once after creation from a catalog entry with its id and data; false refuses it.
  virtual bool Initialize(std::string_view id, std::string_view data) = 0;
  // The type a request that names none asks for.
  virtual std::string GetDefaultType(const ResourceLocation& location) const {
    return location.ResourceType();
  }
  virtual void Provide(ProvideHandle handle) = 0;
  virtual void Release(const ResourceLocation& location, const std::any& asset) = 0;
};

// A provider whose id is its full type name until Initialize gives it another.
class ResourceProviderBase : public IResourceProvider {
 public:
  const std::string& ProviderId() const override;
  bool Initialize(std::string_view id, std::string_view data) override;
  void Release(const ResourceLocation&, const std::any&) override {}

 private:
  mutable std::string id_;
};

// Where an instance goes: under `Parent` in its local space, or a root of the active scene.
struct InstantiationParameters {
  InstantiationParameters() = default;
  explicit InstantiationParameters(engine::Transform* parent)
      : Parent(parent), HasParent(parent != nullptr) {}
  engine::Ref<engine::Transform> Parent;
  // A parent was given (it may have been destroyed since).
  bool HasParent = false;
};

// Instantiates loaded templates for InstantiateAsync and destroys the instances again.
class IInstanceProvider {
 public:
  virtual ~IInstanceProvider() = default;
  virtual bool Initialize(std::string_view id, std::string_view data) = 0;
  // A copy of the loaded template placed as `parameters` say.
  virtual engine::GameObject* ProvideInstance(ResourceManager& resource_manager,
                                              const engine::Ref<engine::GameObject>& prefab,
                                              const InstantiationParameters& parameters) = 0;
  virtual void ReleaseInstance(ResourceManager& resource_manager, engine::GameObject* instance) = 0;
};

// Loads scenes by location for LoadSceneAsync.
class ISceneProvider {
 public:
  virtual ~ISceneProvider() = default;
  virtual bool Initialize(std::string_view id, std::string_view data) = 0;
  virtual AsyncOperationHandle<engine::Scene> ProvideScene(ResourceManager& resource_manager,
                                                           const LocationPtr& location) = 0;
};

namespace detail {
// Name → factory, one table per created interface. Thread-safe.
template <class I>
class NamedFactories {
 public:
  using Factory = std::function<std::shared_ptr<I>()>;
  // A name registered again takes the new factory. Returns true, for namespace-scope use.
  static bool Register(std::string type_name, Factory factory);
  template <class T>
  requires std::derived_from<T, I> && std::is_default_constructible_v<T>
  static bool Register() {
    return Register(code::TypeName<T>(), [] { return std::make_shared<T>(); });
  }
  static bool Contains(std::string_view type_name);
  // A new object of the named type; null for an unknown name.
  static std::shared_ptr<I> Create(std::string_view type_name);
};
extern template class NamedFactories<IResourceProvider>;
extern template class NamedFactories<IInstanceProvider>;
extern template class NamedFactories<ISceneProvider>;
}  // namespace detail

using ResourceProviderFactory = detail::NamedFactories<IResourceProvider>;
using InstanceProviderFactory = detail::NamedFactories<IInstanceProvider>;
using SceneProviderFactory = detail::NamedFactories<ISceneProvider>;

}  // namespace corvane::host::assets
