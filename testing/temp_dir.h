// A fresh folder under the system temp folder, removed with everything in it when the object
// goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Writes `content` to `name` (folders created); returns the full path.
  std::filesystem::path Write(std::string_view name, std::string_view content) const;
  // Whole file as text; empty when absent.
  std::string Read(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace corvane::testing
