/*
 * Feeds JSON text and an app version through the release adapter and checks the snapshot that
 * comes out. The fixture tests plant a packaged bootstrap in the engine's resources, set the
 * application version, then build a snapshot from the bootstrap alone or from a manifest laid over
 * it. Both settings are shared engine state, so loops reset the resources between cases, and the
 * moment the version is set decides which local version a snapshot records. The plain tests at the
 * end need no engine: they build the routes, records and parsed manifests directly.
 */
#include "update/release/startup_release_config_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "host/engine/application.h"
#include "host/engine/resources.h"
#include "host/errors.h"
#include "host/json/json.h"
#include "testing/engine_test.h"

namespace corvane::update::release {
namespace {

using host::engine::Application;
using host::engine::Resources;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kBootstrap(StartupReleaseConfigAdapter::BootstrapResourcePath);

// Goes through the same parse and conversion as the client's download, so the rows below also
// exercise the loose readers. A broken literal or a nested label throws here, before the adapter
// is reached.
StartupReleaseManifest Manifest(std::string_view json) {
  return host::json::Parse(json).get<StartupReleaseManifest>();
}

class ReleaseAdapterTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The padding is deliberate input: AppVersion trims it, so each expected "2.5.0" also covers
    // the trimming.
    Application::SetVersion(" 2.5.0 ");
  }
};

// Holds only while the app version trims to "2.5.0", because the local version is fixed here and
// only the release version is a parameter.
void ExpectFallbackOfAppVersion(const StartupReleaseSnapshot& s, std::string_view version) {
  EXPECT_EQ(s.ReleaseVersion().Raw(), version);
  EXPECT_EQ(s.LocalVersion(), "2.5.0");
  EXPECT_FALSE(s.AppUpdate().UpdateCheckEnabled());
  EXPECT_EQ(s.AppUpdate().UpdateUrl(), "");
  EXPECT_EQ(s.CatalogRoute().RemoteBaseUrl(), "");
  EXPECT_EQ(s.CatalogRoute().ResourceVersion(), version);
  EXPECT_FALSE(s.NativeLibrary().HasUpdate());
  // With no native package at all, the restart flag is still true; HasUpdate tells whether there
  // is anything to install.
  EXPECT_TRUE(s.NativeLibrary().RestartRequired());
  EXPECT_FALSE(s.StartupResources().HasLabels());
  // Compares addresses, not contents: a snapshot without labels must hand out the one shared empty
  // list rather than a new empty vector.
  EXPECT_EQ(&s.StartupResources().Labels(), &StartupRequiredResourceInfo::EmptyLabels());
  EXPECT_EQ(s.ManifestUrl(), "");
}

TEST_F(ReleaseAdapterTest, MissingBlankOrBrokenBootstrapGivesTheFallback) {
  // From no resource, through blank and malformed text and JSON of the wrong kind, to objects
  // without a usable release version. In the last row the manifest URL is readable, yet it is
  // dropped too, since the whole bootstrap gives way to the fallback.
  const std::optional<std::string> bootstraps[] = {
      std::nullopt,
      "",
      "  \n",
      "{not json",
      "[1, 2]",
      "null",
      R"({"releaseVersion": "  "})",
      R"({"manifestUrl": "https://cdn.test/m.json"})",
  };
  for (const auto& text : bootstraps) {
    SCOPED_TRACE(text.value_or("(missing)"));
    // Clears the text of the previous round; without it a missing resource could not be told from
    // a leftover one.
    Resources::ResetForTest();
    if (text) Resources::SetForTest(kBootstrap, *text);
    const SnapshotPtr s = StartupReleaseConfigAdapter::CreateFromBootstrap();
    ASSERT_NE(s, nullptr);
    ExpectFallbackOfAppVersion(*s, "2.5.0");
    // The app's own version is the first candidate in CreateFallback and is accepted, so the
    // result does not count as a fallback version.
    EXPECT_FALSE(s->ReleaseVersion().IsFallback());
  }
}

// CreateFallback offers the app version both as candidate and as substitute. The slash rules out
// both, which leaves "0.0.0", while the local version keeps the text "2.5/0" for display and
// comparison.
TEST_F(ReleaseAdapterTest, FallbackOfAnUnsafeAppVersionIsTheEmptyFallback) {
  Application::SetVersion("2.5/0");
  const SnapshotPtr s = StartupReleaseSnapshot::CreateFallback();
  EXPECT_EQ(s->ReleaseVersion().Raw(), "0.0.0");
  EXPECT_TRUE(s->ReleaseVersion().IsFallback());
  EXPECT_EQ(s->LocalVersion(), "2.5/0");
}

