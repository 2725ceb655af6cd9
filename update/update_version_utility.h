// The version rule of the update flow: a numeric prefix of three or four numbers, where a
// missing fourth number counts as 0, so 1.2.3 equals 1.2.3.0. This is not the startup shell's
// rule (there 1.2.3 sorts before 1.2.3.0); the two must stay apart.
// Threading: pure functions and an immutable value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::update {

// Made only by UpdateVersionUtility::TryParse. Deliberately without comparison operators: the
// flow compares versions through UpdateVersionUtility::Compare alone.
class UpdateVersion {
 public:
  std::int32_t Major() const noexcept { return major_; }
  std::int32_t Minor() const noexcept { return minor_; }
  std::int32_t Build() const noexcept { return build_; }
  // -1 when the text had three numbers.
  std::int32_t Revision() const noexcept { return revision_; }

  // The numbers present, in decimal without leading zeros: "1.2.3" or "1.2.3.4".
  std::string ToString() const;

 private:
  friend class UpdateVersionUtility;
  UpdateVersion() = default;

  std::int32_t major_ = 0;
  std::int32_t minor_ = 0;
  std::int32_t build_ = 0;
  std::int32_t revision_ = -1;
};

class UpdateVersionUtility {
 public:
  UpdateVersionUtility() = delete;

  // True with the version of the numeric prefix of `value` (see ExtractNumericPrefix), each
  // number within 0..2147483647; false with no version otherwise. The text is not trimmed.
  static bool TryParse(std::string_view value, std::optional<UpdateVersion>& version);

  // -1, 0 or 1. An absent version sorts before any present one; a missing third or fourth
  // number counts as 0.
  static int Compare(const std::optional<UpdateVersion>& left,
                     const std::optional<UpdateVersion>& right) noexcept;

 private:
  friend struct UpdateVersionUtilityTestPeer;
  // The leading run of digits, each '.' directly after a digit, when it ends with a digit and
  // holds two or three dots; a fourth dot empties it. Empty otherwise. Not trimmed.
  static std::string_view ExtractNumericPrefix(std::string_view value) noexcept;
  // An absent part (negative) counts as 0.
  static std::int32_t NormalizeVersionPart(std::int32_t value) noexcept {
    return value < 0 ? 0 : value;
  }
};

}  // namespace corvane::update
