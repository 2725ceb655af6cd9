// The release version: a path-safe text (it is substituted into asset ids and folder names),
// with its own comparable form: a numeric prefix of three or four numbers. This rule is neither
// the update flow's nor the startup shell's: 1.2.3 sorts before 1.2.3.0 here.
// Threading: immutable values; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::update::release {

// Three or four non-negative numbers; an absent fourth is -1 and sorts first.
struct ReleaseComparableVersion {
  std::int32_t Major = 0;
  std::int32_t Minor = 0;
  std::int32_t Build = 0;
  std::int32_t Revision = -1;

  std::string ToString() const;
  friend auto operator<=>(const ReleaseComparableVersion&,
                          const ReleaseComparableVersion&) = default;
};

class StartupReleaseVersion {
 public:
  static constexpr std::string_view EmptyFallback = "0.0.0";

  // Blank becomes "0.0.0"; other text is trimmed.
  explicit StartupReleaseVersion(std::string_view raw = {}, bool is_fallback = false);

  // `raw` trimmed when it is path-safe; else `fallback_raw` trimmed when that is, else "0.0.0",
  // both marked as fallback.
  static StartupReleaseVersion CreateOrFallback(std::string_view raw,
                                                std::string_view fallback_raw);
  // Not empty, only ASCII letters, digits, ".", "-" and "_", and not dots alone.
  static bool IsPathSafe(std::string_view text) noexcept;
  // The numbers of the leading run of digits and dots (each dot right after a digit) when it
  // ends with a digit and has two or three dots; a fourth dot means none. 1.2.3-beta gives
  // 1.2.3; 1.2, "1.2.3." and five numbers give none.
  static std::optional<ReleaseComparableVersion> TryParseComparableVersion(
      std::string_view text) noexcept;

  const std::string& Raw() const noexcept { return raw_; }
  bool IsFallback() const noexcept { return is_fallback_; }
  std::optional<ReleaseComparableVersion> TryGetComparableVersion() const noexcept {
    return TryParseComparableVersion(raw_);
  }
  const std::string& ToString() const noexcept { return raw_; }

  bool operator==(const StartupReleaseVersion&) const = default;

 private:
  std::string raw_;
  bool is_fallback_;
};

}  // namespace corvane::update::release