TEST_F(ReleaseAdapterTest, BootstrapSnapshot) {
  // The first two values are padded so that the expectations below also show them trimmed.
  Resources::SetForTest(kBootstrap,
                        R"({"releaseVersion": " 3.1.0 ", "manifestUrl": " https://cdn.test/m.json ",
                            "appUpdateUrl": "https://store.test/app"})");
  const SnapshotPtr s = StartupReleaseConfigAdapter::CreateFromBootstrap();
  EXPECT_EQ(s->ReleaseVersion().Raw(), "3.1.0");
  EXPECT_FALSE(s->ReleaseVersion().IsFallback());
  EXPECT_EQ(s->LocalVersion(), "2.5.0");
  // A bootstrap has no minimum app version, so the version to reach is the release version itself.
  EXPECT_EQ(s->AppUpdate().ReleaseVersion().Raw(), "3.1.0");
  EXPECT_EQ(s->AppUpdate().LocalVersion(), "2.5.0");
  EXPECT_EQ(s->AppUpdate().UpdateUrl(), "https://store.test/app");
  EXPECT_TRUE(s->AppUpdate().UpdateCheckEnabled());
  // The fourth number is -1 because the text has only three parts: "3.1.0" reads as 3, 1, 0, -1.
  EXPECT_EQ(s->AppUpdate().TryGetTargetVersion(), (ReleaseComparableVersion{3, 1, 0, -1}));
  EXPECT_EQ(s->AppUpdate().TryGetLocalVersion(), (ReleaseComparableVersion{2, 5, 0, -1}));
  EXPECT_EQ(s->CatalogRoute().ResourceVersion(), "3.1.0");
  EXPECT_EQ(s->CatalogRoute().RemoteBaseUrl(), "");
  EXPECT_FALSE(s->NativeLibrary().HasUpdate());
  EXPECT_TRUE(s->NativeLibrary().RestartRequired());
  EXPECT_FALSE(s->StartupResources().HasLabels());
  EXPECT_EQ(s->ManifestUrl(), "https://cdn.test/m.json");
}

// The edge cases of the release rules, each from a bootstrap or a manifest.
struct EdgeCase {
  const char* name;
  // In manifest rows this is set only after the bootstrap snapshot exists, so it can differ from
  // that snapshot's local version.
  const char* app_version;
  const char* bootstrap;  // null: the manifest over the snapshot of the bootstrap below
  // Null in the rows that give a bootstrap; it is not read there.
  const char* manifest;
  std::function<void(const StartupReleaseSnapshot&)> check;
};

