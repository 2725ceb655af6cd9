/*
 * Runs the manifest client and the release runtime against a loopback HTTP server, with frames
 * driven by hand until a task completes. The first tests call the client directly and check its
 * result records; the later ones plant a bootstrap resource, go through the runtime and compare
 * snapshots, log lines and request counts. The last one follows the asset route hook through
 * installation, replacement and removal. The runtime's state and the asset hook outlive a test, so
 * the fixture resets both on either side of each one.
 */
#include "update/release/startup_release_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "host/assets/assets.h"
#include "host/assets/resource_location.h"
#include "host/engine/application.h"
#include "host/engine/resources.h"
#include "host/log/log.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "update/release/startup_release_config_adapter.h"
#include "update/release/startup_release_manifest_client.h"

namespace corvane::update::release {
namespace {

using corvane::testing::HttpFault;
using corvane::testing::HttpReply;
using corvane::testing::HttpServer;
using corvane::testing::LogCapture;
using corvane::testing::RunFramesUntil;
using host::tasks::Task;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The label with spaces and the app's md5 are there on purpose: the client hands labels on as
// written, and the snapshot trims them.
constexpr const char* kManifest = R"({
  "releaseVersion": "3.2.0",
  "minimumAppVersion": "3.0.0",
  "app": {"url": "https://store.test/app", "md5": "ignored"},
  "native": {"url": "https://cdn.test/SoLib.zip", "md5": "d41d8cd98f00b204e9800998ecf8427e",
             "restartRequired": false},
  "addressables": {"remoteBaseUrl": "https://cdn.test/res/", "startupLabels": [" boot ", "ui"]}
})";

// Drives frames until the task is done and returns its result. The check is an EXPECT because
// ASSERT needs a function that returns void, so Result() is still read after a failed wait.
template <typename T>
T Await(const Task<T>& task) {
  EXPECT_TRUE(RunFramesUntil([&] { return task.IsCompleted(); }));
  return task.Result();
}

class ReleaseRuntimeTest : public corvane::testing::EngineTest {
 protected:
  // The version 2.5.0 set here is what snapshots report as the local version, and it is also the
  // release version when no bootstrap resource exists. It differs from the bootstrap's 3.1.0 and
  // the manifest's 3.2.0, so an expected version tells which source a snapshot came from.
  void SetUp() override {
    EngineTest::SetUp();
    StartupReleaseRuntime::ResetForTest();
    host::assets::Assets::ResetForTest();
    host::engine::Application::SetVersion("2.5.0");
    server_.Serve("/manifest.json", kManifest, "application/json");
  }
  void TearDown() override {
    StartupReleaseRuntime::ResetForTest();
    host::assets::Assets::ResetForTest();
    EngineTest::TearDown();
  }

  // Call this before anything that builds the snapshot: the runtime keeps the first one and would
  // not read a later resource. The URL is pasted into the JSON without escaping, so it must hold
  // no quotes or backslashes.
  void Bootstrap(std::string_view manifest_url) {
    host::engine::Resources::SetForTest(
        std::string(StartupReleaseConfigAdapter::BootstrapResourcePath),
        R"({"releaseVersion": "3.1.0", "manifestUrl": ")" + std::string(manifest_url) + R"("})");
  }

  static StartupReleaseManifestLoadResult Load(std::string url) {
    return Await(StartupReleaseManifestClient::LoadAsync(std::move(url)));
  }

  // Sends an id through whatever hook is installed at the moment; with none the id comes back
  // unchanged. The other three location fields are fillers.
  static std::string Rewrite(std::string id) {
    return host::assets::Assets::GetResourceManager().TransformInternalId(
        std::make_shared<host::assets::ResourceLocation>(std::move(id), "p", "k", "t"));
  }

  HttpServer server_;
};

TEST_F(ReleaseRuntimeTest, ManifestLoadsOverLoopback) {
  // The blanks around the URL check that the client trims it before the request.
  const StartupReleaseManifestLoadResult result = Load("  " + server_.Url("/manifest.json") + " ");
  ASSERT_TRUE(result.Success) << result.Error;
  EXPECT_EQ(result.Error, "");
  ASSERT_NE(result.Manifest, nullptr);
  EXPECT_EQ(result.Manifest->releaseVersion, "3.2.0");
  EXPECT_EQ(result.Manifest->minimumAppVersion, "3.0.0");
  ASSERT_TRUE(result.Manifest->native.has_value());
  EXPECT_EQ(result.Manifest->native->url, "https://cdn.test/SoLib.zip");
  ASSERT_TRUE(result.Manifest->addressables.has_value());
  EXPECT_THAT(result.Manifest->addressables->startupLabels, ElementsAre(" boot ", "ui"));
  EXPECT_EQ(server_.RequestCount("/manifest.json"), 1u);
}

