// The loading-skin provider over the asset catalog system: loads the skin template from its
// fixed address. Its installer registers it with the skin registry when the application loads.
// Threading: main thread.
#pragma once

#include <string_view>

#include "startup/startup_loading_skin_registry.h"

namespace corvane::startup {

class AssetsStartupLoadingSkinProvider : public IStartupLoadingSkinProvider {
 public:
  static constexpr std::string_view StartupLoadingSkinAddress =
      "Remote/Startup/Loading/StartupLoadingSkin";

  // Reports the request to the loading bridge, then loads the template. A loaded template's
  // handle is kept for the life of the process; a failed one is released.
  void Load(LoadedCallback on_loaded, FailedCallback on_failed) override;
};

}  // namespace corvane::startup
