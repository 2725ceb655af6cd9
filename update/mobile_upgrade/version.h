// The mobile-upgrade library's version value and its app states. A version has two to four
// non-negative components; Build and Revision may be absent (-1), and the text keeps the
// components present ("1.2" stays "1.2"). Throughout the library Major is the app-package
// generation, Minor the native-library generation and Build the resource build.
// Threading: values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::update::mobile_upgrade {

class Version {
 public:
  // ArgumentOutOfRangeException for a negative component.
  Version(std::int32_t major, std::int32_t minor);
  Version(std::int32_t major, std::int32_t minor, std::int32_t build);
  Version(std::int32_t major, std::int32_t minor, std::int32_t build, std::int32_t revision);

  // Two to four dot-separated decimal numbers, each within 0..2147483647. Anything else (a
  // suffix such as "1.2.3-beta", a single number, an empty text, signs or spaces) is
  // FormatException.
  static Version Parse(std::string_view text);
  static std::optional<Version> TryParse(std::string_view text) noexcept;

  std::int32_t Major() const noexcept { return major_; }
  std::int32_t Minor() const noexcept { return minor_; }
  std::int32_t Build() const noexcept { return build_; }        // -1 when absent
  std::int32_t Revision() const noexcept { return revision_; }  // -1 when absent
  std::string ToString() const;

  friend bool operator==(const Version&, const Version&) = default;

 private:
  std::int32_t major_ = 0;
  std::int32_t minor_ = 0;
  std::int32_t build_ = -1;
  std::int32_t revision_ = -1;
};

// Which components RefreshResVersion takes from the given version.
enum class VersionType : std::int32_t { Major = 1, Minor = 2, Build = 4, All = 7 };
constexpr VersionType operator|(VersionType a, VersionType b) {
  return static_cast<VersionType>(static_cast<std::int32_t>(a) | static_cast<std::int32_t>(b));
}
constexpr bool HasFlag(VersionType set, VersionType flag) {
  return (static_cast<std::int32_t>(set) & static_cast<std::int32_t>(flag)) != 0;
}

struct VersionExtension {
  // The component, or 0 when it is absent (negative).
  static std::int32_t FormatBit(std::int32_t versionBit) noexcept {
    return versionBit < 0 ? 0 : versionBit;
  }
  // Absent, or Major, Minor and Build all 0 (Revision is not looked at).
  static bool IsNullOrEmpty(const std::optional<Version>& version) noexcept;
};

enum class AppState : std::int32_t {
  STATE_NONE = 0,
  EMPTY_APP = 1,
  STATE_EXTRACT = 2,
  STATE_UPDATE_APP = 3,
  STATE_UPDATE_LIB = 4,
  STATE_UPDATE_PATCH = 5,
  STATE_UPDATE_COMPLETE_RES = 6,
};
// The member's name ("STATE_UPDATE_LIB"), or the number for a value outside the members.
std::string AppStateName(AppState state);

// Declared by the library; no operation uses it.
enum class AppUpdateState : std::int32_t { NONE = 0, APK = 1, LIB = 2 };

class AppStateResult {
 public:
  AppState appState = AppState::STATE_NONE;
  bool TempSign = false;
};

}  // namespace corvane::update::mobile_upgrade
