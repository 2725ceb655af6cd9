// A text asset: a named block of bytes, read as UTF-8 text or as raw bytes (the same asset kind
// serves both, as the engine's does).
// Threading: immutable once made; any thread may read it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host::assets {

class TextAsset {
 public:
  TextAsset(std::string name, std::vector<std::uint8_t> bytes)
      : name_(std::move(name)), bytes_(std::move(bytes)) {}
  TextAsset(std::string name, std::string_view text)
      : name_(std::move(name)), bytes_(text.begin(), text.end()) {}

  const std::string& name() const noexcept { return name_; }
  // The bytes as UTF-8 text (a leading byte-order mark removed).
  std::string text() const;
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

 private:
  std::string name_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace corvane::host::assets