TEST_F(ReleaseAdapterTest, EdgeCases) {
  // Each row sets either the bootstrap or the manifest, and the loop below picks the path by
  // whether the bootstrap is null.
  const EdgeCase cases[] = {
      {"bootstrap without appUpdateUrl", "2.5.0", R"({"releaseVersion": "3.0.0"})", nullptr,
       [](const StartupReleaseSnapshot& s) {
         EXPECT_FALSE(s.AppUpdate().UpdateCheckEnabled());
         // The release version 3.0.0 is comparable; the target is none only because the check is
         // off.
         EXPECT_EQ(s.AppUpdate().TryGetTargetVersion(), std::nullopt);
       }},
      {"bootstrap with appUpdateUrl", "2.5.0",
       R"({"releaseVersion": "3.0.0", "appUpdateUrl": "https://store.test/a"})", nullptr,
       [](const StartupReleaseSnapshot& s) { EXPECT_TRUE(s.AppUpdate().UpdateCheckEnabled()); }},
      {"bootstrap version with a slash", "2.5.0", R"({"releaseVersion": "3.0/0"})", nullptr,
       [](const StartupReleaseSnapshot& s) {
         EXPECT_EQ(s.ReleaseVersion().Raw(), "2.5.0");
         // Set because "3.0/0" was refused and the app's version stands in, unlike the case where
         // the app's version was the first choice.
         EXPECT_TRUE(s.ReleaseVersion().IsFallback());
         EXPECT_EQ(s.CatalogRoute().ResourceVersion(), "2.5.0");
       }},
      {"bootstrap and app version with slashes", "2/5", R"({"releaseVersion": "3.0/0"})", nullptr,
       [](const StartupReleaseSnapshot& s) {
         // Neither "3.0/0" nor "2/5" is accepted, so the last resort applies.
         EXPECT_EQ(s.ReleaseVersion().Raw(), "0.0.0");
         EXPECT_TRUE(s.ReleaseVersion().IsFallback());
       }},
      {"bootstrap version of dots", "2.5.0", R"({"releaseVersion": ".."})", nullptr,
       [](const StartupReleaseSnapshot& s) { EXPECT_EQ(s.ReleaseVersion().Raw(), "2.5.0"); }},
      {"minimum app version without app section", "2.5.0", nullptr,
       R"({"releaseVersion": "3.0.0", "minimumAppVersion": "2.9.0"})",
       [](const StartupReleaseSnapshot& s) {
         // A minimum app version is enough to turn the check on, even with no address to send the
         // user to.
         EXPECT_TRUE(s.AppUpdate().UpdateCheckEnabled());
         EXPECT_EQ(s.AppUpdate().UpdateUrl(), "");
         // The two versions part here: the app must reach 2.9.0, while resources follow release
         // 3.0.0.
         EXPECT_EQ(s.AppUpdate().ReleaseVersion().Raw(), "2.9.0");
         EXPECT_EQ(s.ReleaseVersion().Raw(), "3.0.0");
       }},
      {"unsafe minimum app version falls back to the release", "2.5.0", nullptr,
       R"({"releaseVersion": "3.0.0", "minimumAppVersion": "2.9/0"})",
       [](const StartupReleaseSnapshot& s) {
         EXPECT_EQ(s.AppUpdate().ReleaseVersion().Raw(), "3.0.0");
         // The minimum was given but refused, so the release version replaces it and is marked as
         // a substitute. The check stays on, since the minimum is not blank.
         EXPECT_TRUE(s.AppUpdate().ReleaseVersion().IsFallback());
         EXPECT_TRUE(s.AppUpdate().UpdateCheckEnabled());
       }},
      {"app url alone enables the check", "2.5.0", nullptr,
       R"({"releaseVersion": "3.0.0", "app": {"url": " https://store.test/b ", "md5": "x"}})",
       [](const StartupReleaseSnapshot& s) {
         EXPECT_TRUE(s.AppUpdate().UpdateCheckEnabled());
         EXPECT_EQ(s.AppUpdate().UpdateUrl(), "https://store.test/b");
         // Without a minimum, the app version to reach is the release version.
         EXPECT_EQ(s.AppUpdate().ReleaseVersion().Raw(), "3.0.0");
       }},
      {"neither minimum nor app url", "2.5.0", nullptr,
       R"({"releaseVersion": "3.0.0", "app": {"url": "  "}})",
       [](const StartupReleaseSnapshot& s) { EXPECT_FALSE(s.AppUpdate().UpdateCheckEnabled()); }},
      {"manifest without native", "2.5.0", nullptr, R"({"releaseVersion": "3.0.0"})",
       [](const StartupReleaseSnapshot& s) {
         // An absent section means restart required, although the field of a section that is
         // present starts as false.
         EXPECT_TRUE(s.NativeLibrary().RestartRequired());
         EXPECT_FALSE(s.NativeLibrary().HasUpdate());
         EXPECT_EQ(s.NativeLibrary().Md5(), "");
       }},
      {"manifest with native", "2.5.0", nullptr,
       R"({"releaseVersion": "3.0.0", "native": {"url": "https://cdn.test/so.zip",
           "md5": " ABC ", "restartRequired": false}})",
       [](const StartupReleaseSnapshot& s) {
         EXPECT_TRUE(s.NativeLibrary().HasUpdate());
         EXPECT_EQ(s.NativeLibrary().Url(), "https://cdn.test/so.zip");
         // Trimmed only; the letter case of the checksum is kept.
         EXPECT_EQ(s.NativeLibrary().Md5(), "ABC");
         EXPECT_FALSE(s.NativeLibrary().RestartRequired());
         EXPECT_EQ(s.NativeLibrary().ReleaseVersion().Raw(), "3.0.0");
       }},
      {"startup labels trimmed, blanks dropped", "2.5.0", nullptr,
       R"({"releaseVersion": "3.0.0", "addressables": {"remoteBaseUrl": " https://cdn.test/r/ ",
           "startupLabels": ["  boot  ", "", null, "fonts"]}})",
       [](const StartupReleaseSnapshot& s) {
         // The null entry is read as an empty string and then dropped with the other blanks, so
         // four entries leave two.
         EXPECT_THAT(s.StartupResources().Labels(), ElementsAre("boot", "fonts"));
         EXPECT_TRUE(s.StartupResources().HasLabels());
         // The trailing slash survives in the stored URL; it is removed only when an id is
         // rewritten.
         EXPECT_EQ(s.CatalogRoute().RemoteBaseUrl(), "https://cdn.test/r/");
       }},
      {"only blank labels", "2.5.0", nullptr,
       R"({"releaseVersion": "3.0.0", "addressables": {"startupLabels": [" ", ""]}})",
       [](const StartupReleaseSnapshot& s) {
         EXPECT_THAT(s.StartupResources().Labels(), IsEmpty());
         EXPECT_FALSE(s.StartupResources().HasLabels());
       }},
      {"manifest keeps the bootstrap's manifest url and local version", "9.9.9", nullptr,
       R"({"releaseVersion": " 4.0.0 "})",
       [](const StartupReleaseSnapshot& s) {
         EXPECT_EQ(s.ManifestUrl(), "https://cdn.test/m.json");
         // The app version is already 9.9.9 when the manifest is applied, but the local version
         // comes from the snapshot passed in, which was built under 2.5.0.
         EXPECT_EQ(s.LocalVersion(), "2.5.0");
         EXPECT_EQ(s.ReleaseVersion().Raw(), "4.0.0");
       }},
      {"unsafe manifest version takes the local version", "2.5.0", nullptr,
       R"({"releaseVersion": "../4"})",
       [](const StartupReleaseSnapshot& s) {
         // The substitute is the local version, not the 3.0.0 of the bootstrap snapshot.
         EXPECT_EQ(s.ReleaseVersion().Raw(), "2.5.0");
         EXPECT_TRUE(s.ReleaseVersion().IsFallback());
       }},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Resources::ResetForTest();
    // Must precede the bootstrap snapshot in the manifest branch, which records this version as
    // its local one.
    Application::SetVersion("2.5.0");
    SnapshotPtr s;
    if (c.bootstrap) {
      Application::SetVersion(c.app_version);
      Resources::SetForTest(kBootstrap, c.bootstrap);
      s = StartupReleaseConfigAdapter::CreateFromBootstrap();
    } else {
      Resources::SetForTest(
          kBootstrap, R"({"releaseVersion": "3.0.0", "manifestUrl": "https://cdn.test/m.json"})");
      const SnapshotPtr bootstrap = StartupReleaseConfigAdapter::CreateFromBootstrap();
      // Changed only now, so a row can show whether the manifest path rereads the app version or
      // keeps the recorded one.
      Application::SetVersion(c.app_version);
      const StartupReleaseManifest manifest = Manifest(c.manifest);
      s = StartupReleaseConfigAdapter::CreateFromManifest(bootstrap, &manifest);
    }
    // Stops the test before the null pointer would be dereferenced below.
    ASSERT_NE(s, nullptr);
    c.check(*s);
  }
}

