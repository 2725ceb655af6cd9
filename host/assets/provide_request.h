// The shared state of one provide request (internal to the resource manager and ProvideHandle).
// Threading: main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/assets/async_operation_handle.h"
#include "host/assets/resource_location.h"
#include "host/assets/resource_manager.h"
#include "host/assets/resource_provider.h"

namespace corvane::host::assets::detail {

struct ProvideRequest {
  // Weak, so a provider holding its handle keeps nothing alive that the user released.
  std::weak_ptr<detail::Operation> operation;
  std::uint32_t version = 0;
  LocationPtr location;
  std::string type;
  // Cleared when the manager is destroyed.
  std::shared_ptr<ResourceManager::Life> resource_manager;
  // Weak: providers keep their pending requests, and the resource manager owns the providers.
  std::weak_ptr<IResourceProvider> provider;
  std::vector<AsyncOperationHandle<>> dependencies;
  bool completed = false;

  // The operation while it still waits for this request; null once it was released.
  std::shared_ptr<detail::Operation> Operation() const;
};

}  // namespace corvane::host::assets::detail
