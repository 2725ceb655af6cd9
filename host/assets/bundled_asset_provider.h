// Loads an asset out of the bundle that the location depends on: the internal id is the entry's
// name in the bundle (not transformed: it is no path). Text and bytes entries give text assets,
// template entries templates. The bundle owns what it gives; Release does nothing.
// Threading: main thread.
#pragma once

#include "host/assets/resource_provider.h"

namespace corvane::host::assets {

class BundledAssetProvider final : public ResourceProviderBase {
 public:
  void Provide(ProvideHandle handle) override;
};

// Instantiates templates with the engine's Instantiate.
class InstanceProvider final : public IInstanceProvider {
 public:
  bool Initialize(std::string_view, std::string_view) override { return true; }
  // ArgumentException when a parent was given and has been destroyed since.
  engine::GameObject* ProvideInstance(ResourceManager& resource_manager,
                                      const engine::Ref<engine::GameObject>& prefab,
                                      const InstantiationParameters& parameters) override;
  void ReleaseInstance(ResourceManager& resource_manager, engine::GameObject* instance) override;
};

// Loads the scene registered under the location's internal id (in the next frame).
class SceneProvider final : public ISceneProvider {
 public:
  bool Initialize(std::string_view, std::string_view) override { return true; }
  AsyncOperationHandle<engine::Scene> ProvideScene(ResourceManager& resource_manager,
                                                   const LocationPtr& location) override;
};

}  // namespace corvane::host::assets
