// Writes real zip packages for tests (libzip): named entries, stored or deflated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

struct ZipEntry {
  std::string name;
  std::vector<std::uint8_t> data;
  bool deflate = true;
};

// Creates (or replaces) the package at `path`; raises std::runtime_error when libzip fails.
void WriteZipPackage(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

}  // namespace corvane::testing
