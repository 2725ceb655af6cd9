/*
 * Checks the two rules of the release version with tables: which text is taken, and which numbers
 * are read from it. Each row is traced by its input, so a failure names the text that caused it.
 * The last test covers ordering and the way back to text.
 */
#include "update/release/startup_release_version.h"

#include <gtest/gtest.h>

#include <optional>

namespace corvane::update::release {
namespace {

using V = ReleaseComparableVersion;

// Rows with a refused first text show both outcomes: "1.2/3" yields the trimmed fallback 2.0.0,
// but 0.0.0 when the fallback has a slash too. "abc" is kept, since being path-safe does not
// require numbers.
TEST(StartupReleaseVersionTest, CreateOrFallbackTakesTheFirstPathSafeText) {
  struct Case {
    const char* raw;
    const char* fallback;
    const char* expected;
    bool is_fallback;
  } cases[] = {
      {" 1.2.3 ", "9.9.9", "1.2.3", false}, {"1.2.3-beta_RC.1", "9.9.9", "1.2.3-beta_RC.1", false},
      {"1.2/3", " 2.0.0 ", "2.0.0", true},  {"1.2/3", "2.0/0", "0.0.0", true},
      {"", "2.0.0", "2.0.0", true},         {"   ", "", "0.0.0", true},
      {"1.2 3", "2.0.0", "2.0.0", true},    {"..", "2.0.0", "2.0.0", true},
      {".", "...", "0.0.0", true},          {"1.0.\xC3\xA9", "2.0.0", "2.0.0", true},
      {"abc", "2.0.0", "abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const StartupReleaseVersion v = StartupReleaseVersion::CreateOrFallback(c.raw, c.fallback);
    EXPECT_EQ(v.Raw(), c.expected);
    EXPECT_EQ(v.IsFallback(), c.is_fallback);
  }
}

TEST(StartupReleaseVersionTest, BlankRawIsTheEmptyFallbackAndOtherTextIsTrimmed) {
  EXPECT_EQ(StartupReleaseVersion().Raw(), "0.0.0");
  EXPECT_EQ(StartupReleaseVersion(" \t").Raw(), "0.0.0");
  EXPECT_EQ(StartupReleaseVersion(" 1.0 ").Raw(), "1.0");
  EXPECT_EQ(StartupReleaseVersion("1.0").ToString(), "1.0");
}

TEST(StartupReleaseVersionTest, ComparableVersionScan) {
  struct Case {
    const char* text;
    std::optional<V> expected;
  } cases[] = {
      {"1.2.3", V{1, 2, 3, -1}},
      {"1.2.3.4", V{1, 2, 3, 4}},
      {"1.2.3-beta", V{1, 2, 3, -1}},
      {"10.20.30abc", V{10, 20, 30, -1}},
      {"001.02.3", V{1, 2, 3, -1}},
      {"1.2.3.4-x.5", V{1, 2, 3, 4}},
      {"2147483647.0.0", V{2147483647, 0, 0, -1}},
      {"1.2", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1.2.3.4.", std::nullopt},  // the fourth dot fails the scan outright
      {"1.2.3.4.5", std::nullopt},
      {"v1.2.3", std::nullopt},
      {".1.2.3", std::nullopt},
      {"1..2.3", std::nullopt},
      {"2147483648.0.0", std::nullopt},
      {"", std::nullopt},
      {" 1.2.3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StartupReleaseVersion::TryParseComparableVersion(c.text), c.expected);
  }
  EXPECT_EQ(StartupReleaseVersion("1.2.3-rc").TryGetComparableVersion(), (V{1, 2, 3, -1}));
}

TEST(StartupReleaseVersionTest, ComparableVersionsOrderWithAnAbsentFourthNumberFirst) {
  // The members compare in the order they are declared, so the fourth number matters only when the
  // first three are equal.
  EXPECT_LT((V{1, 2, 3, -1}), (V{1, 2, 3, 0}));
  EXPECT_LT((V{1, 2, 3, 9}), (V{1, 2, 4, -1}));
  EXPECT_LT((V{1, 9, 9, 9}), (V{2, 0, 0, -1}));
  EXPECT_EQ((V{1, 2, 3, -1}).ToString(), "1.2.3");
  EXPECT_EQ((V{1, 2, 3, 4}).ToString(), "1.2.3.4");
}

}  // namespace
}  // namespace corvane::update::release
