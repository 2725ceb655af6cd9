/*
 * Cleans and checks the remote configuration and answers questions about the app and native
 * updates derived from it. Texts are trimmed on the way in, by Normalize or by the constructors,
 * and version texts are parsed on request by StartupShellConfigRuntime. The security section is
 * shared, not copied, so its checks run again whenever it is asked for.
 */
#include "startup/startup_remote_config.h"

#include "host/errors.h"
#include "host/text.h"

namespace corvane::startup {

using host::text::IsBlank;
using host::text::TrimCopy;

bool StartupRemoteConfig::IsValid() const { return !IsBlank(resVersion) && !IsBlank(cdnRoot); }

// The section is normalised in place, so others holding the same pointer see the trimmed values
// too.
void StartupRemoteConfig::Normalize() {
  for (std::string* text : {&clientChannel, &resVersion, &appVersion, &loginChannel, &loginUrl,
                            &serverVer, &reportUrl, &cdnRoot})
    *text = TrimCopy(*text);
  if (resourceSecurity) resourceSecurity->Normalize();
}

std::shared_ptr<ResourceSecurityRuntimeConfig> StartupRemoteConfig::GetResourceSecurityConfig()
    const {
  if (!resourceSecurity)
    throw host::InvalidDataException("Startup remote config has no resourceSecurity parameters.");
  // Validated on each call because holders of the shared section can change it after an earlier
  // check passed.
  resourceSecurity->Validate();
  return resourceSecurity;
}

std::int32_t StartupRemoteConfig::resourceSecurityMode() const {
  return resourceSecurity ? resourceSecurity->mode : -1;
}

StartupAppUpdateInfo::StartupAppUpdateInfo(std::string_view target_version,
                                           std::string_view local_version,
                                           std::string_view update_url, bool update_check_enabled)
    : target_version_(TrimCopy(target_version)),
      local_version_(TrimCopy(local_version)),
      update_url_(TrimCopy(update_url)),
      update_check_enabled_(update_check_enabled) {}

// With the check off, even a well-formed target such as 2.0.0 gives false, and `version` is reset
// so no earlier value remains in it.
bool StartupAppUpdateInfo::TryGetTargetVersion(ComparableVersion& version) const {
  if (!update_check_enabled_ || IsBlank(target_version_)) {
    version = {};
    return false;
  }
  return StartupShellConfigRuntime::TryParseComparableVersion(target_version_, version);
}

bool StartupAppUpdateInfo::TryGetLocalVersion(ComparableVersion& version) const {
  return StartupShellConfigRuntime::TryParseComparableVersion(local_version_, version);
}

StartupNativeUpdateInfo::StartupNativeUpdateInfo(std::string_view target_version,
                                                 std::string_view url, std::string_view md5,
                                                 bool restart_required)
    : target_version_(TrimCopy(target_version)),
      url_(TrimCopy(url)),
      md5_(TrimCopy(md5)),
      restart_required_(restart_required) {}

// The URL alone decides; a target version without one is no update.
bool StartupNativeUpdateInfo::HasUpdate() const { return !IsBlank(url_); }

bool StartupNativeUpdateInfo::TryGetComparableVersion(ComparableVersion& version) const {
  return StartupShellConfigRuntime::TryParseComparableVersion(target_version_, version);
}

}  // namespace corvane::startup
