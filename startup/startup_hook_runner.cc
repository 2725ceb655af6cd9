/*
 * Formats the error lines for a hook that threw or blocked, outside the runner template because
 * they do not depend on the request type. Both name the hook by the demangled name of its concrete
 * class.
 */
#include "startup/startup_hook_runner.h"

#include <fmt/format.h>

#include <string>

#include "host/code/type_name.h"
#include "host/log/log.h"

namespace corvane::startup {

void StartupHookRunner::LogHookFailed(const std::type_info& hook, const std::exception_ptr& error) {
  host::log::Error(fmt::format("[StartupShell] Hook failed. hook={}, ex={}",
                               host::code::Demangle(hook.name()), host::ErrorText(error)));
}

void StartupHookRunner::LogHookBlocked(const std::type_info& hook, std::string_view reason) {
  std::string line = "[StartupShell] Hook blocked next hooks. hook=";
  line += host::code::Demangle(hook.name());
  line += ", reason=";
  line += reason;
  host::log::Error(line);
}

}  // namespace corvane::startup
