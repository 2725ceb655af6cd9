/*
 * Hands out a loaded bundle, logging the first hand-off, and later tears down the bundle and its
 * stream in that order.
 */
#include "security/encrypted_asset_bundle_resource.h"

#include <fmt/format.h>

#include "host/errors.h"
#include "host/log/log.h"

namespace corvane::security {

std::shared_ptr<host::assets::AssetBundle> EncryptedAssetBundleResource::GetAssetBundle() {
  if (!handoff_logged_) {
    // Set before anything can throw, so the hand-off is not logged again.
    handoff_logged_ = true;
    std::size_t count = 0;
    if (asset_bundle_) {
      try {
        count = asset_bundle_->GetAllAssetNames().size();
      } catch (...) {
        host::log::Warning(
            "[ResourceSecurity.Provider] Bundle dependency handoff asset index unavailable. name=" +
            bundle_name_ + ", errorType=" + host::ErrorTypeName(std::current_exception()));
        // A logged count of 0 can thus also mean an unreadable index.
        count = 0;
      }
    }
    host::log::Info(fmt::format(
        "[ResourceSecurity.Provider] Bundle dependency handed off. name={}, bundleNull={}, "
        "assetCount={}",
        bundle_name_, asset_bundle_ ? "false" : "true", count));
  }
  return asset_bundle_;
}

void EncryptedAssetBundleResource::Dispose() noexcept {
  // Emptying the member first makes a repeated call harmless. The bundle reads from the stream, so
  // it goes first.
  if (auto bundle = std::exchange(asset_bundle_, nullptr)) {
    try {
      bundle->Unload(true);
    } catch (...) {
      host::log::Exception(std::current_exception());
    }
  }
  if (auto stream = std::exchange(stream_, nullptr)) stream->Dispose();
}

}  // namespace corvane::security
