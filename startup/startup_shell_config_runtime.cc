/*
 * Loads the local startup configuration into one static state and keeps the active resource
 * version in step with its file. Initialisation reads the packaged version first, then the stored
 * one, then the data configuration, and marks the state ready only after all have been checked.
 * Commit, restore and save run that initialisation if it has not succeeded yet, then write or
 * delete the file before they change memory. Version texts go through a single check before they
 * are stored or become active. The getters only read the state.
 */
#include "startup/startup_shell_config_runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "host/crypto/crypto.h"
#include "host/engine/application.h"
#include "host/engine/resources.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/log/log.h"
#include "host/text.h"
#include "host/json/json.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_catalog_provider_registry.h"

namespace corvane::startup {
namespace {

using host::text::IsBlank;

// Compares with fixed bounds, so the locale has no influence and the bytes of non-ASCII characters
// are never digits.
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Parses a run of ASCII digits into a non-negative 32-bit number.
bool ParseNumber(std::string_view digits, std::int32_t& out) {
  if (digits.empty()) return false;
  // The limit is checked after each digit, so the 64-bit value stays far from overflow: 2147483647
  // passes and 2147483648 fails at its last digit. Leading zeros are allowed, so "007" gives 7. On
  // failure `out` keeps its value.
  std::int64_t value = 0;
  for (char c : digits) {
    if (!IsAsciiDigit(c)) return false;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return false;
  }
  out = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

// --- Records ---

void StartupLocalConfig::Normalize() {
  clientChannel = host::text::TrimCopy(clientChannel);
  remoteConfigUrl = host::text::TrimCopy(remoteConfigUrl);
}

// A blank remoteConfigUrl does not make the configuration invalid, so local initialisation
// succeeds without it.
bool StartupLocalConfig::IsValid() const { return gameId > 0 && !IsBlank(clientChannel); }

// The JSON library finds this function by its name and the namespace of the type when
// get<StartupLocalConfig>() is called, so neither may change.
void from_json(const nlohmann::json& j, StartupLocalConfig& config) {
  host::json::ReadLoose(j, "gameId", config.gameId);
  host::json::ReadLoose(j, "clientChannel", config.clientChannel);
  host::json::ReadLoose(j, "remoteConfigUrl", config.remoteConfigUrl);
}

void from_json(const nlohmann::json& j, LocalResVersionPayload& payload) {
  host::json::ReadLoose(j, "resVersion", payload.resVersion);
}

std::string ComparableVersion::ToString() const {
  if (Revision < 0) return fmt::format("{}.{}.{}", Major, Minor, Build);
  return fmt::format("{}.{}.{}.{}", Major, Minor, Build, Revision);
}

// --- State ---

StartupShellConfigRuntime::State& StartupShellConfigRuntime::GetState() {
  // Built on first use and kept for the life of the process. A reset assigns new contents to the
  // same object, so references to it stay valid.
  static State state;
  return state;
}

const std::regex& StartupShellConfigRuntime::ResourceVersionPattern() {
  static const std::regex pattern(R"(^\d+\.\d+\.\d+(?:[A-Za-z_-][A-Za-z0-9._-]*)?$)",
                                  std::regex::ECMAScript | std::regex::optimize);
  return pattern;
}

void StartupShellConfigRuntime::ResetForTest() {
  StartupCatalogProviderRegistry::ResetForTest();
  ResourceSecurityFlowTrace::ResetForTest();
  GetState() = State{};
}

// --- Local configuration ---

void StartupShellConfigRuntime::InitializeFromLocalConfig() {
  // An exception on the way leaves the fields already set as they are, but on a first run
  // local_initialized stays false, so the next EnsureLocalInitialized repeats everything.
  State& s = GetState();
  s.app_version = Normalize(host::engine::Application::version());
  s.platform_segment = "android";

  const std::optional<std::string> packaged_text =
      host::engine::Resources::LoadText(LocalResVersionResourceName);
  if (!packaged_text || IsBlank(*packaged_text))
    throw host::InvalidDataException(
        "[StartupShell.Config] Resources/Startup/LocalResVersion.json "
        "缺失或为空，无法确定包内 Catalog 版本。");
  const nlohmann::json packaged_json = host::json::Parse(*packaged_text);
  std::string packaged;
  // The type is checked first, so the payload is read only from an object; any other JSON value
  // ends in the same exception as a bad version.
  if (!packaged_json.is_object() ||
      !TryNormalizeResourceVersion(packaged_json.get<LocalResVersionPayload>().resVersion,
                                   packaged))
    throw host::InvalidDataException(
        "[StartupShell.Config] Resources/Startup/LocalResVersion.json 的 resVersion 非法。");
  s.packaged_resource_version = packaged;

  // Needs the packaged version set above, because the effective version falls back to it. With no
  // stored file and a packaged 1.0.0, the active version is empty and local_res_version becomes
  // 1.0.0.
  s.active_resource_version = ResolveActiveResourceVersion();
  s.local_res_version = GetEffectiveActiveResourceVersion();
  // The selection begins with the packaged catalog even when another version is stored as active;
  // it stays so until a target decision is made.
  s.selected_resource_version = s.packaged_resource_version;
  s.selected_uses_packaged_catalog = true;
  s.target_decision_completed = false;

  std::optional<std::string> data_text = host::engine::Resources::LoadText(DataResourceName);
  if (!data_text || IsBlank(*data_text))
    throw host::InvalidOperationException("[StartupShell.Config] Resources/data.json 缺失或为空。");
  s.startup_config_json = std::move(*data_text);
  StartupLocalConfig local_config;
  const nlohmann::json data_json = host::json::Parse(s.startup_config_json);
  // Any JSON value other than an object leaves the defaults, and gameId 0 then fails the check
  // below.
  if (data_json.is_object()) local_config = data_json.get<StartupLocalConfig>();
  local_config.Normalize();
  s.local_config = local_config;
  if (!local_config.IsValid())
    throw host::InvalidOperationException(
        "[StartupShell.Config] data.json 缺少 gameId 或 clientChannel。");

  // Set only after the last check that can reject the configuration.
  s.local_initialized = true;
  // The view points into the state's own string, so the active version must not change before the
  // two reports below have used it. An empty version is shown as "empty".
  const std::string_view active =
      s.active_resource_version.empty() ? "empty" : std::string_view(s.active_resource_version);
  ResourceSecurityFlowTrace::Checkpoint(
      ResourceSecurityFlowCheckpoint::LocalConfigReady,
      fmt::format("本地配置已读取。appVersion={}, packaged={}, active={}, effectiveActive={}, "
                  "platform={}",
                  s.app_version, s.packaged_resource_version, active, s.local_res_version,
                  s.platform_segment));
  host::log::Info(fmt::format(
      "[StartupShell.Config] local config ready. gameId={}, clientChannel={}, appVersion={}, "
      "packaged={}, active={}, platform={}",
      s.local_config.gameId, s.local_config.clientChannel, s.app_version,
      s.packaged_resource_version, active, s.platform_segment));
}

void StartupShellConfigRuntime::EnsureLocalInitialized() {
  // After a failure each call tries again, and the caller gets the exception.
  if (!GetState().local_initialized) InitializeFromLocalConfig();
}

// --- Getters ---

std::string StartupShellConfigRuntime::AppVersion() {
  const std::string& v = GetState().app_version;
  return IsBlank(v) ? "0.0.0" : v;
}

std::string StartupShellConfigRuntime::PlatformSegment() {
  const std::string& v = GetState().platform_segment;
  return IsBlank(v) ? std::string(DefaultPlatformSegment) : v;
}

std::string StartupShellConfigRuntime::PackagedResourceVersion() {
  return GetState().packaged_resource_version;
}
std::string StartupShellConfigRuntime::ActiveResourceVersion() {
  return GetState().active_resource_version;
}
std::string StartupShellConfigRuntime::LocalResVersion() { return GetState().local_res_version; }
std::string StartupShellConfigRuntime::StartupConfigJson() {
  return GetState().startup_config_json;
}
std::string StartupShellConfigRuntime::RemoteConfigJson() { return GetState().remote_config_json; }
std::string StartupShellConfigRuntime::EffectiveActiveResourceVersion() {
  return GetEffectiveActiveResourceVersion();
}
bool StartupShellConfigRuntime::UsesPackagedResourceBaseline() {
  return GetState().use_packaged_resource_baseline;
}

std::string StartupShellConfigRuntime::GetEffectiveActiveResourceVersion() {
  // Worked out from both versions at each call. local_res_version is a stored copy instead, so
  // code that changes the active version must set it as well.
  const State& s = GetState();
  return IsBlank(s.active_resource_version) ? s.packaged_resource_version
                                            : s.active_resource_version;
}

// --- Version rules ---

std::string StartupShellConfigRuntime::Normalize(std::string_view value) {
  return host::text::TrimCopy(value);
}

bool StartupShellConfigRuntime::TryNormalizeResourceVersion(std::string_view value,
                                                            std::string& normalized) {
  // Clearing first leaves an empty text on each failing path. For the same reason `value` must not
  // be a view of the string passed as `normalized`.
  normalized.clear();
  const std::string_view trimmed = host::text::Trim(value);
  ComparableVersion unused;
  // The length is tested before the pattern, so the regular expression sees at most 128
  // characters. The parse adds what the pattern cannot check: "1.2.99999999999" matches, but its
  // third number does not fit 32 bits.
  if (trimmed.empty() || trimmed.size() > MaxResourceVersionLength ||
      !std::regex_match(trimmed.begin(), trimmed.end(), ResourceVersionPattern()) ||
      !TryParseComparableVersion(trimmed, unused))
    return false;
  normalized = std::string(trimmed);
  return true;
}

bool StartupShellConfigRuntime::TryCompareResourceVersions(std::string_view left,
                                                           std::string_view right,
                                                           int& comparison) {
  // Zero is also the result for equal versions, so callers have to look at the return value to
  // tell equal from invalid.
  comparison = 0;
  std::string l;
  std::string r;
  ComparableVersion lv;
  ComparableVersion rv;
  if (!TryNormalizeResourceVersion(left, l) || !TryNormalizeResourceVersion(right, r) ||
      !TryParseComparableVersion(l, lv) || !TryParseComparableVersion(r, rv))
    return false;
  // Compares number by number, so 1.10.0 comes after 1.9.0 although its text sorts before. 1.2.3-a
  // and 1.2.3-b count as equal. Revision is -1 on both sides, since a resource version has no
  // fourth number.
  const auto order = lv <=> rv;
  comparison = order < 0 ? -1 : order > 0 ? 1 : 0;
  return true;
}

std::string StartupShellConfigRuntime::ExtractNumericPrefix(std::string_view value) {
  const std::string_view text = host::text::Trim(value);
  std::size_t end = 0;
  int dots = 0;
  // Stops at the first character that cannot continue the numbers: "1.2.3-rc" ends at the "-" and
  // gives "1.2.3".
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (IsAsciiDigit(c)) continue;
    // A dot counts only straight after a digit, so ".1.2" stops at once and "1..2" stops at its
    // second dot.
    if (c != '.' || end == 0 || !IsAsciiDigit(text[end - 1])) break;
    if (++dots > 3) return {};
  }
  const std::string_view prefix = text.substr(0, end);
  // Rejects a run that ends in a dot, as "1.2.3.beta" leaves "1.2.3.", and one with fewer than
  // three numbers, such as "1.2".
  if (prefix.empty() || !IsAsciiDigit(prefix.back()) || dots < 2) return {};
  return std::string(prefix);
}

bool StartupShellConfigRuntime::TryParseComparableVersion(std::string_view value,
                                                          ComparableVersion& version) {
  version = {};
  const std::string prefix = ExtractNumericPrefix(value);
  if (prefix.empty()) return false;
  // The prefix holds three or four numbers.
  std::int32_t parts[4] = {0, 0, 0, -1};
  std::string_view rest = prefix;
  // Takes the text up to the next dot each time; without a dot the rest is the last number and the
  // loop ends. "1.2.3" fills three parts and leaves the fourth at -1, the mark for no fourth
  // number. A number too large for 32 bits fails the call with `version` still at its defaults.
  for (std::int32_t& part : parts) {
    const std::size_t dot = rest.find('.');
    if (!ParseNumber(rest.substr(0, dot), part)) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  version = {parts[0], parts[1], parts[2], parts[3]};
  return true;
}

// --- Stored active version ---

std::filesystem::path StartupShellConfigRuntime::GetLocalResVersionStorePath() {
  return host::fs::PersistentDataPath() / LocalResVersionStoreFileName;
}

std::string StartupShellConfigRuntime::ReadStoredLocalResVersion() {
  const auto path = GetLocalResVersionStorePath();
  // No file is the normal state until a version has been committed, so it is not an error.
  if (!host::fs::FileExists(path)) return {};
  return Normalize(host::fs::ReadAllText(path));
}

std::string StartupShellConfigRuntime::ResolveActiveResourceVersion() {
  const std::string stored = ReadStoredLocalResVersion();
  // Absent or blank text returns quietly; only text that is there but not a valid version is
  // logged.
  if (stored.empty()) return {};
  std::string normalized;
  if (!TryNormalizeResourceVersion(stored, normalized)) {
    // Another writer (the native-library update) shares this file; one bad text must not stop
    // every start, so it counts as absent and stays for that writer to mend.
    host::log::Error("[StartupShell.Config] 持久化 ResVersion 非法，不能确定当前 Active Catalog。");
  }
  // Empty when the text was rejected, because the check clears its output; the packaged version is
  // then the effective one.
  return normalized;
}

void StartupShellConfigRuntime::WriteStoredLocalResVersion(std::string_view res_version) {
  std::string normalized;
  // Checked here too, although the callers have done so, so that no path through this method puts
  // a malformed version into the file.
  if (!TryNormalizeResourceVersion(res_version, normalized))
    throw host::InvalidDataException("Persisted Active resource version is invalid.");
  // Wiped when released, whether the write succeeded or not.
  const host::crypto::SecureBytes bytes(normalized.begin(), normalized.end());
  host::fs::WriteAtomic(GetLocalResVersionStorePath(), bytes,
                        {.temp_suffix = std::string(LocalResVersionStoreTemporarySuffix)});
}

void StartupShellConfigRuntime::DeleteStoredLocalResVersion() {
  const auto path = GetLocalResVersionStorePath();
  // Deleting when there is no file does nothing, so restoring a blank version twice works.
  if (host::fs::FileExists(path)) host::fs::DeleteFile(path);
}

void StartupShellConfigRuntime::CommitValidatedActiveResourceVersion(std::string_view res_version) {
  EnsureLocalInitialized();
  std::string normalized;
  if (!TryNormalizeResourceVersion(res_version, normalized))
    throw host::InvalidDataException("Validated Active resource version is invalid.");
  // The write comes before both assignments. If it throws, memory keeps the earlier version and
  // does not name one that was not stored.
  WriteStoredLocalResVersion(normalized);
  State& s = GetState();
  s.active_resource_version = normalized;
  s.local_res_version = normalized;
}

void StartupShellConfigRuntime::RestoreActiveResourceVersion(std::string_view res_version) {
  // The blank case below falls back to the packaged version, which is known only after
  // initialisation.
  EnsureLocalInitialized();
  State& s = GetState();
  const std::string value = Normalize(res_version);
  if (value.empty()) {
    DeleteStoredLocalResVersion();
    s.active_resource_version.clear();
    // Has to follow the clear, or it would return the version just removed. With 1.1.0 active and
    // 1.0.0 packaged, local_res_version becomes 1.0.0.
    s.local_res_version = GetEffectiveActiveResourceVersion();
    return;
  }
  std::string normalized;
  if (!TryNormalizeResourceVersion(value, normalized))
    throw host::InvalidDataException("Previous Active resource version is invalid.");
  WriteStoredLocalResVersion(normalized);
  s.active_resource_version = normalized;
  s.local_res_version = normalized;
}

void StartupShellConfigRuntime::SaveLocalResVersion(std::string_view res_version) {
  EnsureLocalInitialized();
  const State& s = GetState();
  const std::string value = Normalize(res_version);
  const StartupAssetsCatalogPreparationResult& target = s.target_preparation_result;
  // The match is on the exact text and not on the numbers: after 1.2.3-a was activated, 1.2.3-b is
  // refused although the two compare as equal. An empty value is refused by itself, so it cannot
  // pass by matching a target without a version.
  if (!s.target_prepared || !target.Success() || !target.TargetActivated() || value.empty() ||
      value != target.ResourceVersion())
    throw host::InvalidOperationException(
        "Active resource version can only be written after Coordinator Target activation.");
  CommitValidatedActiveResourceVersion(value);
}

}  // namespace corvane::startup
