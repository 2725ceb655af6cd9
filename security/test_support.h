// Helpers shared by the security tests only: hexadecimal fixtures, the text of a raised error,
// and the Wycheproof vectors kept beside the project.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/errors.h"

namespace corvane::security::test {

inline std::vector<std::uint8_t> Hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// "Type: message" of what `f` raised, or "" when it returned.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (...) {
    return host::ErrorText(std::current_exception());
  }
  return "";
}

// The vectors in <source>/../shared/testdata/wycheproof/<name>, or nothing when the file is not
// there (they are kept beside the project, not in it).
inline std::optional<nlohmann::json> LoadWycheproof(std::string_view name) {
  const char* source_dir = std::getenv("CORVANE_SOURCE_DIR");
  if (!source_dir) return std::nullopt;
  const auto file = std::filesystem::path(source_dir) / "../shared/testdata/wycheproof" / name;
  if (!std::filesystem::exists(file)) return std::nullopt;
  return nlohmann::json::parse(std::ifstream(file));
}

inline constexpr const char* kWycheproofMissing =
    "Wycheproof vectors not found in CORVANE_SOURCE_DIR/../shared/testdata/wycheproof";

}  // namespace corvane::security::test
