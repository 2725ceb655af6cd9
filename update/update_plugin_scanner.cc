/*
 * Fills an update registry with the parts that plug-ins offer. Both public entry points only
 * choose the list of assemblies; the shared path then filters them by name, lists their loadable
 * types, creates each plug-in and lets it register itself. Errors are caught per type, so one bad
 * plug-in does not stop those after it.
 */
#include "update/update_plugin_scanner.h"

#include <fmt/format.h>

#include <exception>
#include <vector>

#include "host/code/reflection.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "startup/plugin_scan.h"
#include "startup/startup_hot_update_context.h"

namespace corvane::update {
namespace {

namespace plugin = startup::plugin;

bool IsPluginAssemblyName(std::string_view name) {
  for (std::string_view prefix : UpdatePluginScanner::AssemblyPrefixes) {
    // The prefixes end in a dot, so "Corvane.OnlineUpdate.Extra" matches while
    // "Corvane.OnlineUpdate" and "Corvane.OnlineUpdateExtra" do not.
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

void RegisterAssembly(UpdateRegistry& registry, const UpdateContextPtr& context,
                      const host::code::Assembly& assembly) {
  // The callback only logs; the loop below still goes through the types that were returned.
  const auto types = plugin::LoadableTypes(assembly, [&](const std::exception& error) {
    host::log::Error(fmt::format("OnlineUpdate scan partial failed: {}, {}", assembly.Name(),
                                 host::ErrorText(error)));
  });
  for (const host::code::Type* type : types) {
    if (type == nullptr || !plugin::IsPlugin<IUpdatePluginRegister>(*type)) continue;
    try {
      // Creation and registration share one try. Parts that a plug-in added before Register raised
      // are not taken out again here.
      plugin::Create<IUpdatePluginRegister>(*type, false)->Register(registry, context);
    } catch (...) {
      host::log::Error(fmt::format("OnlineUpdate plugin register failed: {}, {}", type->FullName(),
                                   host::ErrorText(std::current_exception())));
    }
  }
}

void RegisterAssemblies(UpdateRegistry& registry, const UpdateContextPtr& context,
                        const std::vector<const host::code::Assembly*>& assemblies) {
  for (const host::code::Assembly* assembly : assemblies) {
    // The null test has to come first, since the name is read from the assembly.
    if (assembly == nullptr || assembly->Name().empty()) continue;
    if (IsPluginAssemblyName(assembly->Name())) RegisterAssembly(registry, context, *assembly);
  }
}

}  // namespace

void UpdatePluginScanner::RegisterPlugins(UpdateRegistry& registry,
                                          const UpdateContextPtr& context) {
  RegisterAssemblies(registry, context, host::code::GetAssemblies());
}

void UpdatePluginScanner::RegisterPlugins(
    UpdateRegistry& registry, const UpdateContextPtr& context,
    const startup::IStartupHotUpdateAssemblyResolver* assembly_resolver) {
  if (assembly_resolver == nullptr) {
    host::log::Error("OnlineUpdate hot assembly resolver is null.");
    // Does not fall back to the process's assemblies; the registry stays as the caller passed it.
    return;
  }
  RegisterAssemblies(registry, context, assembly_resolver->GetLoadedAssembliesSnapshot());
}

}  // namespace corvane::update
