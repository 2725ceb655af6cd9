/*
 * Turns release text from outside into a version that can stand in a path, and reads a comparable
 * number form out of it on request. The two rules are independent: a text is first accepted or
 * replaced by its characters alone, and may still have no comparable form, as with "abc". Parsing
 * scans a numeric prefix and then converts it piece by piece, without throwing.
 */
#include "update/release/startup_release_version.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "host/text.h"

namespace corvane::update::release {

namespace {

// Plain range checks do not depend on the locale and also take negative char values, such as the
// bytes of UTF-8 letters, which are simply refused.
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One number of the prefix; false when it does not fit a non-negative 32-bit integer.
bool ParseNumber(std::string_view digits, std::int32_t& out) noexcept {
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return error == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

std::string ReleaseComparableVersion::ToString() const {
  if (Revision < 0) return fmt::format("{}.{}.{}", Major, Minor, Build);
  return fmt::format("{}.{}.{}.{}", Major, Minor, Build, Revision);
}

StartupReleaseVersion::StartupReleaseVersion(std::string_view raw, bool is_fallback)
    : raw_(host::text::IsBlank(raw) ? std::string(EmptyFallback) : host::text::TrimCopy(raw)),
      is_fallback_(is_fallback) {}

bool StartupReleaseVersion::IsPathSafe(std::string_view text) noexcept {
  if (text.empty()) return false;
  bool only_dots = true;
  for (char c : text) {
    if (!IsDigit(c) && !IsAsciiLetter(c) && c != '.' && c != '-' && c != '_') return false;
    if (c != '.') only_dots = false;
  }
  // ".." would climb out of the folders the version is substituted into.
  return !only_dots;
}

StartupReleaseVersion StartupReleaseVersion::CreateOrFallback(std::string_view raw,
                                                              std::string_view fallback_raw) {
  const std::string_view value = host::text::Trim(raw);
  // Only the ends are trimmed, so " 1.2.3 " is accepted while "1.2 3" goes to the fallback.
  if (IsPathSafe(value)) return StartupReleaseVersion(value, false);
  const std::string_view fallback = host::text::Trim(fallback_raw);
  return StartupReleaseVersion(IsPathSafe(fallback) ? fallback : EmptyFallback, true);
}

std::optional<ReleaseComparableVersion> StartupReleaseVersion::TryParseComparableVersion(
    std::string_view text) noexcept {
  // Finds where the numeric prefix ends. For "1.2.3-beta" the scan stops at the hyphen with length
  // 5 and two dots; for "1..2.3" it stops at the second dot, leaving "1.", which is refused below.
  std::size_t length = 0;
  int dots = 0;
  for (; length < text.size(); ++length) {
    const char c = text[length];
    if (IsDigit(c)) continue;
    if (c != '.' || length == 0 || !IsDigit(text[length - 1])) break;
    if (++dots > 3) return std::nullopt;
  }
  const std::string_view prefix = text.substr(0, length);
  if (prefix.empty() || !IsDigit(prefix.back()) || dots < 2) return std::nullopt;

  // The last entry stays -1 when there are only two dots, which marks the fourth number as absent.
  std::int32_t parts[4] = {0, 0, 0, -1};
  std::size_t at = 0;
  for (int i = 0; i <= dots; ++i) {
    // After the last dot find gives npos, and min turns that into the end of the prefix.
    const std::size_t dot = std::min(prefix.find('.', at), prefix.size());
    if (!ParseNumber(prefix.substr(at, dot - at), parts[i])) return std::nullopt;
    at = dot + 1;
  }
  return ReleaseComparableVersion{parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace corvane::update::release
