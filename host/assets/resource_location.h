// Where an asset comes from: a resource location names the text its provider loads (the
// internal id), the provider that loads it, the address it was found by, its resource type, the
// locations it depends on (its bundles) and, for a bundle, the request options. Locations are
// immutable once built and shared by the locators and the requests that use them.
// Threading: immutable, so any thread may read them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host::assets {

// Resource type names of the asset system's own kinds. Other names are full type names of
// loaded code; a name that cannot be resolved when a catalog is turned into a locator becomes
// the root `Object`.
namespace asset_types {
inline constexpr std::string_view Object = "Object";
inline constexpr std::string_view TextAsset = "TextAsset";
inline constexpr std::string_view GameObject = "GameObject";
inline constexpr std::string_view AssetBundle = "IAssetBundleResource";
inline constexpr std::string_view ResourceLocator = "IResourceLocator";
inline constexpr std::string_view Scene = "Scene";
// The asset system's own names (and the root).
bool IsBuiltIn(std::string_view type) noexcept;
}  // namespace asset_types

// The request options of a bundle location.
struct AssetBundleRequestOptions {
  std::string BundleName;
  std::string Hash;
  std::uint32_t Crc = 0;
  // Seconds; 0 means none.
  std::int32_t Timeout = 0;
  // Bytes a download of the bundle costs; 0 when unknown.
  std::int64_t BundleSize = 0;

  bool operator==(const AssetBundleRequestOptions&) const = default;
};

class ResourceLocation;
using LocationPtr = std::shared_ptr<const ResourceLocation>;

class ResourceLocation {
 public:
  ResourceLocation(std::string internal_id, std::string provider_id, std::string primary_key,
                   std::string resource_type, std::vector<LocationPtr> dependencies = {},
                   std::optional<AssetBundleRequestOptions> data = std::nullopt)
      : internal_id_(std::move(internal_id)),
        provider_id_(std::move(provider_id)),
        primary_key_(std::move(primary_key)),
        resource_type_(std::move(resource_type)),
        dependencies_(std::move(dependencies)),
        data_(std::move(data)) {}

  const std::string& InternalId() const noexcept { return internal_id_; }
  const std::string& ProviderId() const noexcept { return provider_id_; }
  const std::string& PrimaryKey() const noexcept { return primary_key_; }
  const std::string& ResourceType() const noexcept { return resource_type_; }
  const std::vector<LocationPtr>& Dependencies() const noexcept { return dependencies_; }
  bool HasDependencies() const noexcept { return !dependencies_.empty(); }
  // Bundle request options; absent for other locations.
  const std::optional<AssetBundleRequestOptions>& Data() const noexcept { return data_; }

 private:
  std::string internal_id_;
  std::string provider_id_;
  std::string primary_key_;
  std::string resource_type_;
  std::vector<LocationPtr> dependencies_;
  std::optional<AssetBundleRequestOptions> data_;
};

}  // namespace corvane::host::assets
