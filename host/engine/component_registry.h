// Component types by name, so templates can be built from data (asset bundles, views): each
// name maps to a factory of a fresh component. Register at load time (a static installer, or a
// namespace-scope constant initialised with Register<T>).
// Threading: registration and lookup are thread-safe; adding to an object is the main thread's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/engine/game_object.h"

namespace corvane::host::engine {

class ComponentRegistry {
 public:
  using Factory = std::function<std::unique_ptr<Component>()>;

  // A name registered again takes the new factory. Returns true, for namespace-scope use.
  static bool Register(std::string name, Factory factory);
  template <typename T>
  requires std::derived_from<T, Component> && std::is_default_constructible_v<T>
  static bool Register(std::string name) {
    return Register(std::move(name), [] { return std::make_unique<T>(); });
  }
  static bool Contains(std::string_view name);
  // A new component of the named type; null for an unknown name.
  static std::unique_ptr<Component> Create(std::string_view name);
  // Adds a new component of the named type to `go` (Awake and OnEnable as AddComponent runs
  // them); null for an unknown name.
  static Component* Add(GameObject& go, std::string_view name);
  static std::vector<std::string> Names();
};

}  // namespace corvane::host::engine
