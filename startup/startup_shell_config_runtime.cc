#include "startup/startup_shell_config_runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "host/text.h"
#include "startup/resource_security_flow_trace.h"

namespace corvane::startup {
namespace {

using host::text::IsBlank;

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// JSON records read leniently: a missing key or one of another type keeps the default.
void ReadText(const nlohmann::json& j, const char* key, std::string& out) {
  if (!j.is_object()) return;
  const auto it = j.find(key);
  if (it != j.end() && it->is_string()) out = it->get<std::string>();
}

void ReadInt32(const nlohmann::json& j, const char* key, std::int32_t& out) {
  if (!j.is_object()) return;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return;
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(kMax)) out = static_cast<std::int32_t>(v);
  } else {
    const auto v = it->get<std::int64_t>();
    if (v >= kMin && v <= kMax) out = static_cast<std::int32_t>(v);
  }
}

// Parses a run of ASCII digits into a non-negative 32-bit number.
bool ParseNumber(std::string_view digits, std::int32_t& out) {
  if (digits.empty()) return false;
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

bool StartupLocalConfig::IsValid() const { return gameId > 0 && !IsBlank(clientChannel); }

void from_json(const nlohmann::json& j, StartupLocalConfig& config) {
  ReadInt32(j, "gameId", config.gameId);
  ReadText(j, "clientChannel", config.clientChannel);
  ReadText(j, "remoteConfigUrl", config.remoteConfigUrl);
}

void from_json(const nlohmann::json& j, LocalResVersionPayload& payload) {
  ReadText(j, "resVersion", payload.resVersion);
}

std::string ComparableVersion::ToString() const {
  if (Revision < 0) return fmt::format("{}.{}.{}", Major, Minor, Build);
  return fmt::format("{}.{}.{}.{}", Major, Minor, Build, Revision);
}

// --- State ---

StartupShellConfigRuntime::State& StartupShellConfigRuntime::GetState() {
  static State state;
  return state;
}

const std::regex& StartupShellConfigRuntime::ResourceVersionPattern() {
  static const std::regex pattern(R"(^\d+\.\d+\.\d+(?:[A-Za-z_-][A-Za-z0-9._-]*)?$)",
                                  std::regex::ECMAScript | std::regex::optimize);
  return pattern;
}

void StartupShellConfigRuntime::ResetForTest() {
  ResourceSecurityFlowTrace::ResetForTest();
  GetState() = State{};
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
  normalized.clear();
  const std::string_view trimmed = host::text::Trim(value);
  ComparableVersion unused;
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
  comparison = 0;
  std::string l;
  std::string r;
  ComparableVersion lv;
  ComparableVersion rv;
  if (!TryNormalizeResourceVersion(left, l) || !TryNormalizeResourceVersion(right, r) ||
      !TryParseComparableVersion(l, lv) || !TryParseComparableVersion(r, rv))
    return false;
  const auto order = lv <=> rv;
  comparison = order < 0 ? -1 : order > 0 ? 1 : 0;
  return true;
}

std::string StartupShellConfigRuntime::ExtractNumericPrefix(std::string_view value) {
  const std::string_view text = host::text::Trim(value);
  std::size_t end = 0;
  int dots = 0;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (IsAsciiDigit(c)) continue;
    if (c != '.' || end == 0 || !IsAsciiDigit(text[end - 1])) break;
    if (++dots > 3) return {};
  }
  const std::string_view prefix = text.substr(0, end);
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
  for (std::int32_t& part : parts) {
    const std::size_t dot = rest.find('.');
    if (!ParseNumber(rest.substr(0, dot), part)) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  version = {parts[0], parts[1], parts[2], parts[3]};
  return true;
}

}  // namespace corvane::startup
