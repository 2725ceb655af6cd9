/*
 * Tests the update context built by its two factories, the records it carries and the rewriting of
 * asset ids. The table tests build contexts from explicit texts and compare every field with a
 * literal expectation. The tests over the startup shell first drive a start up to its target
 * catalog decision through Decide, because FromCurrentConfig reads what that decision left in the
 * shell. They then save a resource version and check the context, the stored file and, where a
 * save succeeds from the shell's own values, the shell's active version.
 */
#include "update/update_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "host/engine/application.h"
#include "host/engine/game_object.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_catalog_test_support.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_shell_config_runtime.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"

namespace corvane::update {
namespace {

using startup::StartupShellConfigRuntime;
using CatalogResult = startup::StartupAssetsCatalogPreparationResult;

// A flat copy of what a context exposes, so that one braced list can state a whole expectation.
// The lists are positional: most neighbours are strings, so a changed member order still compiles
// and has to be carried into Fields and every expected row.
struct ContextFields {
  std::string route_version, route_base;
  std::string app_target, app_local;
  bool app_check;
  std::string native_target, native_url;
  bool native_restart;
  std::string local_app, local_res, platform;
};

// Reads the context through its public accessors, in the member order of ContextFields.
ContextFields Fields(const UpdateContext& c) {
  return {c.AssetsRoute().ResourceVersion(),
          c.AssetsRoute().RemoteBaseUrl(),
          c.AppUpdate().TargetVersion(),
          c.AppUpdate().LocalVersion(),
          c.AppUpdate().UpdateCheckEnabled(),
          c.NativeUpdate().TargetVersion(),
          c.NativeUpdate().Url(),
          c.NativeUpdate().RestartRequired(),
          c.LocalAppVersion(),
          c.LocalResVersion(),
          c.PlatformSegment()};
}

// Uses EXPECT rather than ASSERT, so one run reports every field that differs. Fields whose
// expectation is the same for every caller are checked on the context itself below.
void ExpectFields(const UpdateContext& context, const ContextFields& e) {
  const ContextFields a = Fields(context);
  EXPECT_EQ(a.route_version, e.route_version);
  EXPECT_EQ(a.route_base, e.route_base);
  EXPECT_EQ(a.app_target, e.app_target);
  EXPECT_EQ(a.app_local, e.app_local);
  EXPECT_EQ(a.app_check, e.app_check);
  EXPECT_EQ(a.native_target, e.native_target);
  EXPECT_EQ(a.native_url, e.native_url);
  EXPECT_EQ(a.native_restart, e.native_restart);
  EXPECT_EQ(a.local_app, e.local_app);
  EXPECT_EQ(a.local_res, e.local_res);
  EXPECT_EQ(a.platform, e.platform);
  // The shell and these factories never offer an app URL or a package checksum.
  EXPECT_EQ(context.AppUpdate().UpdateUrl(), "");
  EXPECT_EQ(context.NativeUpdate().Md5(), "");
}

// An engine fixture, because the factory takes a blank local app version from the engine's
// application.
class FromRuntimeValuesTest : public corvane::testing::EngineTest {};

TEST_F(FromRuntimeValuesTest, Table) {
  // No input in the table contains this version, so "3.4.5" in a result can only have come from
  // the engine.
  host::engine::Application::SetVersion("3.4.5");
  const struct {
    const char* name;
    std::string local_app, local_res, remote_app, remote_res, cdn_root, platform;
    // The app check is expected on exactly where the remote app version is not blank. The restart
    // flag is true in every row, even where the native URL is empty, so that flag alone does not
    // mean a package is offered. A root of slashes only leaves both base URLs empty. In the "ios"
    // row the last part of "1.2.2147483648" is one above the largest signed 32-bit integer, so the
    // local resource version becomes the app version "3.4.5".
    ContextFields expected;
  } cases[] = {
      {"android",
       " 1.2.0 ",
       "01.002.3",
       "2.0.0",
       " 2.1.0 ",
       " https://cdn.example/root// ",
       " android ",
       {"2.1.0", "https://cdn.example/root/android/", "2.0.0", "1.2.0", true, "2.1.0",
        "https://cdn.example/root/android/", true, "1.2.0", "1.2.3", "android"}},
      {"platform case kept, native offered",
       "1.2.0",
       "1.2.3",
       "",
       "2.1.0",
       "https://cdn.example",
       "Android",
       {"2.1.0", "https://cdn.example/Android/", "", "1.2.0", false, "2.1.0",
        "https://cdn.example/Android/", true, "1.2.0", "1.2.3", "Android"}},
      {"root of slashes only",
       "1.2.0",
       "1.2.3",
       "2.0.0",
       "2.1.0",
       " /// ",
       "android",
       {"2.1.0", "", "2.0.0", "1.2.0", true, "2.1.0", "", true, "1.2.0", "1.2.3", "android"}},
      {"blank platform is pc, no native package",
       "1.2.0",
       "1.2.3",
       " ",
       "2.1.0",
       "https://cdn.example/",
       "  ",
       {"2.1.0", "https://cdn.example/pc/", "", "1.2.0", false, "2.1.0", "", true, "1.2.0", "1.2.3",
        "pc"}},
      {"blank app version is the engine's, unparsable resource version falls back to it",
       "",
       "1.2.2147483648",
       "2.0.0",
       "",
       "",
       "ios",
       {"", "", "2.0.0", "3.4.5", true, "", "", true, "3.4.5", "3.4.5", "ios"}},
      {"neither version parses",
       "dev",
       "local",
       "2.0.0",
       "2.1.0",
       "",
       "android",
       {"2.1.0", "", "2.0.0", "dev", true, "2.1.0", "", true, "dev", "0.0.0", "android"}},
      {"suffix of the resource version dropped",
       "1.0.0",
       "1.2.3.4-rc1",
       "2.0.0",
       "2.1.0",
       "",
       "android",
       {"2.1.0", "", "2.0.0", "1.0.0", true, "2.1.0", "", true, "1.0.0", "1.2.3.4", "android"}},
  };
  for (const auto& c : cases) {
    // Puts the row's name into each failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    const UpdateContextPtr context = UpdateContext::FromRuntimeValues(
        c.local_app, c.local_res, c.remote_app, c.remote_res, c.cdn_root, c.platform);
    ExpectFields(*context, c.expected);
  }
}

TEST_F(FromRuntimeValuesTest, VersionAccessorsFollowTheirTexts) {
  const UpdateContextPtr checked =
      UpdateContext::FromRuntimeValues("1.0.0", "1.2.3", "2.0.0.7", "1.2.3.0", "", "android");
  std::optional<UpdateVersion> version;
  // ASSERT, because the next line dereferences the optional, which must not be done while it is
  // empty.
  ASSERT_TRUE(checked->AppUpdate().TryGetTargetVersion(version));
  EXPECT_EQ(version->ToString(), "2.0.0.7");
  ASSERT_TRUE(checked->AppUpdate().TryGetLocalVersion(version));
  EXPECT_EQ(version->ToString(), "1.0.0");
  ASSERT_TRUE(checked->NativeUpdate().TryGetComparableVersion(version));
  EXPECT_EQ(version->ToString(), "1.2.3.0");
  std::optional<UpdateVersion> remote, local;
  ASSERT_TRUE(checked->TryGetRemoteResVersion(remote));
  ASSERT_TRUE(checked->TryGetLocalResVersion(local));
  EXPECT_EQ(UpdateVersionUtility::Compare(local, remote), 0);

  // A blank remote app version turns the app check off, and with it the target version.
  const UpdateContextPtr unchecked =
      UpdateContext::FromRuntimeValues("1.0.0", "1.2.3", " ", "beta", "", "android");
  EXPECT_FALSE(unchecked->AppUpdate().TryGetTargetVersion(version));
  EXPECT_FALSE(version.has_value());
  // "beta" is kept as the route's text but does not parse, so the remote side has no version to
  // compare.
  EXPECT_FALSE(unchecked->TryGetRemoteResVersion(version));
  EXPECT_FALSE(version.has_value());
}

TEST(UpdateRecordsTest, InfoRecordsTrimTheirTexts) {
  const UpdateAppInfo app(" 2.0.0 ", "\t1.0.0", "  ", true);
  EXPECT_EQ(app.TargetVersion(), "2.0.0");
  EXPECT_EQ(app.LocalVersion(), "1.0.0");
  EXPECT_EQ(app.UpdateUrl(), "");
  const UpdateNativeInfo native(" 2.0.0 ", " ", " ABC ", false);
  EXPECT_EQ(native.Url(), "");
  EXPECT_FALSE(native.HasUpdate());
  EXPECT_EQ(native.Md5(), "ABC");
  EXPECT_TRUE(UpdateNativeInfo("1.0.0", " https://x/ ", "", true).HasUpdate());
  const UpdateAssetsRoute route(" 2.0.0 ", "  ");
  EXPECT_EQ(route.ResourceVersion(), "2.0.0");
  EXPECT_EQ(route.RemoteBaseUrl(), "");
  // A default context reports empty texts and false flags, with no fallback such as "0.0.0"
  // applied.
  const UpdateContext unset;
  EXPECT_EQ(unset.LocalResVersion(), "");
  EXPECT_FALSE(unset.AppUpdate().UpdateCheckEnabled());
  EXPECT_FALSE(unset.NativeUpdate().RestartRequired());
}

TEST(UpdateAssetsRouteTest, TransformInternalIdTable) {
  const struct {
    std::string version, base, id, expected;
  } cases[] = {
      {"2.0.0", "", "", ""},
      {"2.0.0", "", "res/version/a_version.bundle", "res/2.0.0/a_2.0.0.bundle"},
      {"", "", "res/version/a.bundle", "res/version/a.bundle"},
      {"2.0.0", "", "{RemoteBaseUrl}/a.bundle", "{RemoteBaseUrl}/a.bundle"},
      {"", "root/", "RemoteBaseUrl\\a\\b.bundle", "root/a/b.bundle"},
      {"", "root/", "RemoteBaseUrl/a\\b.bundle", "root/a/b.bundle"},
      {"2.0.0", "https://cdn/x///", "{RemoteBaseUrl}/version/{RemoteBaseUrl}",
       "https://cdn/x/2.0.0/https://cdn/x"},
      // The token wins over the leading form, and leaves back slashes alone.
      {"", "root", "RemoteBaseUrl\\{RemoteBaseUrl}\\a", "RemoteBaseUrl\\root\\a"},
      {"", "root", "RemoteBaseUrlX/a", "RemoteBaseUrlX/a"},
      {"", "root", "RemoteBaseUrl", "RemoteBaseUrl"},
      {"", "root", "remotebaseurl/a", "remotebaseurl/a"},
      {"", "root", "Version/a", "Version/a"},
      {"", "root", "x/RemoteBaseUrl/a", "x/RemoteBaseUrl/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(UpdateAssetsRoute(c.version, c.base).TransformInternalId(c.id), c.expected);
  }
}

// The factory over the startup shell, in the two states a start leaves it in.
class FromCurrentConfigTest : public startup::testing::CatalogTestBase {
 protected:
  // The base fixture is set up first; the trace begins before Decide records its checkpoints.
  void SetUp() override {
    CatalogTestBase::SetUp();
    startup::ResourceSecurityFlowTrace::Begin("test");
  }
  // A start up to its target catalog decision, which the provider answers with `target`; with
  // `bound` false the loading view fails and the decision keeps the packaged catalog.
  void Decide(bool bound, const CatalogResult& target) {
    // The steps follow the order of a start: remote configuration, packaged catalog, loading view,
    // target decision.
    AcceptRemoteConfig();
    startup::ResourceSecurityFlowTrace::Checkpoint(
        startup::ResourceSecurityFlowCheckpoint::BaselineCatalogReady, "test");
    startup::ResourceSecurityFlowTrace::MarkLoadingViewStage(false);
    // Both provider answers are in place before the decision is requested below, so it has no
    // later answer to wait for.
    provider_->baseline.SetResult(CatalogResult::Succeeded(true, "1.0.0", false, "baseline"));
    provider_->current.SetResult(target);
    if (bound) {
      ASSERT_TRUE(startup::StartupLoadingService::BindLoadingView(
          host::engine::GameObject::Create("view")));
      startup::ResourceSecurityFlowTrace::Checkpoint(
          startup::ResourceSecurityFlowCheckpoint::LoadingViewBound, "test");
    } else {
      startup::StartupLoadingService::MarkLoadingViewFailed("no view");
    }
    // The decision is asynchronous, so the test runs the engine until it completes and only then
    // reads its result.
    auto decision = StartupShellConfigRuntime::EnsureCurrentAssetsCatalogReadyAsync();
    ASSERT_TRUE(corvane::testing::RunUntil([&] { return decision.IsCompleted(); }, 10));
    // The target counts as activated only if the provider activated it and the view was bound.
    // With `bound` false the expected value is false whatever `target` says.
    ASSERT_EQ(decision.Result().TargetActivated(), target.TargetActivated() && bound);
  }
  // The file that holds the saved resource version. The tests take its absence as proof that a
  // refused save wrote nothing.
  std::filesystem::path Store() const { return host::fs::PersistentDataPath() / "ResVersion"; }
};

// Decide is not called here, so the shell has accepted no remote configuration when the factory
// asks for it.
TEST_F(FromCurrentConfigTest, RaisesWithoutRemoteConfiguration) {
  EXPECT_THROW(UpdateContext::FromCurrentConfig(), host::InvalidOperationException);
}

// The start stayed on the packaged catalog, so the provider's "2.0.0" must not show up anywhere in
// the context.
TEST_F(FromCurrentConfigTest, PackagedBaselineOffersNothingAndCannotBeSaved) {
  Decide(false, CatalogResult::Succeeded(false, "2.0.0", true, "unused"));
  // Read from the shell rather than written as a literal, so the expectation follows whatever app
  // version the fixture installs.
  const std::string app = StartupShellConfigRuntime::AppVersion();

  const UpdateContextPtr context = UpdateContext::FromCurrentConfig();
  // Remote and local sides are equal ("1.0.0" for resources, `app` for the app), the URLs are
  // empty and the app check is off, so nothing is left to update.
  ExpectFields(*context,
               {"1.0.0", "", app, app, false, "1.0.0", "", false, app, "1.0.0", "android"});
  // Even the baseline's own version is refused, because no target was activated. The two checks
  // below show that neither the context nor the file changed.
  EXPECT_THROW(context->SaveLocalResVersion("1.0.0"), host::InvalidOperationException);
  EXPECT_EQ(context->LocalResVersion(), "1.0.0");
  EXPECT_FALSE(std::filesystem::exists(Store()));
}

// After activation the route and the native package carry "2.0.0", while the local resource
// version stays "1.0.0" until it is saved.
TEST_F(FromCurrentConfigTest, ActivatedTargetIsOfferedAndOnlyItCanBeSaved) {
  Decide(true, CatalogResult::Succeeded(false, "2.0.0", true, "activated"));
  const std::string app = StartupShellConfigRuntime::AppVersion();
  const std::string base = "https://cdn.example/res/android/";

  const UpdateContextPtr context = UpdateContext::FromCurrentConfig();
  ExpectFields(*context,
               {"2.0.0", base, app, app, true, "2.0.0", base, true, app, "1.0.0", "android"});

  // Refused: the context keeps what the shell keeps.
  EXPECT_THROW(context->SaveLocalResVersion("2.1.0"), host::InvalidOperationException);
  EXPECT_EQ(context->LocalResVersion(), "1.0.0");
  EXPECT_FALSE(std::filesystem::exists(Store()));

  // The suffix is dropped before the shell sees the version.
  context->SaveLocalResVersion("2.0.0-hotfix");
  EXPECT_EQ(context->LocalResVersion(), "2.0.0");
  EXPECT_EQ(host::fs::ReadAllText(Store()), "2.0.0");
  // The context, the file and the shell now agree on the saved version.
  EXPECT_EQ(StartupShellConfigRuntime::LocalResVersion(), "2.0.0");
}

// "latest" does not parse, so the context's own LocalResVersion is committed in its place.
TEST_F(FromCurrentConfigTest, UnparsableVersionToSaveFallsBackToTheContextsOwn) {
  Decide(true, CatalogResult::Succeeded(false, "2.0.0", true, "activated"));
  // Built from explicit values so that the fallback is "2.0.0", the version the shell activated
  // and therefore accepts. A context from FromCurrentConfig would still hold "1.0.0" here, and the
  // shell would refuse it.
  const UpdateContextPtr context =
      UpdateContext::FromRuntimeValues("1.0.0", "2.0.0", "", "2.0.0", "", "android");
  context->SaveLocalResVersion("latest");
  EXPECT_EQ(context->LocalResVersion(), "2.0.0");
  EXPECT_EQ(host::fs::ReadAllText(Store()), "2.0.0");
}

}  // namespace
}  // namespace corvane::update
