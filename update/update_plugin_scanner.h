// Finds the update plug-ins of one run: every concrete type implementing IUpdatePluginRegister
// in the assemblies whose simple names begin (ordinal, case-sensitive) with one of
// AssemblyPrefixes, either among every assembly of the process or among those a hot-update
// resolver reports. Nothing is cached: each call creates new plug-in instances, so code loaded
// since the last run is seen. Registration order: assemblies in list order, types in definition
// order, parts in the order each Register adds them.
// Threading: main thread; plug-in constructors and Register run on the calling thread.
#pragma once

#include <array>
#include <string_view>

#include "update/update_registry.h"

namespace corvane::startup {
class IStartupHotUpdateAssemblyResolver;
}  // namespace corvane::startup

namespace corvane::update {

class UpdatePluginScanner {
 public:
  static constexpr std::array<std::string_view, 2> AssemblyPrefixes = {"Corvane.OnlineUpdate.",
                                                                       "HotUpdate.OnlineUpdate."};

  UpdatePluginScanner() = delete;

  // Scans the process's assemblies in load order. A type that cannot be created or whose
  // Register raises is logged and skipped; so is the failing part of a partial type listing.
  static void RegisterPlugins(UpdateRegistry& registry, const UpdateContextPtr& context);
  // Scans the resolver's snapshot in its order; a null resolver logs one error and registers
  // nothing. An error of the resolver itself reaches the caller.
  static void RegisterPlugins(UpdateRegistry& registry, const UpdateContextPtr& context,
                              const startup::IStartupHotUpdateAssemblyResolver* assembly_resolver);
};

}  // namespace corvane::update
