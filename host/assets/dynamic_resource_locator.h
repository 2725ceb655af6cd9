// The asset system's dynamic locator, built with the implementation object and registered beside
// the catalog locators. Nothing here makes locations at run time, so it answers no key.
// Threading: main thread.
#pragma once

#include <string>

#include "host/assets/resource_locator.h"

namespace corvane::host::assets {

class AssetsImpl;

inline constexpr std::string_view kDynamicLocatorId = "DynamicResourceLocator";

class DynamicResourceLocator final : public IResourceLocator {
 public:
  explicit DynamicResourceLocator(AssetsImpl& assets) : assets_(&assets) {}
  const std::string& LocatorId() const override;
  std::vector<std::string> Keys() const override { return {}; }
  bool Locate(std::string_view, std::string_view, std::vector<LocationPtr>&) const override {
    return false;
  }
  AssetsImpl& Assets() const noexcept { return *assets_; }

 private:
  AssetsImpl* assets_;
};

}  // namespace corvane::host::assets
