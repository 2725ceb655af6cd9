/*
 * Supplies the locator's id from one function-local static string, which keeps the returned
 * reference valid.
 */
#include "host/assets/dynamic_resource_locator.h"

namespace corvane::host::assets {

const std::string& DynamicResourceLocator::LocatorId() const {
  static const std::string id(kDynamicLocatorId);
  return id;
}

}  // namespace corvane::host::assets
