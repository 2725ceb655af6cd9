// Static installers: code that any library runs once when the application loads, before the
// first scene (hook registrations, provider registrations). Declare one at namespace scope:
//
//   CORVANE_STATIC_INSTALLER(UpdateFeatureHooks) {
//     StartupHookRegistry::RegisterOrReplace(std::make_shared<UpdateFeatureStartupHook>());
//   }
//
// Registration happens when the library loads; Application::Load() runs the installers in
// registration order, each once; a failing installer is logged and the others still run.
// Threading: registration at load time; running on the main thread.
#pragma once

#include <string>
#include <vector>

namespace corvane::host::engine {

class StaticInstallers {
 public:
  using Installer = void (*)();
  // Returns true, so that a namespace-scope constant can register.
  static bool Register(const char* name, Installer installer);
  // Runs the installers that have not run yet.
  static void RunPending();
  // Runs every installer again (after a test reset its registries).
  static void RunAllForTest();
  static std::vector<std::string> Names();
};

}  // namespace corvane::host::engine

#define CORVANE_STATIC_INSTALLER(Name)                                                            \
  static void CorvaneStaticInstaller_##Name();                                                    \
  [[maybe_unused]] static const bool corvane_static_installer_##Name =                            \
      ::corvane::host::engine::StaticInstallers::Register(#Name, &CorvaneStaticInstaller_##Name); \
  static void CorvaneStaticInstaller_##Name()
