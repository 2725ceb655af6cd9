/*
 * Keeps the hook lists in one function-local static, ready whenever a static installer registers.
 */
#include "startup/startup_hook_registry.h"

namespace corvane::startup {

StartupHookRegistry::BucketMap& StartupHookRegistry::HookBuckets() {
  static BucketMap buckets;
  return buckets;
}

void StartupHookRegistry::ResetForTest() { HookBuckets().clear(); }

}  // namespace corvane::startup
