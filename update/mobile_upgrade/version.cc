/*
 * Parses, validates and prints dotted version numbers, and turns app states into names. Each
 * longer constructor delegates to the next shorter one, so components are checked from major to
 * revision and an absent one keeps its default of -1. TryParse does the reading and passes its
 * numbers to those constructors, while Parse turns its empty result into an exception.
 */
#include "update/mobile_upgrade/version.h"

#include <array>
#include <charconv>
#include <limits>

#include "host/errors.h"

namespace corvane::update::mobile_upgrade {
namespace {

void CheckComponent(std::int32_t value, const char* name) {
  if (value < 0)
    throw host::ArgumentOutOfRangeException(name,
                                            "Version's parameters must be greater than or "
                                            "equal to zero.");
}

}  // namespace

Version::Version(std::int32_t major, std::int32_t minor) : major_(major), minor_(minor) {
  CheckComponent(major, "major");
  CheckComponent(minor, "minor");
}
Version::Version(std::int32_t major, std::int32_t minor, std::int32_t build)
    : Version(major, minor) {
  // An explicit -1 is refused here, so a stored -1 can only mean that the component was not given.
  CheckComponent(build, "build");
  build_ = build;
}
Version::Version(std::int32_t major, std::int32_t minor, std::int32_t build, std::int32_t revision)
    : Version(major, minor, build) {
  CheckComponent(revision, "revision");
  revision_ = revision;
}

std::optional<Version> Version::TryParse(std::string_view text) noexcept {
  std::array<std::int32_t, 4> parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    // Stops at a fifth component: for "1.2.3.4.5" count is already 4 when the loop comes round
    // again.
    if (count == parts.size()) return std::nullopt;
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The empty test covers "", "1..2" and the end of "1.2.", where start equals the text's
    // length. The digit test is needed because std::from_chars would accept a leading minus.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // A number too large for 32 bits, such as 2147483648, is reported as an error here.
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts[count++] = value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The parts are digits that fit, so the constructors' negative check cannot throw; an exception
  // leaving this noexcept function would terminate the process. A single number such as "7"
  // reaches the default case.
  switch (count) {
    case 2:
      return Version(parts[0], parts[1]);
    case 3:
      return Version(parts[0], parts[1], parts[2]);
    case 4:
      return Version(parts[0], parts[1], parts[2], parts[3]);
    default:
      return std::nullopt;
  }
}

Version Version::Parse(std::string_view text) {
  if (auto version = TryParse(text)) return *version;
  throw host::FormatException("Input string was not in a correct format.");
}

std::string Version::ToString() const {
  std::string text = std::to_string(major_) + "." + std::to_string(minor_);
  if (build_ >= 0) text += "." + std::to_string(build_);
  if (build_ >= 0 && revision_ >= 0) text += "." + std::to_string(revision_);
  return text;
}

bool VersionExtension::IsNullOrEmpty(const std::optional<Version>& version) noexcept {
  return !version || (version->Major() == 0 && version->Minor() == 0 && version->Build() == 0);
}

std::string AppStateName(AppState state) {
  switch (state) {
    case AppState::STATE_NONE:
      return "STATE_NONE";
    case AppState::EMPTY_APP:
      return "EMPTY_APP";
    case AppState::STATE_EXTRACT:
      return "STATE_EXTRACT";
    case AppState::STATE_UPDATE_APP:
      return "STATE_UPDATE_APP";
    case AppState::STATE_UPDATE_LIB:
      return "STATE_UPDATE_LIB";
    case AppState::STATE_UPDATE_PATCH:
      return "STATE_UPDATE_PATCH";
    case AppState::STATE_UPDATE_COMPLETE_RES:
      return "STATE_UPDATE_COMPLETE_RES";
  }
  // Reached when an integer outside the members was cast to AppState; 9 gives "9".
  return std::to_string(static_cast<std::int32_t>(state));
}

}  // namespace corvane::update::mobile_upgrade
