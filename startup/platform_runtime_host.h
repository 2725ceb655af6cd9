// The persistent engine object "PlatformRuntimeHost" of the platform contracts: it runs the
// platform startup handler's routine, ticks that handler every frame, and runs other routines
// of the platform contracts (the restart) and of the game, across scene loads.
// Threading: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/engine/game_object.h"
#include "host/tasks/routine.h"
#include "startup/platform_startup_registry.h"

namespace corvane::startup {

class PlatformRuntimeHost : public host::engine::ComponentOf<PlatformRuntimeHost> {
 public:
  static constexpr std::string_view HostName = "PlatformRuntimeHost";

  // The live host, created (and kept across scene loads) when there is none.
  static PlatformRuntimeHost& EnsureCreated();

  // Makes `handler` the one ticked every frame and runs its start-up routine here. When the
  // routine ends, calls `complete`, or, when creating or stepping it raised or it marked the
  // context failed, logs the failure, stops ticking the handler and calls `failed` (either
  // callback may be empty). ArgumentNullException for a null handler or context.
  void RunStartup(std::shared_ptr<IPlatformStartupHandler> handler,
                  std::shared_ptr<PlatformStartupContext> context, std::function<void()> complete,
                  std::function<void(const std::string&)> failed);

  // Runs the routine here; an empty routine is ignored.
  void RunManagedCoroutine(host::tasks::Routine routine);

  // When a host exists: stops every routine on it and stops ticking the startup handler.
  static void ResetStartupHandler();
  // When a host exists: stops ticking the startup handler.
  static void ClearStartupHandler();

 protected:
  void Update() override;

 private:
  static host::engine::Ref<PlatformRuntimeHost>& Instance();
  // Reports a start-up routine that ran to its end.
  void EndStartup(const PlatformStartupContext& context, const std::function<void()>& complete,
                  const std::function<void(const std::string&)>& failed);
  void FailStartup(const std::string& failure,
                   const std::function<void(const std::string&)>& failed);

  std::shared_ptr<IPlatformStartupHandler> startup_handler_;
};

}  // namespace corvane::startup
