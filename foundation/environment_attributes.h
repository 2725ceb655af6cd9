// Attributes that mark environment-configuration classes and their members for tooling and for
// the game's code. Plain data; each is allowed once per element. Absent texts are nullopt.
// Threading: immutable once applied.
#pragma once

#include <optional>
#include <string>

namespace corvane::foundation {

// On classes.
struct AEnvironmentPrefixAttribute {
  static constexpr bool AllowMultiple = false;
  std::optional<std::string> Prefix;
  std::string Desc;
};

// On classes.
struct AEnvironmentWrite2Attribute : AEnvironmentPrefixAttribute {
  std::optional<std::string> WritePath;
  bool Overwrite = true;
};

// On fields and properties.
struct AEnvironmentFiledReplaceAttribute {
  static constexpr bool AllowMultiple = false;
  std::optional<std::string> Eigenvalues;
};

// On fields and properties.
struct AEnvironmentFiledIgnoreAttribute {
  static constexpr bool AllowMultiple = false;
  bool IsIgnore = true;
};

}  // namespace corvane::foundation
