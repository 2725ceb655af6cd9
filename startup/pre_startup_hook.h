// A hook the game may run before its own startup work. Declared for the game's use: nothing in
// the shell registers or calls it.
#pragma once

#include <cstdint>

namespace corvane::startup {

class IPreStartupHook {
 public:
  virtual ~IPreStartupHook() = default;
  virtual std::int32_t Priority() const = 0;
  virtual void BeforePreStartup() = 0;
};

}  // namespace corvane::startup
