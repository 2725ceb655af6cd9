#include "startup/startup_assets_route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::startup {
namespace {

TEST(StartupAssetsRouteTest, TrimsBothTexts) {
  const StartupAssetsRoute route(" 1.4.0 ", " \t ");
  EXPECT_EQ(route.ResourceVersion(), "1.4.0");
  EXPECT_EQ(route.RemoteBaseUrl(), "");
  EXPECT_EQ(StartupAssetsRoute("", " cdn/ ").RemoteBaseUrl(), "cdn/");
}

TEST(StartupAssetsRouteTest, RewritesInternalIds) {
  struct Case {
    std::string version;
    std::string base;
    std::string id;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"1.4.0", "cdn/res/android/", "", ""},
      {"1.4.0", "cdn/res/android/", "Local/a.bundle", "Local/a.bundle"},
      // "version" anywhere, inside words too, case-sensitive; an empty version removes it.
      {"1.4.0", "", "conversion/version.txt", "con1.4.0/1.4.0.txt"},
      {"", "", "conversion/version.txt", "con/.txt"},
      {"1.4.0", "", "Version/VERSION", "Version/VERSION"},
      // The placeholder, every occurrence, with the base's trailing slashes dropped.
      {"1.4.0", "cdn/res/android/", "{RemoteBaseUrl}/version/a.bundle",
       "cdn/res/android/1.4.0/a.bundle"},
      {"1.4.0", "cdn///", "{RemoteBaseUrl}/a|{RemoteBaseUrl}/b", "cdn/a|cdn/b"},
      // A leading word and separator; "\" in the rest becomes "/".
      {"1.4.0", "cdn/res/android/", "RemoteBaseUrl\\x\\y.bundle", "cdn/res/android/x/y.bundle"},
      {"1.4.0", "cdn/res/android/", "RemoteBaseUrl/x\\version.bundle",
       "cdn/res/android/x/1.4.0.bundle"},
      // The placeholder wins over the leading word.
      {"1.4.0", "cdn/", "RemoteBaseUrl/{RemoteBaseUrl}", "RemoteBaseUrl/cdn"},
      // Not a leading word with a separator: unchanged.
      {"1.4.0", "cdn/", "RemoteBaseUrl", "RemoteBaseUrl"},
      {"1.4.0", "cdn/", "RemoteBaseUrlx/y", "RemoteBaseUrlx/y"},
      {"1.4.0", "cdn/", "a/RemoteBaseUrl/x", "a/RemoteBaseUrl/x"},
      {"1.4.0", "cdn/", "remotebaseurl/x", "remotebaseurl/x"},
      // A blank base leaves both forms as they are.
      {"1.4.0", "  ", "RemoteBaseUrl/x", "RemoteBaseUrl/x"},
      {"1.4.0", "", "{RemoteBaseUrl}/version", "{RemoteBaseUrl}/1.4.0"},
      // A base of only slashes is not blank: it becomes empty.
      {"1.4.0", "/", "{RemoteBaseUrl}/a", "/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartupAssetsRoute(c.version, c.base).TransformInternalId(c.id), c.expected)
        << "version=" << c.version << " base=" << c.base << " id=" << c.id;
  }
}

}  // namespace
}  // namespace corvane::startup
