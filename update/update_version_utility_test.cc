#include "update/update_version_utility.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "startup/startup_shell_config_runtime.h"

namespace corvane::update {

struct UpdateVersionUtilityTestPeer {
  static std::string_view Prefix(std::string_view value) {
    return UpdateVersionUtility::ExtractNumericPrefix(value);
  }
};

namespace {

std::optional<UpdateVersion> Parse(std::string_view text) {
  std::optional<UpdateVersion> version;
  UpdateVersionUtility::TryParse(text, version);
  return version;
}

TEST(UpdateVersionUtilityTest, NumericPrefixTable) {
  const struct {
    std::string_view text;
    std::string_view prefix;
  } cases[] = {
      {"1.2.3", "1.2.3"},
      {"1.2.3.4-rc1", "1.2.3.4"},
      {"1.2.3-beta", "1.2.3"},
      {"1.2.3 ", "1.2.3"},  // not trimmed: the blank ends the walk
      {"1.2", ""},
      {"1.2.3.", ""},
      {"1..2.3", ""},
      {"v1.2.3", ""},
      {" 1.2.3", ""},
      {"1.2.3.4.5", ""},
      {"1.2.3.4.x", ""},  // a fourth dot after a digit empties the prefix at once
      {"1.2.3.4..", ""},
      {"1.2.3..4", ""},  // the walk ends at the doubled dot, after a trailing dot
      {"", ""},
      {" \t", ""},
      {"１.2.3", ""},  // a non-ASCII digit ends the walk
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const std::string_view prefix = UpdateVersionUtilityTestPeer::Prefix(c.text);
    EXPECT_EQ(prefix, c.prefix);
  }
}

TEST(UpdateVersionUtilityTest, ParseTable) {
  const struct {
    std::string_view text;
    std::optional<std::string> canonical;  // none: fails
    std::int32_t revision;
  } cases[] = {
      {"01.002.3", "1.2.3", -1},
      {"1.2.3.4-rc1", "1.2.3.4", 4},
      {"1.2.3.0", "1.2.3.0", 0},
      {"0.0.0", "0.0.0", -1},
      {"2147483647.2147483647.2147483647.2147483647", "2147483647.2147483647.2147483647.2147483647",
       2147483647},
      {"000000000000000000001.2.3", "1.2.3", -1},
      {"1.2.2147483648", std::nullopt, 0},
      {"99999999999999999999.0.0", std::nullopt, 0},
      {"1.2", std::nullopt, 0},
      {"", std::nullopt, 0},
      {"  ", std::nullopt, 0},
      {"beta", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::optional<UpdateVersion> version = Parse("9.9.9");
    const bool parsed = UpdateVersionUtility::TryParse(c.text, version);
    ASSERT_EQ(parsed, c.canonical.has_value());
    ASSERT_EQ(version.has_value(), parsed);  // a failure leaves no version
    if (!parsed) continue;
    EXPECT_EQ(version->ToString(), *c.canonical);
    EXPECT_EQ(version->Revision(), c.revision);
  }
}

TEST(UpdateVersionUtilityTest, CompareTable) {
  const struct {
    std::string_view left, right;  // "" stands for no version
    int expected;
  } cases[] = {
      {"1.2.3", "1.2.3.0", 0},  // a missing fourth number counts as 0
      {"1.2.3.0", "1.2.3", 0},
      {"1.2.3-beta", "1.2.3", 0},
      {"1.2.3", "1.2.3.1", -1},
      {"1.2.3.1", "1.2.3", 1},
      {"1.2.3", "1.2.4", -1},
      {"1.10.0", "1.9.0", 1},
      {"2.0.0", "1.9.9.9", 1},
      {"1.3.0", "1.2.9", 1},
      {"", "1.0.0", -1},
      {"1.0.0", "", 1},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " vs " + std::string(c.right));
    const auto left = c.left.empty() ? std::nullopt : Parse(c.left);
    const auto right = c.right.empty() ? std::nullopt : Parse(c.right);
    ASSERT_EQ(left.has_value(), !c.left.empty());
    ASSERT_EQ(right.has_value(), !c.right.empty());
    EXPECT_EQ(UpdateVersionUtility::Compare(left, right), c.expected);
  }
}

// The shell keeps its own rule, in which 1.2.3 sorts before 1.2.3.0; the update flow's rule
// counts them equal. Neither may take the other's place.
TEST(UpdateVersionUtilityTest, DiffersFromTheShellRuleOnAMissingFourthNumber) {
  startup::ComparableVersion shell_short, shell_long;
  ASSERT_TRUE(startup::StartupShellConfigRuntime::TryParseComparableVersion("1.2.3", shell_short));
  ASSERT_TRUE(startup::StartupShellConfigRuntime::TryParseComparableVersion("1.2.3.0", shell_long));
  EXPECT_LT(shell_short, shell_long);

  EXPECT_EQ(UpdateVersionUtility::Compare(Parse("1.2.3"), Parse("1.2.3.0")), 0);
}

}  // namespace
}  // namespace corvane::update
