/*
 * Drives the Android native-library update from offer to swapped folder, against a local HTTP
 * server and a temporary data folder. The fixture builds zip packages and update contexts from
 * plain values; RunFlow() registers the plug-in, runs the coordinator frame by frame and returns
 * what its notifier recorded. The bridge, the mobile-upgrade library and the shell configuration
 * keep process-wide state, so the fixture resets them before and after each test. The last two
 * tests call the provider, executor, bridge and app check directly and download nothing.
 */
#include "update/android_apk/android_apk_update_plugin.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "host/android/bootstrap_library.h"
#include "host/android/device_classes.h"
#include "host/crypto/crypto.h"
#include "host/engine/application.h"
#include "host/engine/resources.h"
#include "host/zip/zip.h"
#include "startup/startup_assets_catalog_preparation_result.h"
#include "startup/startup_shell_config_runtime.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "update/mobile_upgrade/mobile_upgrade_test_fixture.h"
#include "update/update_coordinator.h"
#include "update/update_plugin_scanner.h"

namespace corvane::startup {
// Puts the shell in the state that permits saving a resource version: a target marked as prepared,
// with a successful result for `version`. Tests that expect the update to succeed need it.
struct StartupShellConfigRuntimeTestPeer {
  static void ActivateTarget(std::string version) {
    StartupShellConfigRuntime::GetState().target_prepared = true;
    StartupShellConfigRuntime::GetState().target_preparation_result =
        StartupAssetsCatalogPreparationResult::Succeeded(false, std::move(version), true, "");
  }
};
}  // namespace corvane::startup

namespace corvane::update {
// A context as the remote configuration would give it with a native-library MD5.
struct UpdateContextTestPeer {
  // The defaults describe a pending update, local resources 1.2.0 against remote 1.3.0. The URL
  // and MD5 start blank, so a test that fills in those two has a complete offer.
  struct Values {
    std::string local_app = "1.0.0", local_res = "1.2.0", remote_res = "1.3.0";
    std::string native_target = "1.3.0", native_url, native_md5;
    bool restart = true;
  };
  // Fills the context's fields directly. `native_url` goes into both the assets route and the
  // native info, so the two cannot disagree.
  static UpdateContextPtr Make(const Values& v) {
    auto context = std::make_shared<UpdateContext>();
    context->assets_route_ = UpdateAssetsRoute(v.remote_res, v.native_url);
    context->app_update_ = UpdateAppInfo("", v.local_app, "", false);
    context->native_update_ =
        UpdateNativeInfo(v.native_target, v.native_url, v.native_md5, v.restart);
    context->local_app_version_ = v.local_app;
    context->local_res_version_ = v.local_res;
    context->platform_segment_ = "android";
    return context;
  }
};
}  // namespace corvane::update

