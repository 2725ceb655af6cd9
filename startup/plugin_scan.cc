/*
 * Lists an assembly's types; after a partial load it reports the error first, then returns the
 * types the exception carries.
 */
#include "startup/plugin_scan.h"

namespace corvane::startup::plugin {

std::vector<const host::code::Type*> LoadableTypes(
    const host::code::Assembly& assembly,
    const std::function<void(const std::exception& error)>& on_partial) {
  try {
    return assembly.GetTypes();
  } catch (const host::code::ReflectionTypeLoadException& error) {
    on_partial(error);
    return error.Types();
  }
}

}  // namespace corvane::startup::plugin
