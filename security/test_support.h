// Helpers shared by the security tests only: hexadecimal fixtures, the text of a raised error,
// and the Wycheproof vectors kept beside the project.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/errors.h"
#include "security/resource_security_crypto.h"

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

// A real bundle container ("RSBD") over `plaintext`, made with the container writers: the header,
// then each chunk sealed under the "bundle" key of `key_epoch`.
inline std::vector<std::uint8_t> MakeBundleContainer(std::span<const std::uint8_t> plaintext,
                                                     std::span<const std::uint8_t> master_key,
                                                     std::int32_t key_epoch,
                                                     std::string_view resource_version,
                                                     std::int32_t chunk_size) {
  using Crypto = ResourceSecurityCrypto;
  const auto count = static_cast<std::int32_t>((plaintext.size() + chunk_size - 1) / chunk_size);
  const auto header = Crypto::CreateBundleHeader(key_epoch, resource_version, chunk_size, count,
                                                 static_cast<std::int64_t>(plaintext.size()));
  const auto key = Crypto::DeriveKey(master_key, Crypto::BundlePurpose, key_epoch);
  std::vector<std::uint8_t> container(header.HeaderBytes().begin(), header.HeaderBytes().end());
  container.reserve(plaintext.size() + header.HeaderBytes().size() + 16 * std::size_t(count));
  for (std::int32_t i = 0; i < count; ++i) {
    const auto offset = std::size_t(i) * std::size_t(chunk_size);
    const std::vector<std::uint8_t> chunk = Crypto::EncryptBundleChunk(
        key, header, i,
        plaintext.subspan(offset, std::min<std::size_t>(chunk_size, plaintext.size() - offset)));
    container.insert(container.end(), chunk.begin(), chunk.end());
  }
  return container;
}

}  // namespace corvane::security::test