TEST_F(ReleaseAdapterTest, NoManifestOrNoReleaseVersionKeepsTheFallback) {
  Resources::SetForTest(kBootstrap, R"({"releaseVersion": "3.0.0"})");
  const SnapshotPtr bootstrap = StartupReleaseConfigAdapter::CreateFromBootstrap();
  // The native section is present but does not count: a blank release version rejects the manifest
  // as a whole.
  const StartupReleaseManifest blank = Manifest(R"({"releaseVersion": " ", "native": {}})");
  // Shared pointers compare by address, so this asks for the very same snapshot back, not an equal
  // copy.
  EXPECT_EQ(StartupReleaseConfigAdapter::CreateFromManifest(bootstrap, nullptr), bootstrap);
  EXPECT_EQ(StartupReleaseConfigAdapter::CreateFromManifest(bootstrap, &blank), bootstrap);
  ExpectFallbackOfAppVersion(*StartupReleaseConfigAdapter::CreateFromManifest(nullptr, &blank),
                             "2.5.0");
  // Without a fallback the local version is the app's and the manifest url empty.
  const StartupReleaseManifest good = Manifest(R"({"releaseVersion": "3.2.0"})");
  const SnapshotPtr s = StartupReleaseConfigAdapter::CreateFromManifest(nullptr, &good);
  EXPECT_EQ(s->ReleaseVersion().Raw(), "3.2.0");
  EXPECT_EQ(s->LocalVersion(), "2.5.0");
  EXPECT_EQ(s->ManifestUrl(), "");
}

