/*
 * Builds the upgrade texts once, by laying the host's JSON over the built-in defaults, and fills
 * numbered placeholders in them. Instance caches the result of ToJsonObject, so a later change to
 * the host's text has no effect until the cache is reset.
 */
#include "update/mobile_upgrade/language_config.h"

#include <memory>
#include <optional>

#include "host/json/json.h"
#include "host/log/log.h"
#include "update/mobile_upgrade/mobile_upgrade_helper.h"

namespace corvane::update::mobile_upgrade {
namespace {

// Maps JSON keys to members. A text field added to the class must be listed here too, or the host
// cannot replace it.
constexpr std::pair<const char*, std::string LanguageConfig::*> kFields[] = {
    {"MobileUpgradeDesc1001", &LanguageConfig::MobileUpgradeDesc1001},
    {"MobileUpgradeDesc1002", &LanguageConfig::MobileUpgradeDesc1002},
    {"MobileUpgradeDesc1003", &LanguageConfig::MobileUpgradeDesc1003},
    {"MobileUpgradeDesc1004", &LanguageConfig::MobileUpgradeDesc1004},
    {"MobileUpgradeDesc2001", &LanguageConfig::MobileUpgradeDesc2001},
    {"MobileUpgradeDesc3001", &LanguageConfig::MobileUpgradeDesc3001},
    {"MobileUpgradeDesc3002", &LanguageConfig::MobileUpgradeDesc3002},
    {"MobileUpgradeDesc4001", &LanguageConfig::MobileUpgradeDesc4001},
    {"MobileUpgradeDesc4002", &LanguageConfig::MobileUpgradeDesc4002},
    {"MobileUpgradeDesc4003", &LanguageConfig::MobileUpgradeDesc4003},
    {"MobileUpgradeDesc4004", &LanguageConfig::MobileUpgradeDesc4004},
    {"MobileUpgradeDesc5001", &LanguageConfig::MobileUpgradeDesc5001},
    {"MobileUpgradeDesc5002", &LanguageConfig::MobileUpgradeDesc5002},
    {"MobileUpgradeDesc5003", &LanguageConfig::MobileUpgradeDesc5003},
    {"MobileUpgradeDesc5004", &LanguageConfig::MobileUpgradeDesc5004},
};

// Allocated once and not destroyed, so references from Instance stay valid through process exit;
// only ResetForTest ends them.
std::optional<LanguageConfig>& Cached() {
  static std::optional<LanguageConfig>& cached = *new std::optional<LanguageConfig>;
  return cached;
}

}  // namespace

const LanguageConfig& LanguageConfig::Instance() {
  auto& cached = Cached();
  if (!cached) {
    // An unset delegate is tolerated here and gives the built-in texts, although CheckBridge
    // insists on it before an upgrade check.
    const auto& host = MobileUpgradeHelper::Instance().LanguageConfig;
    cached = ToJsonObject(host ? host() : std::string());
  }
  return *cached;
}

LanguageConfig LanguageConfig::ToJsonObject(std::string_view str) {
  LanguageConfig config;
  if (str.empty()) return config;
  try {
    const host::json::Value json = host::json::Parse(str);
    for (const auto& [name, field] : kFields) host::json::ReadLoose(json, name, config.*field);
  } catch (const std::exception& e) {
    host::log::Error(std::string(kLogTag) + " LanguageConfig: " + e.what());
    // A fresh object, not `config`, which may already hold some replaced fields when the exception
    // comes: the result is never a mixture.
    return LanguageConfig{};
  }
  return config;
}

void LanguageConfig::ResetForTest() { Cached().reset(); }

// Makes one pass per argument: "$0$MB/s" with "1.5" becomes "1.5MB/s". Placeholders without an
// argument stay in the text, and arguments without a placeholder are ignored.
std::string FormatLanguage(std::string_view desc, const std::vector<std::string>& args) {
  std::string text(desc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string token = "$" + std::to_string(i) + "$";
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    // The search resumes behind the token in the old text, so an argument that contains its own
    // token cannot loop. A later pass does see inserted text: "$0$/$1$" with "a$1$" and "b" ends
    // as "ab/b".
    for (std::size_t hit; (hit = text.find(token, at)) != std::string::npos;
         at = hit + token.size())
      out.append(text, at, hit - at).append(args[i]);
    // Adds the rest after the last hit, or the whole text when there was none.
    out.append(text, at);
    text = std::move(out);
  }
  return text;
}

}  // namespace corvane::update::mobile_upgrade