namespace corvane::update::android_apk {
namespace {

namespace fs = std::filesystem;
namespace mu = mobile_upgrade;
using corvane::testing::HttpFault;
using corvane::testing::HttpServer;
using corvane::testing::LogCapture;
using Values = UpdateContextTestPeer::Values;
using ::testing::HasSubstr;

// Pads each byte to two lower-case digits: 0x0a gives "0a", not "a". An MD5 digest of 16 bytes
// therefore becomes 32 characters.
std::string Md5Hex(std::string_view bytes) {
  const auto digest = host::crypto::Md5(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  std::string hex;
  for (auto b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

// Keeps results in order of arrival, so a test can check both how many were delivered and what
// each said.
class RecordingNotifier final : public IUpdateNotifier {
 public:
  void Notify(const UpdateResultPtr& result) override { results.push_back(result); }
  std::vector<UpdateResultPtr> results;
};

class AndroidApkTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Clears what an earlier test may have left in the process before this test's folders are put
    // in place.
    Reset();
    host::fs::SetPersistentDataPath(dir_ / "persistent");
    host::fs::SetPackagedDataPath(dir_ / "packaged");
    // The state of an installed 1.2 version: its number, its library folder and a game-code cache.
    // A successful update must remove the folder and the cache; a failed download or a bad package
    // must leave the old library alone.
    dir_.Write("persistent/ResVersion", "1.2.0");
    dir_.Write("persistent/SoLib_1_2/libgamecode.so", "old");
    dir_.Write("persistent/gamecode/cache", "c");
    // The shell's packaged configuration, which it reads before it saves a version.
    host::engine::Resources::SetForTest("Startup/LocalResVersion", R"({"resVersion":"1.0.0"})");
    host::engine::Resources::SetForTest(
        "data",
        R"({"gameId":7,"clientChannel":"official","remoteConfigUrl":"http://127.0.0.1/cfg"})");
  }
  // The global data paths point into `dir_`, which belongs to this fixture, so they are cleared
  // rather than left to the next test.
  void TearDown() override {
    Reset();
    host::engine::Resources::ResetForTest();
    host::fs::SetPersistentDataPath({});
    host::fs::SetPackagedDataPath({});
    EngineTest::TearDown();
  }
  // Also drops any activated target, so ActivateTarget() has to come after this call.
  static void Reset() {
    AndroidSoPackageBridge::ResetForTest();
    mu::ResetLibraryForTest();
    startup::StartupShellConfigRuntime::ResetForTest();
  }
  // Joined as plain text because the result is compared with DataDir() as a string.
  std::string Root(std::string_view name) const {
    return host::engine::Application::persistentDataPath().string() + "/" + std::string(name);
  }

  // The package: both inner archives (unless left out) and `extra` entries.
  std::string Package(bool gamecode = true, bool engine = true,
                      std::vector<std::pair<std::string, std::string>> extra = {}) {
    // Each library is zipped on its own and the two zips are then stored in an outer one, so the
    // update has to unpack at two levels. The working files lie beside `persistent`, not in it,
    // and each call overwrites them.
    host::zip::ZipWriter game, eng, outer;
    game.AddFile("libgamecode.so", "GAME");
    game.WriteTo(dir_ / "g.zip");
    eng.AddFile("libengine.so", "ENGINE");
    eng.WriteTo(dir_ / "e.zip");
    // The failure row for a missing archive expects this exact entry name in its message.
    if (gamecode) outer.AddFile("lib_arm64-v8a_libgamecode.so.zip", dir_.Read("g.zip"));
    if (engine) outer.AddFile("lib_arm64-v8a_libengine.so.zip", dir_.Read("e.zip"));
    // Names are passed on as given, which lets a test add an entry such as "../../escape.txt".
    for (const auto& [name, content] : extra) outer.AddFile(name, content);
    outer.WriteTo(dir_ / "pkg.zip");
    return dir_.Read("pkg.zip");
  }

  // One run of the update flow over the plug-in; the results its notifier saw.
  std::vector<UpdateResultPtr> RunFlow(const UpdateContextPtr& context) {
    // Registry, notifier and coordinator are new in each call, so two runs share only the
    // process-wide state and the folders on disk.
    auto registry = std::make_shared<UpdateRegistry>();
    AndroidApkUpdatePluginRegister().Register(*registry, context);
    auto notifier = std::make_shared<RecordingNotifier>();
    registry->RegisterNotifier(notifier);
    bool ended = false;
    auto coordinator = UpdateCoordinator::Create(
        registry, context, [&](bool) { ended = true; }, false);
    coordinator->Run();
    // The flow needs frames to advance, so they are run until the end callback fires or 60 seconds
    // pass. A timeout is recorded as a failure, but the results so far are still returned.
    EXPECT_TRUE(
        corvane::testing::RunFramesUntil([&] { return ended; }, std::chrono::seconds(60), 0.05));
    return notifier->results;
  }

  // `path` is a folder ending in "/"; for version 1.3.0 the file requested under it is
  // SoLib_1_3.zip. The MD5 is that of `package`, which need not be what the server really sends.
  Values Offer(std::string path, std::string_view package) {
    Values v;
    v.native_url = server_.Url(path);
    v.native_md5 = Md5Hex(package);
    return v;
  }

  corvane::testing::TempDir dir_;
  HttpServer server_;
};

// Follows one successful update that needs a restart and checks its visible effects: the result,
// the files on disk, the library path, the saved version, the device call and the log.
TEST_F(AndroidApkTest, EndToEndSwap) {
  const std::string package = Package();
  server_.Serve("/android/SoLib_1_3.zip", package);
  // Without this the version save is refused and the run ends as Failed.
  startup::StartupShellConfigRuntimeTestPeer::ActivateTarget("1.3.0");
  LogCapture log;
  auto context = UpdateContextTestPeer::Make(Offer("/android/", package));
  const auto results = RunFlow(context);
  // ASSERT rather than EXPECT, since results[0] must not be read from an empty vector.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->Code(), UpdateResultCode::Success);
  EXPECT_EQ(results[0]->Message(), "SO update finished, restart required.");
  // The task carries the folder URL; the file name appears only in the request to the server.
  EXPECT_EQ(results[0]->Task()->Url(), server_.Url("/android/"));
  // The folder name takes the major and minor numbers only: 1.3.0 gives SoLib_1_3.
  EXPECT_EQ(host::android::BootstrapLibrary::DataDir(), Root("SoLib_1_3"));
  EXPECT_EQ(dir_.Read("persistent/SoLib_1_3/libgamecode.so"), "GAME");
  EXPECT_EQ(dir_.Read("persistent/SoLib_1_3/libengine.so"), "ENGINE");
  EXPECT_FALSE(fs::exists(dir_ / "persistent/SoLib_1_2"));
  EXPECT_FALSE(fs::exists(dir_ / "persistent/gamecode"));
  EXPECT_FALSE(fs::exists(dir_ / "persistent/temp"));
  // The version has to change in two places, the file on disk and the context object that the
  // caller still holds.
  EXPECT_EQ(dir_.Read("persistent/ResVersion"), "1.3.0");
  EXPECT_EQ(context->LocalResVersion(), "1.3.0");
  const auto calls = host::android::Device::UtilityCalls();
  // Guards calls.back(). Only the last call is pinned, so earlier ones may change freely.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().method, "soLibFinish");
  EXPECT_TRUE(
      log.Contains("OnlineUpdate Android SO result: Success, SO update finished, restart "
                   "required."));
  EXPECT_TRUE(log.Contains("OnlineUpdate SO download: "));
  EXPECT_TRUE(log.Contains("OnlineUpdate package message: "));
  // At least one request, so that a repeated or partial fetch does not fail the test.
  EXPECT_GE(server_.RequestCount("/android/SoLib_1_3.zip"), 1u);
}

// Each row must end in exactly one Failed result and a log line. No row activates a target, so a
// run that got as far as saving would report the refused save; the different messages of the other
// rows show that they stopped for their own reason.
TEST_F(AndroidApkTest, FailureRowsGiveFailedResults) {
  struct Row {
    const char* name;
    // A function, because building the offer also changes the server or the shell state, which
    // must happen only when the row's turn comes.
    std::function<Values()> offer;
    std::string message_part;
  };
  const std::string good = Package();
  const Row rows[] = {
      {"corrupt package",
       [&] {
         // One byte more than the package whose MD5 is offered, so the checksum cannot match.
         server_.Serve("/a/SoLib_1_3.zip", good + "x");
         return Offer("/a/", good);
       },
       "SoLib_1_3.zip的md5不一致，资源下载失败!!!"},
      {"zip slip",
       [&] {
         // The MD5 offered is right for this package, so the checksum does not stop it and
         // unpacking has to.
         const std::string slip = Package(true, true, {{"../../escape.txt", "evil"}});
         server_.Serve("/b/SoLib_1_3.zip", slip);
         return Offer("/b/", slip);
       },
       "提取资源格式错误请重启游戏！"},
      {"no game-code archive",
       [&] {
         const std::string missing = Package(false, true);
         server_.Serve("/c/SoLib_1_3.zip", missing);
         return Offer("/c/", missing);
       },
       "has no lib_arm64-v8a_libgamecode.so.zip"},
      {"not found",
       [&] {
         server_.Route("/d/SoLib_1_3.zip", [](const auto&) {
           return corvane::testing::HttpReply{404, "no"};
         });
         return Offer("/d/", good);
       },
       "资源SoLib_1_3.zip下载失败!!!"},
      {"no md5 (the system's own contexts)",
       [&] {
         // Nothing is served under /e/, yet the message must name the empty MD5 and not a failed
         // download.
         Values v = Offer("/e/", good);
         v.native_md5.clear();
         return v;
       },
       "SoLib_1_3.zip的md5信息为空，资源下载失败!!!"},
      {"save refused: no activated target",
       [&] {
         // Package and MD5 are both good here, which leaves the version save as the step that
         // fails.
         server_.Serve("/f/SoLib_1_3.zip", good);
         startup::StartupShellConfigRuntime::ResetForTest();
         return Offer("/f/", good);
       },
       "Active resource version can only be written after Coordinator Target activation."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Puts the version file and the comparison state back, so each row starts from 1.2.0 whatever
    // the row before did.
    dir_.Write("persistent/ResVersion", "1.2.0");
    mu::VersionCompareKit::ResetForTest();
    // A new capture for each row, so a line logged by an earlier row cannot satisfy the check
    // below.
    LogCapture log;
    const auto results = RunFlow(UpdateContextTestPeer::Make(r.offer()));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->Code(), UpdateResultCode::Failed);
    EXPECT_THAT(results[0]->Message(), HasSubstr(r.message_part));
    EXPECT_TRUE(log.Contains("OnlineUpdate SO failed: "));
    // Where the entry would land: two levels up from persistent/SoLib_1_3 is `dir_`, and two
    // levels up from a folder inside persistent/temp is `persistent`.
    EXPECT_FALSE(fs::exists(dir_ / "escape.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "persistent/escape.txt"));
    EXPECT_FALSE(mu::SystemDialogView::Instance().IsShowing());  // never blocks
    // The refused save is exempt because its package is valid and the run fails only at the save;
    // the other rows must leave the old library and the library path untouched.
    if (std::string(r.name) != "save refused: no activated target") {
      EXPECT_EQ(dir_.Read("persistent/SoLib_1_2/libgamecode.so"), "old");
      EXPECT_EQ(host::android::BootstrapLibrary::DataDir(), "");
    }
  }
}

// The first run loses its connection once and must still succeed. The second must use its own URL,
// MD5 and restart flag, with nothing carried over from the first.
TEST_F(AndroidApkTest, CutDownloadResumesAndASecondRunReadsItsOwnContext) {
  const std::string package = Package();
  server_.Serve("/one/SoLib_1_3.zip", package);
  // Cuts one response after half the bytes; with `times` at 1 the following request is served
  // whole.
  server_.SetFault("/one/SoLib_1_3.zip", HttpFault{.cut_after = package.size() / 2, .times = 1});
  startup::StartupShellConfigRuntimeTestPeer::ActivateTarget("1.3.0");
  auto results = RunFlow(UpdateContextTestPeer::Make(Offer("/one/", package)));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->Code(), UpdateResultCode::Success) << results[0]->Message();

  // A second run in the same process, with another URL and MD5 and the loop object gone.
  mu::MobileUpgradeHelper::Instance().ShutDownServer();
  // The first run saved 1.3.0, so the file and the comparison state go back to 1.2.0 to make 1.3.0
  // newer again.
  dir_.Write("persistent/ResVersion", "1.2.0");
  mu::VersionCompareKit::ResetForTest();
  // The extra entry gives this package another MD5, and finding v2.txt on disk proves that the
  // second package was unpacked.
  const std::string second = Package(true, true, {{"v2.txt", "2"}});
  server_.Serve("/two/SoLib_1_3.zip", second);
  Values v = Offer("/two/", second);
  v.restart = false;
  results = RunFlow(UpdateContextTestPeer::Make(v));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->Code(), UpdateResultCode::Success) << results[0]->Message();
  EXPECT_EQ(results[0]->Message(), "SO update finished.");
  EXPECT_GE(server_.RequestCount("/two/SoLib_1_3.zip"), 1u);
  EXPECT_EQ(dir_.Read("persistent/SoLib_1_3/v2.txt"), "2");
}

// Pins when a task is offered. Going from 1.2.9 to 1.3.0 gives one; 1.3.5 is already past 1.3.0;
// 1.9.0 to 2.0.0 gives none although 2.0.0 is higher; "abc" gives none either. The native target
// stays 1.3.0 throughout, so the resource versions decide.
TEST_F(AndroidApkTest, ProviderTable) {
  struct Row {
    const char* remote;
    const char* local;
    bool task;
  };
  for (const Row& r : {Row{"1.3.0", "1.2.9", true}, Row{"1.3.0", "1.3.5", false},
                       Row{"2.0.0", "1.9.0", false}, Row{"1.3.0", "abc", false}}) {
    SCOPED_TRACE(std::string(r.remote) + " " + r.local);
    Values v;
    v.remote_res = r.remote;
    v.local_res = r.local;
    v.native_url = "http://127.0.0.1:1/so/";
    const auto tasks = AndroidPackageSoUpdateProvider().Collect(UpdateContextTestPeer::Make(v));
    ASSERT_EQ(tasks.size(), r.task ? 1u : 0u);
    if (r.task) {
      EXPECT_EQ(tasks[0]->Type(), UpdateTaskType::NativeLibrary);
      EXPECT_EQ(tasks[0]->Operation(), UpdateOperation::PackageSoLib);
      EXPECT_EQ(tasks[0]->Priority(), 200);
      EXPECT_EQ(tasks[0]->Reason(), "Target native library version is newer.");
    }
  }
  // Collecting with a URL has prepared the bridge as a side effect. After a reset, collecting with
  // a blank URL must leave it unprepared.
  EXPECT_TRUE(AndroidSoPackageBridge::Prepared());
  AndroidSoPackageBridge::ResetForTest();
  // The default versions, 1.2.0 and 1.3.0, would justify a task, so the blank URL is what keeps
  // the list empty.
  Values blank;
  EXPECT_TRUE(AndroidPackageSoUpdateProvider().Collect(UpdateContextTestPeer::Make(blank)).empty());
  EXPECT_FALSE(AndroidSoPackageBridge::Prepared());

  // No native URL on an executed task: skipped.
  std::vector<UpdateResultPtr> got;
  // Built by hand, because the provider offers no task for a blank URL.
  auto task = std::make_shared<UpdateTask>(UpdateTaskType::NativeLibrary,
                                           UpdateOperation::PackageSoLib, 200, "", "x");
  AndroidPackageSoUpdateExecutor().Execute(task, UpdateContextTestPeer::Make(blank),
                                           [&](UpdateResultPtr r) { got.push_back(r); });
  // No frames are run after Execute(), so the skipped result has to arrive before it returns.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->Code(), UpdateResultCode::Skipped);
  EXPECT_EQ(got[0]->Message(), "SO update url is empty.");
}

TEST_F(AndroidApkTest, ScannerFindsThePluginAndTheBridgeMapsVersionsAndStates) {
  auto registry = std::make_shared<UpdateRegistry>();
  UpdatePluginScanner::RegisterPlugins(*registry, UpdateContextTestPeer::Make(Values{}));
  bool found = false;
  // Looks for the provider by type, so neither its position nor other registered plug-ins matter.
  for (const auto& provider : registry->Providers())
    found |= dynamic_cast<AndroidPackageSoUpdateProvider*>(provider.get()) != nullptr;
  EXPECT_TRUE(found);

  Values v;
  // Checks the fallbacks in turn: an unusable target gives the local app version, 2.4.1, and when
  // that is unusable too the answer is 0.0.0.
  v.native_target = "abc";
  v.local_app = "2.4.1";
  EXPECT_EQ(AndroidSoPackageBridge::GetNativeTargetVersion(UpdateContextTestPeer::Make(v)),
            "2.4.1");
  v.local_app = "x";
  EXPECT_EQ(AndroidSoPackageBridge::GetNativeTargetVersion(UpdateContextTestPeer::Make(v)),
            "0.0.0");
  using download::FileDownloadState;
  // The two enumerations share a name: unqualified it is the downloader's, with `mu::` the upgrade
  // library's.
  EXPECT_EQ(AndroidSoPackageBridge::MapState(FileDownloadState::STATE_LOADING),
            mu::FileDownloadState::STATE_LOADING);
  EXPECT_EQ(AndroidSoPackageBridge::MapState(FileDownloadState::STATE_POSTPROCESSING),
            mu::FileDownloadState::STATE_POSTPROCESSING);
  // Success and failure are both reported as STATE_NONE; only the two states of work in progress
  // carry over.
  for (auto s : {FileDownloadState::STATE_OK, FileDownloadState::STATE_FAILED,
                 FileDownloadState::STATE_NONE})
    EXPECT_EQ(AndroidSoPackageBridge::MapState(s), mu::FileDownloadState::STATE_NONE);

  // A failure after the task completed leaves the first result; exit requests are only logged.
  LogCapture log;
  std::vector<std::string> failures;
  NonBlockingAndroidSoAppCheck check([&](std::string m) { failures.push_back(m); });
  check.ErrorExit("boom");
  check.Exit();
  // The single entry also shows that Exit() did not reach the failure callback.
  EXPECT_EQ(failures, std::vector<std::string>{"boom"});
  EXPECT_TRUE(log.Contains("OnlineUpdate SO failed: boom"));
  EXPECT_TRUE(log.Contains("OnlineUpdate SO requested exit, ignored by non-blocking flow."));
}

}  // namespace
}  // namespace corvane::update::android_apk
