/*
 * A load first looks for an exact match among the in-memory overrides and only then turns the name
 * into a file path, so an override works even with no data folder set. Text and bytes share both
 * steps and differ at the end, where text is also decoded.
 */
#include "host/engine/resources.h"

#include <filesystem>
#include <map>

#include "host/fs/fs.h"

namespace corvane::host::engine {

namespace {

// Allocated on first use and never freed, so no destructor runs at exit. std::less<> lets find
// take a string_view without building a string.
std::map<std::string, std::vector<std::uint8_t>, std::less<>>& Overrides() {
  static auto& overrides = *new std::map<std::string, std::vector<std::uint8_t>, std::less<>>;
  return overrides;
}

std::optional<std::filesystem::path> Locate(std::string_view name) {
  const std::filesystem::path relative(name);
  if (name.empty() || relative.is_absolute() || relative.has_root_name()) return std::nullopt;
  // Whole components are compared: "a/../b" is refused although it stays inside the folder, while
  // "a..b" is an ordinary name.
  for (const auto& part : relative)
    if (part == "..") return std::nullopt;
  const auto root = fs::PackagedDataPath();
  if (root.empty()) return std::nullopt;
  const auto base = root / "Resources" / relative;
  for (const char* suffix : {"", ".txt", ".json", ".bytes"}) {
    auto candidate = base;
    // The suffix is appended, not substituted: "v1.2" becomes "v1.2.txt", where replacing the
    // extension would give "v1.txt".
    candidate += suffix;
    if (fs::FileExists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Resources::LoadText(std::string_view name) {
  if (auto it = Overrides().find(name); it != Overrides().end()) return fs::DecodeText(it->second);
  auto path = Locate(name);
  if (!path) return std::nullopt;
  return fs::ReadAllText(*path);
}

std::optional<std::vector<std::uint8_t>> Resources::LoadBytes(std::string_view name) {
  if (auto it = Overrides().find(name); it != Overrides().end()) return it->second;
  auto path = Locate(name);
  if (!path) return std::nullopt;
  return fs::ReadAllBytes(*path);
}

void Resources::SetForTest(std::string name, std::string text) {
  Overrides()[std::move(name)] = std::vector<std::uint8_t>(text.begin(), text.end());
}

void Resources::SetBytesForTest(std::string name, std::vector<std::uint8_t> bytes) {
  Overrides()[std::move(name)] = std::move(bytes);
}

void Resources::ResetForTest() { Overrides().clear(); }

}  // namespace corvane::host::engine
