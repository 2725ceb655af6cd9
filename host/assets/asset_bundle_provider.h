// The default bundle provider: loads the bundle a location names from a local file (a path or a
// file URL) or over HTTP(S) into memory, after the internal-id transform, and gives an
// AssetBundleResource. The load itself is asynchronous; a synchronous wait finishes a local
// load at once and answers false while a download runs. Release unloads the bundle with its
// objects and closes its stream.
// Threading: main thread.
#pragma once

#include <memory>

#include "host/assets/asset_bundle.h"
#include "host/assets/resource_provider.h"
#include "host/stream.h"

namespace corvane::host::assets {

class AssetBundleResource final : public IAssetBundleResource {
 public:
  AssetBundleResource(std::shared_ptr<AssetBundle> bundle, std::shared_ptr<Stream> stream)
      : bundle_(std::move(bundle)), stream_(std::move(stream)) {}
  ~AssetBundleResource() override { Unload(); }
  std::shared_ptr<AssetBundle> GetAssetBundle() override { return bundle_; }
  // Unloads the bundle with all objects loaded from it and closes the stream.
  void Unload();

 private:
  std::shared_ptr<AssetBundle> bundle_;
  std::shared_ptr<Stream> stream_;
};

class AssetBundleProvider final : public ResourceProviderBase {
 public:
  std::string GetDefaultType(const ResourceLocation&) const override {
    return std::string(asset_types::AssetBundle);
  }
  void Provide(ProvideHandle handle) override;
  void Release(const ResourceLocation& location, const std::any& asset) override;
};

}  // namespace corvane::host::assets
