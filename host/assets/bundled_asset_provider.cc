/*
 * Serves assets, instances and scenes to the asset system. An asset is looked up by name in the
 * first loaded bundle among its location's dependencies, so those dependencies must be loaded
 * before the asset is provided. Instances go straight to the engine's object functions. A scene
 * load hands back an operation at once, and a detached task completes it when the engine's load
 * ends.
 */
#include "host/assets/bundled_asset_provider.h"

#include "host/assets/asset_bundle.h"
#include "host/assets/resource_manager.h"
#include "host/engine/scene_manager.h"
#include "host/errors.h"

namespace corvane::host::assets {

namespace {

// Runs during static initialization, so the three types can be created by name before any catalog
// is read. The && chain stops at the first registration that returns false.
const bool kRegistered = ResourceProviderFactory::Register<BundledAssetProvider>() &&
                         InstanceProviderFactory::Register<InstanceProvider>() &&
                         SceneProviderFactory::Register<SceneProvider>();

// Both parameters are taken by value because the coroutine outlives the call that starts it.
tasks::Task<void> CompleteSceneLoad(tasks::AsyncOperationPtr load,
                                    AsyncOperationHandle<engine::Scene> handle) {
  co_await *load;
  // The copied handle holds no reference, so the caller may have released the operation during the
  // load; the result is then dropped.
  if (handle.IsValid())
    handle.InternalOp()->Complete(engine::SceneManager::GetActiveScene(), true, nullptr);
}

}  // namespace

void BundledAssetProvider::Provide(ProvideHandle handle) {
  const ResourceLocation& location = *handle.Location();
  std::shared_ptr<AssetBundle> bundle;
  for (const std::any& dependency : handle.GetDependencies()) {
    // The pointer form of any_cast gives null for a dependency of another type, so such entries
    // are skipped instead of raising. A resource whose bundle is null is passed over too, and the
    // search goes on.
    const auto* resource = std::any_cast<std::shared_ptr<IAssetBundleResource>>(&dependency);
    if (resource && *resource && (bundle = (*resource)->GetAssetBundle())) break;
  }
  if (!bundle)
    throw InvalidOperationException("The asset has no loaded bundle among its dependencies. key=" +
                                    location.PrimaryKey());
  std::any asset = bundle->LoadAsset(location.InternalId(), handle.Type());
  if (!asset.has_value())
    throw InvalidDataException("Unable to load the asset from its bundle. name=" +
                               location.InternalId() + ", type=" + handle.Type());
  handle.Complete(std::move(asset), true, nullptr);
}

engine::GameObject* InstanceProvider::ProvideInstance(ResourceManager&,
                                                      const engine::Ref<engine::GameObject>& prefab,
                                                      const InstantiationParameters& parameters) {
  // HasParent tells a parent that was given and has died since from no parent at all; only the
  // first is refused.
  if (parameters.HasParent && !parameters.Parent.IsAlive())
    throw ArgumentException("The parent of the instance has been destroyed.", "parent");
  return engine::Object::Instantiate(prefab.get(), parameters.Parent.get());
}

void InstanceProvider::ReleaseInstance(ResourceManager&, engine::GameObject* instance) {
  engine::Object::Destroy(instance);
}

AsyncOperationHandle<engine::Scene> SceneProvider::ProvideScene(ResourceManager& resource_manager,
                                                                const LocationPtr& location) {
  if (!location) throw ArgumentNullException("location");
  tasks::AsyncOperationPtr load;
  // A load that fails to start becomes an already failed operation, so the caller gets its error
  // through the handle. Only a null location is thrown directly.
  try {
    load = engine::SceneManager::LoadSceneAsync(location->InternalId());
  } catch (...) {
    return resource_manager.CreateCompletedOperationWithException(engine::Scene(),
                                                                  std::current_exception());
  }
  // The operation starts with one reference, which passes to the caller with the returned handle.
  auto op = detail::Operation::Create(location->PrimaryKey(), typeid(engine::Scene));
  AsyncOperationHandle<engine::Scene> handle(op);
  CompleteSceneLoad(std::move(load), handle).Forget();
  return handle;
}

}  // namespace corvane::host::assets
