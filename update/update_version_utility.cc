/*
 * Parses and compares versions by the update flow's rule. Text is first cut to its numeric prefix,
 * then split at the dots into range-checked numbers; comparison works on the parsed numbers, never
 * on text.
 */
#include "update/update_version_utility.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>

#include "host/text.h"

namespace corvane::update {
namespace {

bool IsAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// One dot-free run of ASCII digits as a number within 0..2147483647.
bool TryParsePart(std::string_view digits, std::int32_t& out) noexcept {
  if (digits.empty()) return false;
  // The check after each digit keeps the 64-bit sum small, so it cannot overflow however long the
  // run is; leading zeros are harmless.
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return false;
  }
  out = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

std::string UpdateVersion::ToString() const {
  if (revision_ < 0) return fmt::format("{}.{}.{}", major_, minor_, build_);
  return fmt::format("{}.{}.{}.{}", major_, minor_, build_, revision_);
}

std::string_view UpdateVersionUtility::ExtractNumericPrefix(std::string_view value) noexcept {
  if (host::text::IsBlank(value)) return {};
  std::size_t length = 0;
  int dots = 0;
  for (; length < value.size(); ++length) {
    const char c = value[length];
    if (IsAsciiDigit(c)) continue;
    // A dot is accepted only after a digit, so a leading or doubled dot ends the walk.
    if (c != '.' || length == 0 || !IsAsciiDigit(value[length - 1])) break;
    if (++dots == 4) return {};
  }
  const std::string_view prefix = value.substr(0, length);
  // Rejects a trailing dot: "1.2.3." is walked whole but ends without a digit.
  if (prefix.empty() || !IsAsciiDigit(prefix.back()) || dots < 2) return {};
  return prefix;
}

bool UpdateVersionUtility::TryParse(std::string_view value, std::optional<UpdateVersion>& version) {
  // Cleared first, so no failure path leaves the caller's old version behind.
  version.reset();
  const std::string_view prefix = ExtractNumericPrefix(value);
  if (prefix.empty()) return false;
  // The prefix holds three or four non-empty runs of digits joined by single dots.
  std::array<std::int32_t, 4> parts{0, 0, 0, -1};
  std::size_t count = 0;
  std::size_t begin = 0;
  // For "1.2.3" `begin` takes 0, 2 and 4, then 6 exceeds the size 5 and ends the loop. At most
  // three dots keep `count` within the array.
  while (begin <= prefix.size()) {
    std::size_t end = prefix.find('.', begin);
    if (end == std::string_view::npos) end = prefix.size();
    if (!TryParsePart(prefix.substr(begin, end - begin), parts[count])) return false;
    ++count;
    begin = end + 1;
  }
  UpdateVersion parsed;
  parsed.major_ = parts[0];
  parsed.minor_ = parts[1];
  parsed.build_ = parts[2];
  parsed.revision_ = count == 4 ? parts[3] : -1;
  version = parsed;
  return true;
}

int UpdateVersionUtility::Compare(const std::optional<UpdateVersion>& left,
                                  const std::optional<UpdateVersion>& right) noexcept {
  if (!left && !right) return 0;
  if (!left) return -1;
  if (!right) return 1;
  // Normalizing turns the -1 of a missing revision into 0, which makes 1.2.3 equal 1.2.3.0.
  const std::array<std::int32_t, 4> a{left->Major(), left->Minor(),
                                      NormalizeVersionPart(left->Build()),
                                      NormalizeVersionPart(left->Revision())};
  const std::array<std::int32_t, 4> b{right->Major(), right->Minor(),
                                      NormalizeVersionPart(right->Build()),
                                      NormalizeVersionPart(right->Revision())};
  // The first difference decides: 1.10.0 against 1.9.0 gives 1 at the second number, as 10 exceeds
  // 9.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace corvane::update