// Each case must end as a result with an error text and no manifest, not as an exception out of
// the task. The cases cover the URL itself, the body's content and the transport.
TEST_F(ReleaseRuntimeTest, ManifestFailuresAreResultsWithTheirText) {
  server_.Serve("/blank", " \n ", "application/json");
  server_.Serve("/broken", R"({"releaseVersion": )", "application/json");
  server_.Serve("/null", "null", "application/json");
  server_.Serve("/array", "[]", "application/json");
  server_.Serve("/no-version", R"({"releaseVersion": "  ", "native": {}})", "application/json");
  server_.Serve("/missing-version", R"({"native": {}})", "application/json");
  // One byte over the limit, so the size alone must refuse it; were the limit not applied, the
  // body would fail as blank instead.
  server_.Serve("/huge", std::string(StartupReleaseManifestClient::MaxManifestBytes + 1, ' '));
  // The body is a valid manifest, so only the status can make this load fail.
  server_.Route("/error", [](const corvane::testing::HttpRequestRecord&) {
    return HttpReply{.status = 500, .body = kManifest};
  });
  server_.Serve("/cut", kManifest);
  server_.SetFault("/cut", HttpFault{.cut_after = 5});
  // A matcher rather than a string, since some texts are fixed by the client while others come
  // from the parser or the transport and are checked only in part. Note that a JSON null passes
  // the object check and fails on the missing version, whereas an array is refused for its type.
  struct Case {
    std::string url;
    ::testing::Matcher<std::string> error;
  } cases[] = {
      {"", "manifest url is empty"},
      {" \t ", "manifest url is empty"},
      {server_.Url("/blank"), "manifest content is empty"},
      {server_.Url("/broken"), StartsWith("JSON parse error at byte")},
      {server_.Url("/null"), "manifest releaseVersion is empty"},
      {server_.Url("/array"), "JSON must represent an object type."},
      {server_.Url("/no-version"), "manifest releaseVersion is empty"},
      {server_.Url("/missing-version"), "manifest releaseVersion is empty"},
      {server_.Url("/huge"), ::testing::Not("")},
      {server_.Url("/error"), HasSubstr("500")},
      {server_.Url("/cut"), ::testing::Not("")},
      {server_.Url("/absent"), HasSubstr("404")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const StartupReleaseManifestLoadResult result = Load(c.url);
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.Manifest, nullptr);
    EXPECT_THAT(result.Error, c.error);
  }
}

TEST_F(ReleaseRuntimeTest, ManifestIsTakenOnlyOverTls) {
  // Plain HTTP to a host that is not loopback, and other schemes, are refused unsent.
  for (const char* url : {"http://cdn.example.test/manifest.json", "ftp://127.0.0.1/m.json",
                          "file:///etc/manifest.json", "manifest.json"}) {
    SCOPED_TRACE(url);
    const StartupReleaseManifestLoadResult result = Load(url);
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.Error,
              "manifest url must use HTTPS; plain HTTP is allowed only to a loopback host");
  }
  EXPECT_EQ(StartupReleaseManifestClient::RequestTimeoutSeconds, 10);
}

