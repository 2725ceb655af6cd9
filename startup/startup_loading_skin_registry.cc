/*
 * Holds the one skin provider in a shared pointer that callers copy out.
 */
#include "startup/startup_loading_skin_registry.h"

#include "host/errors.h"

namespace corvane::startup {

namespace {

std::shared_ptr<IStartupLoadingSkinProvider>& Provider() {
  // Allocated once and not freed, so no static destructor releases the provider at exit.
  static auto& provider = *new std::shared_ptr<IStartupLoadingSkinProvider>;
  return provider;
}

}  // namespace

void StartupLoadingSkinRegistry::RegisterOrReplace(
    std::shared_ptr<IStartupLoadingSkinProvider> provider) {
  if (!provider) throw host::ArgumentNullException("provider");
  Provider() = std::move(provider);
}

bool StartupLoadingSkinRegistry::TryGetProvider(
    std::shared_ptr<IStartupLoadingSkinProvider>& provider) {
  // The caller's copy keeps the provider alive if it is replaced or reset meanwhile.
  provider = Provider();
  return provider != nullptr;
}

void StartupLoadingSkinRegistry::Reset() { Provider().reset(); }

}  // namespace corvane::startup
