#include "startup/startup_shell_config_runtime.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::startup {
namespace {

using Runtime = StartupShellConfigRuntime;

TEST(ResourceVersionRulesTest, Table) {
  struct Case {
    std::string input;
    std::optional<std::string> normalized;  // absent: rejected as a resource version
    std::string prefix;
    std::optional<std::string> comparable;  // absent: no comparable version
  };
  const std::string suffix128(128 - 6, 'a');
  const Case cases[] = {
      {"1.2.3", "1.2.3", "1.2.3", "1.2.3"},
      {" \t1.2.3\r\n", "1.2.3", "1.2.3", "1.2.3"},
      {"1.2.3-rc.1", "1.2.3-rc.1", "1.2.3", "1.2.3"},
      {"1.2.3_x", "1.2.3_x", "1.2.3", "1.2.3"},
      {"1.2.3a", "1.2.3a", "1.2.3", "1.2.3"},
      {"01.2.3", "01.2.3", "01.2.3", "1.2.3"},
      {"2147483647.0.0", "2147483647.0.0", "2147483647.0.0", "2147483647.0.0"},
      {"2147483648.0.0", std::nullopt, "2147483648.0.0", std::nullopt},
      {"1.2.3-" + suffix128, "1.2.3-" + suffix128, "1.2.3", "1.2.3"},
      {"1.2.3-" + suffix128 + "a", std::nullopt, "1.2.3", "1.2.3"},
      // A fourth number: no resource version, but a comparable version for the update facts.
      {"1.2.3.4", std::nullopt, "1.2.3.4", "1.2.3.4"},
      {"10.0.1.7", std::nullopt, "10.0.1.7", "10.0.1.7"},
      {"1.2.3.0-x", std::nullopt, "1.2.3.0", "1.2.3.0"},
      {"1.2.3.4.5", std::nullopt, "", std::nullopt},
      {"1.2", std::nullopt, "", std::nullopt},
      {"1.2.", std::nullopt, "", std::nullopt},
      {"1.2.3.", std::nullopt, "", std::nullopt},
      {"1..2.3", std::nullopt, "", std::nullopt},
      {".1.2.3", std::nullopt, "", std::nullopt},
      {"beta-1.2.3", std::nullopt, "", std::nullopt},
      {"1.2.3 beta", std::nullopt, "1.2.3", "1.2.3"},
      {"1.2.3+meta", std::nullopt, "1.2.3", "1.2.3"},
      {"1.2.3-b\xC3\xA9ta", std::nullopt, "1.2.3", "1.2.3"},
      {"\xEF\xBC\x91.2.3", std::nullopt, "", std::nullopt},  // full-width digit one
      {"", std::nullopt, "", std::nullopt},
      {" \t ", std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input: \"" + c.input + "\"");
    std::string normalized = "stale";
    EXPECT_EQ(Runtime::TryNormalizeResourceVersion(c.input, normalized), c.normalized.has_value());
    EXPECT_EQ(normalized, c.normalized.value_or(""));
    EXPECT_EQ(Runtime::ExtractNumericPrefix(c.input), c.prefix);
    ComparableVersion version{9, 9, 9, 9};
    EXPECT_EQ(Runtime::TryParseComparableVersion(c.input, version), c.comparable.has_value());
    if (c.comparable) {
      EXPECT_EQ(version.ToString(), *c.comparable);
    }
  }

  struct Comparison {
    const char* left;
    const char* right;
    bool ok;
    int sign;
  };
  const Comparison comparisons[] = {
      {"1.2.10", "1.2.9", true, 1},   {"1.2.9", "1.2.10", true, -1},
      {"1.2.3-a", "1.2.3", true, 0},  {"1.2.3-a", "1.2.3-b", true, 0},
      {"01.2.3", " 1.2.3 ", true, 0}, {"2.0.0", "10.0.0", true, -1},
      {"1.2.3", "1.2.3.4", false, 0}, {"garbage", "1.2.3", false, 0},
      {"1.2.3", "", false, 0},
  };
  for (const Comparison& c : comparisons) {
    SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
    int comparison = 42;
    EXPECT_EQ(Runtime::TryCompareResourceVersions(c.left, c.right, comparison), c.ok);
    EXPECT_EQ(comparison, c.sign);
  }

  // A missing fourth number sorts before any fourth number.
  ComparableVersion three;
  ComparableVersion four;
  ASSERT_TRUE(Runtime::TryParseComparableVersion("1.2.3", three));
  ASSERT_TRUE(Runtime::TryParseComparableVersion("1.2.3.0", four));
  EXPECT_LT(three, four);
}

}  // namespace
}  // namespace corvane::startup
