// The process-wide registry of startup hooks, one list per request type. Each list holds at most
// one hook of each concrete class and stays sorted by Priority, highest first. Static installers
// fill it when the application loads; it keeps its hooks until the process ends.
// Threading: main thread only; no locks.
#pragma once

#include <algorithm>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "host/errors.h"
#include "startup/startup_hook.h"

namespace corvane::startup {

class StartupHookRegistry {
 public:
  template <typename T>
  using HookList = std::vector<std::shared_ptr<IStartupHook<T>>>;

  // Adds `hook`, replacing every hook of the same concrete class in the list of T, whatever its
  // priority, then re-sorts the list. ArgumentNullException ("hook") for a null hook.
  template <typename T>
  static void RegisterOrReplace(std::shared_ptr<IStartupHook<T>> hook);

  // A copy of the list of T in its order; later registrations do not change it.
  template <typename T>
  static HookList<T> GetSnapshot();

  // Forgets every hook of every request type.
  static void ResetForTest();

 private:
  struct BucketBase {
    virtual ~BucketBase() = default;
  };
  template <typename T>
  struct Bucket final : BucketBase {
    HookList<T> hooks;
  };
  using BucketMap = std::unordered_map<std::type_index, std::unique_ptr<BucketBase>>;
  static BucketMap& HookBuckets();
};

template <typename T>
void StartupHookRegistry::RegisterOrReplace(std::shared_ptr<IStartupHook<T>> hook) {
  if (!hook) throw host::ArgumentNullException("hook");
  auto& slot = HookBuckets()[std::type_index(typeid(T))];
  if (!slot) slot = std::make_unique<Bucket<T>>();
  HookList<T>& hooks = static_cast<Bucket<T>&>(*slot).hooks;
  const IStartupHook<T>& added = *hook;
  std::erase_if(hooks, [&added](const auto& existing) {
    const IStartupHook<T>& old = *existing;
    return typeid(old) == typeid(added);
  });
  hooks.push_back(std::move(hook));
  // Stable, so hooks of equal priority keep their registration order.
  std::stable_sort(hooks.begin(), hooks.end(),
                   [](const auto& a, const auto& b) { return a->Priority() > b->Priority(); });
}

template <typename T>
StartupHookRegistry::HookList<T> StartupHookRegistry::GetSnapshot() {
  const BucketMap& buckets = HookBuckets();
  auto it = buckets.find(std::type_index(typeid(T)));
  if (it == buckets.end()) return {};
  return static_cast<const Bucket<T>&>(*it->second).hooks;
}

}  // namespace corvane::startup
