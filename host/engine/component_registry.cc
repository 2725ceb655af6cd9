/*
 * Keeps one process-wide map from names to component factories behind a mutex. Create looks a
 * factory up and runs it; Add passes the result on to the game object, which then owns it.
 */
#include "host/engine/component_registry.h"

#include <map>
#include <mutex>

namespace corvane::host::engine {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, ComponentRegistry::Factory, std::less<>> factories;
};

Registry& R() {
  // Built on first use and never deleted, so static initialisers in other files can register in
  // whatever order they run.
  static Registry& registry = *new Registry;
  return registry;
}

}  // namespace

bool ComponentRegistry::Register(std::string name, Factory factory) {
  std::lock_guard lock(R().mutex);
  R().factories[std::move(name)] = std::move(factory);
  return true;
}

bool ComponentRegistry::Contains(std::string_view name) {
  std::lock_guard lock(R().mutex);
  return R().factories.find(name) != R().factories.end();
}

std::unique_ptr<Component> ComponentRegistry::Create(std::string_view name) {
  Factory factory;
  {
    std::lock_guard lock(R().mutex);
    auto it = R().factories.find(name);
    if (it == R().factories.end()) return nullptr;
    // Copied so that it runs after the lock is released; a factory that uses the registry would
    // otherwise lock the mutex twice.
    factory = it->second;
  }
  return factory();
}

Component* ComponentRegistry::Add(GameObject& go, std::string_view name) {
  auto component = Create(name);
  return component ? go.AddComponent(std::move(component)) : nullptr;
}

std::vector<std::string> ComponentRegistry::Names() {
  std::lock_guard lock(R().mutex);
  std::vector<std::string> names;
  for (const auto& [name, factory] : R().factories) names.push_back(name);
  return names;
}

}  // namespace corvane::host::engine
