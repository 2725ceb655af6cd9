// The contract of the code-pack loader that the code-pack subsystem registers with the startup
// shell's gate, and the records it exchanges. Plain values.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/tasks/task.h"

namespace corvane::startup {

struct StartupCodePackItem {
  std::string Name;
  std::string Url;
  std::string Md5;
  std::string AssemblyName;

  bool operator==(const StartupCodePackItem&) const = default;
};

struct StartupCodePackManifest {
  std::string Version;
  std::vector<StartupCodePackItem> RequiredPacks;

  bool operator==(const StartupCodePackManifest&) const = default;
};

class StartupCodePackLoadResult {
 public:
  StartupCodePackLoadResult(bool success, std::string message)
      : success_(success), message_(std::move(message)) {}

  // Success with an empty message.
  static StartupCodePackLoadResult Ok() { return {true, {}}; }
  static StartupCodePackLoadResult Failed(std::string message) {
    return {false, std::move(message)};
  }

  bool Success() const noexcept { return success_; }
  const std::string& Message() const noexcept { return message_; }

  bool operator==(const StartupCodePackLoadResult&) const = default;

 private:
  bool success_;
  std::string message_;
};

class IStartupCodePackLoader {
 public:
  virtual ~IStartupCodePackLoader() = default;
  // Loads the game's code pack. Failures the loader can describe complete with a failed result;
  // a raised error ends the task with it.
  virtual host::tasks::Task<StartupCodePackLoadResult> LoadAsync(
      StartupCodePackManifest manifest) = 0;
};

}  // namespace corvane::startup
