// What an encrypted bundle request gives the asset system: the loaded bundle together with the
// decrypting stream it reads from, which the resource owns until it is disposed. The first hand-
// off of the bundle is logged once.
// Threading: main thread.
#pragma once

#include <memory>
#include <string>

#include "host/assets/asset_bundle.h"
#include "security/encrypted_asset_bundle_read_stream.h"

namespace corvane::security {

class EncryptedAssetBundleResource final : public host::assets::IAssetBundleResource {
 public:
  EncryptedAssetBundleResource(std::shared_ptr<host::assets::AssetBundle> asset_bundle,
                               std::shared_ptr<EncryptedAssetBundleReadStream> stream,
                               std::string bundle_name)
      : asset_bundle_(std::move(asset_bundle)),
        stream_(std::move(stream)),
        bundle_name_(std::move(bundle_name)) {}
  EncryptedAssetBundleResource(const EncryptedAssetBundleResource&) = delete;
  EncryptedAssetBundleResource& operator=(const EncryptedAssetBundleResource&) = delete;
  ~EncryptedAssetBundleResource() override { Dispose(); }

  // The bundle, every time; the first call logs the hand-off with the bundle's asset count.
  std::shared_ptr<host::assets::AssetBundle> GetAssetBundle() override;
  // Unloads the bundle with every object loaded from it and closes the stream. Idempotent.
  void Dispose() noexcept;

 private:
  std::shared_ptr<host::assets::AssetBundle> asset_bundle_;
  std::shared_ptr<EncryptedAssetBundleReadStream> stream_;
  std::string bundle_name_;
  bool handoff_logged_ = false;
};

}  // namespace corvane::security
