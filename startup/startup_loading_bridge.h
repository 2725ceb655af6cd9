// The gate of the optional loading skin: the skin is asked for once per run, and only after the
// target catalog decision has completed; a template that arrives before the loading view is
// bound is applied when it is. Also holds the observer of the shell's asset requests.
// Threading: main thread only; no locks.
#pragma once

#include <functional>
#include <string_view>

namespace corvane::startup {

class StartupLoadingBridge {
 public:
  using AssetsRequestObserver = std::function<void(
      std::string_view operation, std::string_view address, std::string_view caller)>;

  // Sets the observer, or clears it with an empty one.
  static void SetAssetsRequestObserver(AssetsRequestObserver observer);
  // Passes the request to the observer, when one is set.
  static void NotifyAssetsRequest(std::string_view operation, std::string_view address,
                                  std::string_view caller);
  // Opens the gate and asks for the skin.
  static void MarkCatalogDecisionCompleted();
  // Asks the registered provider for the skin, at most once per run and only while the gate is
  // open.
  static void TryApplySkin();
  // Accepted; has no effect.
  static void MarkBusinessLoadingHandover();
  // A new run: not requested, no pending template, not applied, gate closed. The observer stays.
  static void Reset();

 private:
  friend class StartupLoadingService;
  // Applies the pending template unless one was applied already.
  static void ApplyPendingSkinIfReady();
};

}  // namespace corvane::startup
