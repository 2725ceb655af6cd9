#include "startup/startup_path_registrar.h"

#include <utility>

namespace corvane::startup {

std::function<void()>& StartupPathRegistrar::Handler() {
  static std::function<void()> register_path;
  return register_path;
}

void StartupPathRegistrar::SetRegisterPathHandler(std::function<void()> register_path) {
  Handler() = std::move(register_path);
}

void StartupPathRegistrar::Register() {
  // A copy, so a callback that replaces the handler runs to its end.
  if (const std::function<void()> register_path = Handler()) register_path();
}

}  // namespace corvane::startup
