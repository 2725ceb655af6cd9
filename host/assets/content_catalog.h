// The content catalog: a JSON document of ours that lists the providers a catalog needs and its
// locations, and is turned into a ResourceLocationMap.
//
//   {"locatorId": "MainContentCatalog",
//    "providerIds": ["corvane::host::assets::AssetBundleProvider", ...],
//    "resourceProviderData": [{"id": "...", "type": "...", "data": ""}],
//    "instanceProviderData": {"id": "", "type": "corvane::host::assets::InstanceProvider"},
//    "sceneProviderData": {"id": "", "type": "corvane::host::assets::SceneProvider"},
//    "locations": [{"keys": ["ui"], "internalId": "{RuntimePath}/ui.bundle",
//                   "providerId": "corvane::host::assets::AssetBundleProvider",
//                   "resourceType": "IAssetBundleResource",
//                   "data": {"bundleName": "ui", "hash": "", "crc": 0, "timeout": 0,
//                            "bundleSize": 0}},
//                  {"keys": ["UI/Main"], "internalId": "UI/Main", "resourceType": "GameObject",
//                   "providerId": "corvane::host::assets::BundledAssetProvider",
//                   "dependencies": ["ui"]}]}
//
// Dependencies name other locations by key. "{RuntimePath}" in an internal id becomes the
// packaged runtime folder when the locator is built; other braces stay for the internal-id
// transform.
// Threading: any thread, except CreateLocator (it reads the loaded code's types; main thread).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets/resource_location.h"
#include "host/assets/resource_locator.h"
#include "host/assets/resource_provider.h"
#include "host/text.h"

namespace corvane::host::assets {

// How deep dependencies may chain (an asset on its bundles is 1).
inline constexpr int kMaxDependencyDepth = 16;
// How many dependencies all locations may have together, each location under a key counted.
inline constexpr std::size_t kMaxDependencyLinks = 1 << 20;
// The locator id the asset system gives its main content catalog.
inline constexpr std::string_view kMainCatalogLocatorId = "MainContentCatalog";
inline constexpr std::string_view kRuntimePathToken = "{RuntimePath}";

// How to create one provider: its id, its type name (a factory name) and its data.
struct ObjectInitializationData {
  std::string Id;
  std::string ObjectType;
  std::string Data;

  // A new object of ObjectType initialised with Id (or `id_override` when not blank) and Data;
  // null when the type is unknown or refuses the entry.
  template <class I>
  std::shared_ptr<I> CreateInstance(std::string_view id_override = {}) const;

  bool operator==(const ObjectInitializationData&) const = default;
};

struct ContentCatalogEntry {
  std::vector<std::string> Keys;
  std::string InternalId;
  std::string ProviderId;
  std::string ResourceType;
  std::vector<std::string> Dependencies;
  std::optional<AssetBundleRequestOptions> Data;

  bool operator==(const ContentCatalogEntry&) const = default;
};

class ContentCatalogData {
 public:
  std::string LocatorId;
  std::vector<std::string> ProviderIds;
  std::vector<ObjectInitializationData> ResourceProviderData;
  std::optional<ObjectInitializationData> InstanceProviderData;
  std::optional<ObjectInitializationData> SceneProviderData;
  std::vector<ContentCatalogEntry> Locations;

  // InvalidDataException for text that is not a catalog.
  static ContentCatalogData Parse(std::string_view json);
  std::string ToJson() const;
  // Written atomically; folders are created.
  void WriteTo(const std::filesystem::path& path) const;

  // The locator of this catalog (locator id LocatorId). `provider_suffix` is appended to every
  // provider id. Resource types that are neither the asset system's own nor a type of loaded
  // code become `Object`. InvalidDataException for a dependency on an unknown key, a cycle, a
  // chain deeper than kMaxDependencyDepth or more than kMaxDependencyLinks dependencies.
  std::shared_ptr<ResourceLocationMap> CreateLocator(std::string_view provider_suffix = {}) const;

  // --- Writing helpers ---
  // A catalog with the default bundle, bundled-asset, instance and scene providers.
  static ContentCatalogData CreateDefault(
      std::string locator_id = std::string(kMainCatalogLocatorId));
  // A bundle served by the default bundle provider (`internal_id`: a path, a URL, or one under
  // "{RuntimePath}/").
  ContentCatalogData& AddBundle(std::string key, std::string internal_id,
                                AssetBundleRequestOptions options = {});
  // An asset of `type` stored under `name` in the bundles of `bundle_keys`, found by `address`.
  ContentCatalogData& AddBundledAsset(std::string address, std::string name, std::string type,
                                      std::vector<std::string> bundle_keys);

  bool operator==(const ContentCatalogData&) const = default;
};

template <class I>
std::shared_ptr<I> ObjectInitializationData::CreateInstance(std::string_view id_override) const {
  std::shared_ptr<I> made = detail::NamedFactories<I>::Create(ObjectType);
  if (!made) return nullptr;
  return made->Initialize(text::IsBlank(id_override) ? std::string_view(Id) : id_override, Data)
             ? made
             : nullptr;
}

// The packaged runtime folder as a file URL: the folder kRuntimeFolderName in the packaged data.
inline constexpr std::string_view kRuntimeFolderName = "AssetCatalog";
std::string RuntimePath();

}  // namespace corvane::host::assets