TEST_F(ReleaseRuntimeTest, RemoteManifestReplacesTheBootstrapSnapshotOnce) {
  LogCapture log;
  Bootstrap(server_.Url("/manifest.json"));
  const SnapshotPtr bootstrap = StartupReleaseRuntime::EnsureInitialized();
  EXPECT_EQ(bootstrap->ReleaseVersion().Raw(), "3.1.0");
  // The same pointer, not just an equal snapshot: the second access must not build another one.
  EXPECT_EQ(StartupReleaseRuntime::GetSnapshot(), bootstrap);

  const SnapshotPtr remote = Await(StartupReleaseRuntime::EnsureRemoteInitializedAsync());
  EXPECT_EQ(remote->ReleaseVersion().Raw(), "3.2.0");
  EXPECT_EQ(remote->LocalVersion(), "2.5.0");
  // The app update takes its version from the manifest's minimumAppVersion, 3.0.0, and not from
  // its releaseVersion, 3.2.0.
  EXPECT_EQ(remote->AppUpdate().ReleaseVersion().Raw(), "3.0.0");
  EXPECT_EQ(remote->AppUpdate().UpdateUrl(), "https://store.test/app");
  EXPECT_EQ(remote->NativeLibrary().Md5(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_FALSE(remote->NativeLibrary().RestartRequired());
  EXPECT_THAT(remote->StartupResources().Labels(), ElementsAre("boot", "ui"));
  // The manifest has no URL field of its own, so this value is carried over from the bootstrap
  // snapshot.
  EXPECT_EQ(remote->ManifestUrl(), server_.Url("/manifest.json"));
  EXPECT_EQ(StartupReleaseRuntime::GetSnapshot(), remote);
  EXPECT_THAT(log.Texts(host::log::Level::Info),
              ElementsAre("[StartupRelease] remote manifest loaded. releaseVersion=3.2.0"));

  // No frames are run here: the attempt is already marked, so the coroutine finishes without
  // suspending.
  const Task<SnapshotPtr> again = StartupReleaseRuntime::EnsureRemoteInitializedAsync();
  ASSERT_TRUE(again.IsCompleted());
  EXPECT_EQ(again.Result(), remote);
  EXPECT_EQ(server_.RequestCount("/manifest.json"), 1u);
}

TEST_F(ReleaseRuntimeTest, FailedRemoteLoadWarnsKeepsTheBootstrapAndIsNotRepeated) {
  LogCapture log;
  server_.SetFault("/manifest.json", HttpFault{.status = 503});
  Bootstrap(server_.Url("/manifest.json"));
  const SnapshotPtr bootstrap = StartupReleaseRuntime::EnsureInitialized();
  // Loading directly first yields the exact error text of this fault, which the runtime's warning
  // must then repeat. It also adds one request to the final count.
  const StartupReleaseManifestLoadResult direct = Load(server_.Url("/manifest.json"));
  ASSERT_FALSE(direct.Success);

  EXPECT_EQ(Await(StartupReleaseRuntime::EnsureRemoteInitializedAsync()), bootstrap);
  EXPECT_THAT(log.Texts(host::log::Level::Warning),
              ElementsAre("[StartupRelease] load remote manifest failed. url=" +
                          server_.Url("/manifest.json") + ", error=" + direct.Error));
  // From here the server would answer properly, so getting the bootstrap again shows that the
  // attempt is not repeated, rather than that it failed twice.
  server_.ClearFaults();
  const Task<SnapshotPtr> again = StartupReleaseRuntime::EnsureRemoteInitializedAsync();
  ASSERT_TRUE(again.IsCompleted());
  EXPECT_EQ(again.Result(), bootstrap);
  EXPECT_EQ(server_.RequestCount("/manifest.json"), 2u);  // the direct load and the first call
}

TEST_F(ReleaseRuntimeTest, PlainHttpManifestIsRefusedWithTheWarning) {
  LogCapture log;
  Bootstrap("http://cdn.example.test/manifest.json");
  const SnapshotPtr bootstrap = StartupReleaseRuntime::EnsureInitialized();
  EXPECT_EQ(Await(StartupReleaseRuntime::EnsureRemoteInitializedAsync()), bootstrap);
  EXPECT_THAT(log.Texts(host::log::Level::Warning),
              ElementsAre("[StartupRelease] load remote manifest failed. "
                          "url=http://cdn.example.test/manifest.json, error=manifest url must use "
                          "HTTPS; plain HTTP is allowed only to a loopback host"));
}

TEST_F(ReleaseRuntimeTest, SecondCallWhileLoadingGetsTheBootstrapAtOnce) {
  // The delay keeps the first load suspended long enough for the second call to arrive in between.
  server_.SetFault("/manifest.json", HttpFault{.delay = std::chrono::milliseconds(200)});
  Bootstrap(server_.Url("/manifest.json"));
  const Task<SnapshotPtr> first = StartupReleaseRuntime::EnsureRemoteInitializedAsync();
  ASSERT_FALSE(first.IsCompleted());
  const Task<SnapshotPtr> second = StartupReleaseRuntime::EnsureRemoteInitializedAsync();
  ASSERT_TRUE(second.IsCompleted());
  // The second caller gets the snapshot of that moment, 3.1.0, and its finished task does not
  // change when the first load brings 3.2.0.
  EXPECT_EQ(second.Result()->ReleaseVersion().Raw(), "3.1.0");
  EXPECT_EQ(Await(first)->ReleaseVersion().Raw(), "3.2.0");
  EXPECT_EQ(server_.RequestCount("/manifest.json"), 1u);
}

// Without the manifestUrl field the runtime returns before its first wait, so the task is complete
// at once.
TEST_F(ReleaseRuntimeTest, NoManifestUrlKeepsTheBootstrapWithoutRequest) {
  host::engine::Resources::SetForTest(
      std::string(StartupReleaseConfigAdapter::BootstrapResourcePath),
      R"({"releaseVersion": "3.1.0"})");
  const Task<SnapshotPtr> task = StartupReleaseRuntime::EnsureRemoteInitializedAsync();
  ASSERT_TRUE(task.IsCompleted());
  EXPECT_EQ(task.Result()->ReleaseVersion().Raw(), "3.1.0");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ReleaseRuntimeTest, ResetDuringALoadLeavesTheNewStateAlone) {
  server_.SetFault("/manifest.json", HttpFault{.delay = std::chrono::milliseconds(100)});
  Bootstrap(server_.Url("/manifest.json"));
  const Task<SnapshotPtr> first = StartupReleaseRuntime::EnsureRemoteInitializedAsync();
  ASSERT_FALSE(first.IsCompleted());
  StartupReleaseRuntime::ResetForTest();
  // Dropping the resource as well makes the rebuilt snapshot show 2.5.0. If it stayed, the new
  // state would read 3.1.0 again and could not be told from the old one.
  host::engine::Resources::ResetForTest();
  EXPECT_EQ(Await(first)->ReleaseVersion().Raw(), "2.5.0");  // the fallback, built anew
  EXPECT_EQ(StartupReleaseRuntime::GetSnapshot()->ReleaseVersion().Raw(), "2.5.0");
  EXPECT_FALSE(StartupReleaseRuntime::IsRouteApplied());
}

TEST_F(ReleaseRuntimeTest, RouteHookIsInstalledReplacedAndRemoved) {
  // A foreign hook is in place first, to show that applying the route replaces it instead of
  // chaining to it.
  host::assets::Assets::SetInternalIdTransformFunc(
      [](const host::assets::LocationPtr&) { return std::string("earlier hook"); });
  Bootstrap(server_.Url("/manifest.json"));
  EXPECT_FALSE(StartupReleaseRuntime::IsRouteApplied());
  const SnapshotPtr bootstrap = StartupReleaseRuntime::ApplyAssetsRoute();
  EXPECT_EQ(bootstrap, StartupReleaseRuntime::GetSnapshot());
  EXPECT_TRUE(StartupReleaseRuntime::IsRouteApplied());
  // The bootstrap names no remote base URL, so the placeholder stays and only the version segment
  // is filled in.
  EXPECT_EQ(Rewrite("{RemoteBaseUrl}/Android/version/catalog.json"),
            "{RemoteBaseUrl}/Android/3.1.0/catalog.json");
  // Calls the hook itself with a null location, which it must answer with an empty string instead
  // of reading an id from it.
  EXPECT_EQ(host::assets::Assets::GetResourceManager().GetInternalIdTransformFunc()(nullptr), "");

  // A new snapshot clears the flag; the hook keeps the snapshot it was installed with.
  Await(StartupReleaseRuntime::EnsureRemoteInitializedAsync());
  EXPECT_FALSE(StartupReleaseRuntime::IsRouteApplied());
  EXPECT_EQ(Rewrite("{RemoteBaseUrl}/Android/version/catalog.json"),
            "{RemoteBaseUrl}/Android/3.1.0/catalog.json");

  StartupReleaseRuntime::ApplyAssetsRoute();
  EXPECT_TRUE(StartupReleaseRuntime::IsRouteApplied());
  // Now both parts are filled in. The base URL ends with a slash and the id continues with one,
  // yet the result has a single slash between them.
  EXPECT_EQ(Rewrite("{RemoteBaseUrl}/Android/version/catalog.json"),
            "https://cdn.test/res/Android/3.2.0/catalog.json");
  // Without the braces the name is ordinary text, so the id passes through untouched.
  EXPECT_EQ(Rewrite("RemoteBaseUrl/Android/a.bundle"), "RemoteBaseUrl/Android/a.bundle");

  StartupReleaseRuntime::ResetForTest();
  EXPECT_FALSE(StartupReleaseRuntime::IsRouteApplied());
  EXPECT_FALSE(host::assets::Assets::GetResourceManager().GetInternalIdTransformFunc());
  EXPECT_EQ(Rewrite("{RemoteBaseUrl}/version"), "{RemoteBaseUrl}/version");
}

}  // namespace
}  // namespace corvane::update::release
