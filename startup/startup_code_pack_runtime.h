// The code-pack gate: holds the one code-pack loader registered when the application loads and,
// once per run of the startup hooks, waits for that session's visual handover before asking the
// loader for the game's code pack, so no manifest, blob or assembly is requested earlier.
// Threading: main thread only; no locks.
#pragma once

#include <memory>
#include <optional>

#include "host/tasks/task.h"
#include "startup/startup_code_pack_loader.h"

namespace corvane::startup {

class StartupCodePackRuntime {
 public:
  // Replaces any earlier loader. ArgumentNullException ("loader") for a null loader.
  static void RegisterLoader(std::shared_ptr<IStartupCodePackLoader> loader);
  // The registered loader, or null.
  static std::shared_ptr<IStartupCodePackLoader> GetLoader();
  // The manifest handed to the loader; none (the default) hands it an empty one.
  static void SetManifest(std::optional<StartupCodePackManifest> manifest);

  // The gate. Skips without a loader; otherwise waits for the visual handover and, when it
  // completed, runs the loader. Outcomes go to the flow trace, the report trace and the log; errors
  // of the loader or of an await end the task with them.
  static host::tasks::Task<void> TryLoadRequiredCodePackAsync();

  // Forgets the loader and the manifest.
  static void ResetForTest();

 private:
  struct State {
    std::shared_ptr<IStartupCodePackLoader> loader;
    std::optional<StartupCodePackManifest> manifest;
  };
  static State& GetState();
};

}  // namespace corvane::startup
