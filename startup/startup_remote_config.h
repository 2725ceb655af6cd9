// The accepted remote configuration and the two update facts derived from it, as the startup
// configuration service hands them out. Plain records; main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "startup/resource_security_runtime_config.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::startup {

struct StartupRemoteConfig {
  std::string clientChannel;
  std::string resVersion;
  std::string appVersion;
  std::string loginChannel;
  std::string loginUrl;
  std::string serverVer;
  std::string reportUrl;
  std::string cdnRoot;
  // Shared with its readers.
  std::shared_ptr<ResourceSecurityRuntimeConfig> resourceSecurity;

  // `resVersion` and `cdnRoot` both not blank.
  bool IsValid() const;
  // Trims the eight texts (blank becomes empty) and normalises the section.
  void Normalize();
  // The validated section; InvalidDataException without one or for a bad one.
  std::shared_ptr<ResourceSecurityRuntimeConfig> GetResourceSecurityConfig() const;
  // The section's mode, -1 without a section.
  std::int32_t resourceSecurityMode() const;
};

// Texts are trimmed, blank stored as empty.
class StartupAppUpdateInfo {
 public:
  StartupAppUpdateInfo(std::string_view target_version, std::string_view local_version,
                       std::string_view update_url, bool update_check_enabled);
  const std::string& TargetVersion() const noexcept { return target_version_; }
  const std::string& LocalVersion() const noexcept { return local_version_; }
  const std::string& UpdateUrl() const noexcept { return update_url_; }
  bool UpdateCheckEnabled() const noexcept { return update_check_enabled_; }

  // With the check enabled and a target: its version of three or four numbers.
  bool TryGetTargetVersion(ComparableVersion& version) const;
  bool TryGetLocalVersion(ComparableVersion& version) const;

  bool operator==(const StartupAppUpdateInfo&) const = default;

 private:
  std::string target_version_;
  std::string local_version_;
  std::string update_url_;
  bool update_check_enabled_;
};

// Texts are trimmed, blank stored as empty.
class StartupNativeUpdateInfo {
 public:
  StartupNativeUpdateInfo(std::string_view target_version, std::string_view url,
                          std::string_view md5, bool restart_required);
  const std::string& TargetVersion() const noexcept { return target_version_; }
  const std::string& Url() const noexcept { return url_; }
  const std::string& Md5() const noexcept { return md5_; }
  bool RestartRequired() const noexcept { return restart_required_; }

  // `Url` not blank.
  bool HasUpdate() const;
  bool TryGetComparableVersion(ComparableVersion& version) const;

  bool operator==(const StartupNativeUpdateInfo&) const = default;

 private:
  std::string target_version_;
  std::string url_;
  std::string md5_;
  bool restart_required_;
};

}  // namespace corvane::startup
