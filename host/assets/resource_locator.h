// Resource locators turn an address (a key) and a wanted type into the locations that load it.
// `ResourceLocationMap` is the locator a content catalog becomes: a map from keys to lists of
// locations. `ResourceLocatorInfo` is one entry of the asset system's registered-locator list.
// Threading: main thread (a built map is only read afterwards).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets/resource_location.h"
#include "host/errors.h"

namespace corvane::host::assets {

class IResourceLocator {
 public:
  virtual ~IResourceLocator() = default;
  virtual const std::string& LocatorId() const = 0;
  // Every key the locator answers, in order.
  virtual std::vector<std::string> Keys() const = 0;
  // Appends to `locations` the locations of `key` whose resource type matches `type` (an empty
  // type or `Object` matches every location); false when there is none.
  virtual bool Locate(std::string_view key, std::string_view type,
                      std::vector<LocationPtr>& locations) const = 0;
};

// No registered locator knows the key for the wanted type.
class InvalidKeyException : public Exception {
 public:
  InvalidKeyException(std::string_view key, std::string_view type);
  std::string_view TypeName() const noexcept override { return "InvalidKeyException"; }
};

// True when a location of resource type `location_type` serves a request for `type`.
bool ResourceTypeMatches(std::string_view type, std::string_view location_type) noexcept;

class ResourceLocationMap final : public IResourceLocator {
 public:
  explicit ResourceLocationMap(std::string locator_id) : locator_id_(std::move(locator_id)) {}

  const std::string& LocatorId() const override { return locator_id_; }
  std::vector<std::string> Keys() const override;
  bool Locate(std::string_view key, std::string_view type,
              std::vector<LocationPtr>& locations) const override;

  // Adds `location` to the list of `key`.
  void Add(std::string key, LocationPtr location);
  // Every key with its locations, keys in insertion order.
  const std::vector<std::pair<std::string, std::vector<LocationPtr>>>& Locations() const noexcept {
    return entries_;
  }

 private:
  std::string locator_id_;
  std::vector<std::pair<std::string, std::vector<LocationPtr>>> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

// One registered locator with the content hash and location of the catalog it came from (both
// empty for a locator added in memory).
struct ResourceLocatorInfo {
  std::shared_ptr<IResourceLocator> Locator;
  std::string LocalHash;
  LocationPtr CatalogLocation;
};

}  // namespace corvane::host::assets
