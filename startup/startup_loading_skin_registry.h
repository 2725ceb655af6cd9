// The registry of the single loading-skin provider, filled when the application loads.
// Threading: main thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "host/engine/game_object.h"

namespace corvane::startup {

// Loads the optional loading-skin template.
class IStartupLoadingSkinProvider {
 public:
  using LoadedCallback = std::function<void(host::engine::GameObject* skin_template)>;
  using FailedCallback = std::function<void(std::string_view message)>;

  virtual ~IStartupLoadingSkinProvider() = default;
  // Calls `on_loaded` with the template, or `on_failed` with a message; either may be empty.
  virtual void Load(LoadedCallback on_loaded, FailedCallback on_failed) = 0;
};

class StartupLoadingSkinRegistry {
 public:
  // Replaces any earlier provider; ArgumentNullException ("provider") for null.
  static void RegisterOrReplace(std::shared_ptr<IStartupLoadingSkinProvider> provider);
  static bool TryGetProvider(std::shared_ptr<IStartupLoadingSkinProvider>& provider);
  static void Reset();
};

}  // namespace corvane::startup
