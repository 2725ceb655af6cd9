/*
 * Answers address lookups from a list of entries plus an index that maps each key to its position
 * in that list. Add fills both, Locate finds the entry through the index and filters it by type,
 * and Keys walks the list, so keys come out in order of first insertion.
 */
#include "host/assets/resource_locator.h"

namespace corvane::host::assets {

namespace asset_types {
bool IsBuiltIn(std::string_view type) noexcept {
  return type == Object || type == TextAsset || type == GameObject || type == AssetBundle ||
         type == ResourceLocator || type == Scene;
}
}  // namespace asset_types

InvalidKeyException::InvalidKeyException(std::string_view key, std::string_view type)
    : Exception("No location found for key=" + std::string(key) +
                ", type=" + std::string(type.empty() ? asset_types::Object : type) + ".") {}

// The match is exact and one-way: a request for "TextAsset" does not accept a location typed
// "Object".
bool ResourceTypeMatches(std::string_view type, std::string_view location_type) noexcept {
  return type.empty() || type == asset_types::Object || type == location_type;
}

std::vector<std::string> ResourceLocationMap::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  for (const auto& [key, locations] : entries_) keys.push_back(key);
  return keys;
}

bool ResourceLocationMap::Locate(std::string_view key, std::string_view type,
                                 std::vector<LocationPtr>& locations) const {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  bool found = false;
  for (const LocationPtr& location : entries_[it->second].second) {
    if (location && ResourceTypeMatches(type, location->ResourceType())) {
      locations.push_back(location);
      found = true;
    }
  }
  return found;
}

void ResourceLocationMap::Add(std::string key, LocationPtr location) {
  auto it = index_.find(key);
  if (it == index_.end()) {
    // A position stays valid when entries_ reallocates, where a pointer would not. Adding a, b, a
    // gives a=0 and b=1, with two locations under a.
    it = index_.emplace(key, entries_.size()).first;
    entries_.emplace_back(std::move(key), std::vector<LocationPtr>{});
  }
  entries_[it->second].second.push_back(std::move(location));
}

}  // namespace corvane::host::assets
