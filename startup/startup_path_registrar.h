// A settable path-registration hook offered to the game: it stores one parameterless callback
// and runs it on request. The shell itself calls neither operation.
// Threading: main thread.
#pragma once

#include <functional>

namespace corvane::startup {

class StartupPathRegistrar {
 public:
  // Stores the callback; an empty one clears it.
  static void SetRegisterPathHandler(std::function<void()> register_path);
  // Runs the stored callback; nothing without one.
  static void Register();

 private:
  static std::function<void()>& Handler();
};

}  // namespace corvane::startup