TEST(AssetsCatalogRouteTest, RewritesOnlyVersionAndTheBaseUrlToken) {
  // Two trailing slashes, to show that all of them go before the base is inserted.
  const AssetsCatalogRoute route(StartupReleaseVersion("1.0.7"), "https://cdn.test/res//");
  struct Case {
    const char* id;
    // For instance "assets/conversion_table" holds "version" after "con" and becomes
    // "assets/con1.0.7_table", while "VERSION" and a bare "RemoteBaseUrl" without braces stay as
    // they are.
    const char* expected;
  } cases[] = {
      {"{RemoteBaseUrl}/Android/version/catalog.json",
       "https://cdn.test/res/Android/1.0.7/catalog.json"},
      {"assets/conversion_table", "assets/con1.0.7_table"},
      {"Version/VERSION", "Version/VERSION"},
      {"RemoteBaseUrl/Android/a.bundle", "RemoteBaseUrl/Android/a.bundle"},
      {"{RemoteBaseUrl}{RemoteBaseUrl}", "https://cdn.test/reshttps://cdn.test/res"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(route.TransformInternalId(c.id), c.expected);
  }
  // A blank base is trimmed to empty, which leaves the token in place but still replaces the
  // version.
  const AssetsCatalogRoute no_base(StartupReleaseVersion("1.0.7"), "  ");
  EXPECT_EQ(no_base.TransformInternalId("{RemoteBaseUrl}/version"), "{RemoteBaseUrl}/1.0.7");
}

TEST(StartupReleaseRecordsTest, LoadResultAndAppUpdateVersions) {
  EXPECT_EQ(StartupReleaseManifestLoadResult(false, nullptr, "  ").Error, "");
  // Text that is not blank keeps its outer spaces, unlike the trimmed fields of the other records.
  EXPECT_EQ(StartupReleaseManifestLoadResult(false, nullptr, " x ").Error, " x ");
  const AppUpdateInfo info(StartupReleaseVersion("3.0.0"), "  ", "");
  // The fourth constructor argument is left out here, and the check is on by default even with an
  // empty URL.
  EXPECT_TRUE(info.UpdateCheckEnabled());
  EXPECT_EQ(info.TryGetTargetVersion(), (ReleaseComparableVersion{3, 0, 0, -1}));
  EXPECT_EQ(info.TryGetLocalVersion(), std::nullopt);
  // Two parts are too few to compare, so "1.0" gives none although the text is not blank.
  EXPECT_EQ(AppUpdateInfo(StartupReleaseVersion("3.0.0"), "1.0", "").TryGetLocalVersion(),
            std::nullopt);
}

TEST(StartupReleaseRecordsTest, ManifestReaderIsLooseButRefusesNestedLabels) {
  const StartupReleaseManifest m = Manifest(
      R"({"releaseVersion": 3, "app": "not an object", "native": {"restartRequired": "yes"},
          "addressables": {"startupLabels": "boot"}})");
  // A number is accepted for a text field and becomes its text.
  EXPECT_EQ(m.releaseVersion, "3");
  EXPECT_FALSE(m.app.has_value());
  // The section is an object, so it exists even though its one member is unusable; the flag then
  // keeps its default.
  ASSERT_TRUE(m.native.has_value());
  EXPECT_FALSE(m.native->restartRequired);
  ASSERT_TRUE(m.addressables.has_value());
  // A lone string is not taken as a list of one.
  EXPECT_THAT(m.addressables->startupLabels, IsEmpty());
  // Inside a real array the reader is strict: a nested array throws instead of being skipped.
  EXPECT_THROW(Manifest(R"({"addressables": {"startupLabels": [["a"]]}})"),
               host::InvalidDataException);
}

}  // namespace
}  // namespace corvane::update::release
