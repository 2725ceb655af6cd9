/*
 * Runs the whole upgrade check against scripted downloads, archives and a simulated Android
 * device. A table first ties each combination of app, resource and packaged version to its action;
 * the tests after it follow single actions through their finish callbacks to the recorded version
 * and to the game start or restart prompt. Since the download hook only records requests, a test
 * plays the host: it puts the archive in place and reports the address with OnLoaded. The
 * comparer, the holder and the application version are process-wide and have to be reset between
 * cases.
 */
#include "update/mobile_upgrade/app_check_singleton.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/engine/application.h"
#include "host/errors.h"
#include "testing/log_capture.h"
#include "update/mobile_upgrade/app_check_test_fixture.h"

namespace corvane::update::mobile_upgrade {
namespace {

namespace fs = std::filesystem;
using corvane::testing::LogCapture;
using corvane::testing::RunFor;
using corvane::testing::RunFrames;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class UpgradeCheckTest : public AppCheckTest {
 protected:
  void SetUp() override {
    AppCheckTest::SetUp();
    // Clears what an earlier test left in the holder before this test's own check goes in.
    AppCheckSington::ResetForTest();
    check_ = std::make_shared<RecordingAndAppCheck>();
    AppCheckSington::Instance().AppCheck = check_;
    host::engine::Application::SetVersion("1.0.0");
    // The target version for the whole file; the resource versions in the tests are chosen by
    // their distance from it.
    gm_ = "1.3.8";
  }
  void TearDown() override {
    AppCheckSington::ResetForTest();
    // The application version outlives the test, so the value changed by the table is put back.
    host::engine::Application::SetVersion("1.0.0");
    AppCheckTest::TearDown();
  }
  // The callback runs when the game may start, so the counter shows both a missed start and a
  // double one.
  void Start() {
    MobileUpgradeHelper::Instance().ExecuteUpgradeCheck([this] { ++started_; });
  }
  std::shared_ptr<RecordingAndAppCheck> check_;
  int started_ = 0;
};

TEST_F(UpgradeCheckTest, StateToActionTable) {
  struct Row {
    const char* name;
    const char* app;
    const char* res;   // nullptr: no "ResVersion" file
    const char* pack;  // nullptr: none packaged
    const char* log;
    std::string first_request;  // the host download the action asks for; empty: none
  };
  // Target is 1.3.8. A recorded 1.2.8 differs in Minor and gets the library. 1.3.7 and 1.3.3 are 1
  // and 5 builds behind and get a patch named after both builds, such as patch_8_3. 1.3.2 is 6
  // behind, over the limit of 5, and gets the full pack. Without a recorded version, a packaged
  // one leads to extraction and none at all to the download.
  const Row rows[] = {
      {"none", "1.0.0", "1.3.8", "1.3.0", "不需要更新直接进入游戏", ""},
      {"empty", "1.0.0", nullptr, nullptr, "空包，需要从远端下载资源",
       "http://127.0.0.1:1/cdn/FirstSourcePack/version_8.zip"},
      {"extract", "1.0.0", nullptr, "1.3.0", "首次安装，开始释放资源", ""},
      {"app", "0.9.0", "1.3.8", "1.3.0", "版本过低，更新app", ""},
      {"lib", "1.0.0", "1.2.8", "1.3.0", "更新solib", "http://127.0.0.1:1/so/SoLib_1_3.zip"},
      {"patch", "1.0.0", "1.3.7", "1.3.0", "更新补丁包 http://127.0.0.1:1/patch/",
       "http://127.0.0.1:1/patch/patch_8_7.zip"},
      {"patch 5 behind", "1.0.0", "1.3.3", "1.3.0", "更新补丁包 ",
       "http://127.0.0.1:1/patch/patch_8_3.zip"},
      {"complete", "1.0.0", "1.3.2", "1.3.0", "资源包超出5个，开始更新整包资源",
       "http://127.0.0.1:1/cdn/FirstSourcePack/version_8.zip"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows share one process, so a comparer that has already read versions must not carry them
    // into the next row.
    VersionCompareKit::ResetForTest();
    DownloadHelper::Instance().ResetForTest();
    downloads_.clear();
    started_ = 0;
    patch_url_asked_ = 0;
    host::engine::Application::SetVersion(r.app);
    // Removing a file that is not there is no error, so this also works for rows that follow one
    // without the file.
    fs::remove(dir_ / "root/ResVersion");
    fs::remove(dir_ / "packaged/Android/PackResVersion");
    if (r.res) WriteRes(r.res);
    if (r.pack) dir_.Write("packaged/Android/PackResVersion", r.pack);
    // The device's list keeps the calls of earlier rows, so the extract row compares with the
    // count taken here.
    const std::size_t zip_calls = host::android::Device::ZipCalls().size();
    // The extraction never reports back, which holds the extract row in its first action instead
    // of letting it check again.
    host::android::Device::SetZipScript({.never_report = true});
    MobileUpgradeHelper::Instance().Prepare();
    LogCapture log;
    Start();
    ASSERT_TRUE(Until([&] {
      return log.Contains("com.zelt.ostrel.mobileupgrade AppCheckSingleton checkUpdate: " +
                          std::string(r.log));
    }));
    // The state line is logged before the action starts, so a few more frames are needed for the
    // request to be made.
    RunFrames(2);
    if (r.first_request.empty()) {
      EXPECT_THAT(downloads_, IsEmpty());
    } else {
      ASSERT_EQ(downloads_.size(), 1u);
      EXPECT_EQ(downloads_[0].url, r.first_request);
    }
    EXPECT_EQ(started_, std::string(r.name) == "none" ? 1 : 0);
    if (std::string(r.name) == "extract") {
      ASSERT_EQ(host::android::Device::ZipCalls().size(), zip_calls + 1);
      EXPECT_EQ(host::android::Device::ZipCalls().back().args[2],
                (fs::path("Android") / "version_1_3_0.zip").string());
    }
    if (std::string(r.name).starts_with("patch")) {
      // The address is both logged and used, yet the hook may be asked only once.
      EXPECT_EQ(patch_url_asked_, 1);
    }
    // Most rows stop with an action still waiting; this ends the upgrade before the next row
    // starts its own.
    MobileUpgradeHelper::Instance().ShutDownServer();
  }
}

TEST_F(UpgradeCheckTest, PatchFinishStartsTheGame) {
  WriteRes("1.3.7");
  dir_.Write("packaged/Android/PackResVersion", "1.3.0");
  Start();
  ASSERT_TRUE(Until([&] { return !downloads_.empty(); }));
  // The name must match the one in the requested address, as that is the file the patch step
  // unpacks.
  MakeZip(dir_ / "root/patch_8_7.zip", {{"p.ab", "P"}});
  MobileUpgradeHelper::Instance().OnLoaded(downloads_[0].url);
  ASSERT_TRUE(Until([&] { return started_ == 1; }));
  EXPECT_EQ(dir_.Read("root/ResVersion"), "1.3.8");
  EXPECT_FALSE(fs::exists(dir_ / "root/patch_8_7.zip"));
  // Starting the game must by itself shut the upgrade down and leave no routine running.
  EXPECT_FALSE(MobileUpgradeHelper::Instance().SupportServer());
  EXPECT_EQ(EngineSingle::Instance()->RunningCoroutines(), 0u);
}

TEST_F(UpgradeCheckTest, ExtractionFinishChecksAgain) {
  // Packaged and target version are equal, so one extraction is enough and the second check finds
  // nothing to do.
  dir_.Write("packaged/Android/PackResVersion", "1.3.8");
  MakeZip(dir_ / "packaged/Android/version_1_3_8.zip", {{"a.ab", "A"}});
  Start();
  // Extracted, ResVersion = pack, checked again: nothing more to do, so the game starts.
  ASSERT_TRUE(Until([&] { return started_ == 1; }));
  EXPECT_EQ(dir_.Read("root/ResVersion"), "1.3.8");
  EXPECT_EQ(dir_.Read("root/ab/a.ab"), "A");
}

TEST_F(UpgradeCheckTest, ExtractionFailureFallsBackToTheFullPack) {
  dir_.Write("packaged/Android/PackResVersion", "1.3.8");  // but no archive packaged
  Start();
  // No archive can be found, so the extraction fails and its callback asks for the full pack.
  ASSERT_TRUE(Until([&] { return !downloads_.empty(); }));
  EXPECT_EQ(downloads_[0].url, "http://127.0.0.1:1/cdn/FirstSourcePack/version_8.zip");
  EXPECT_EQ(dir_.Read("root/ResVersion"), "0.3.0");  // pack's Minor
  MakeZip(dir_ / "root/version_8.zip", {{"full.ab", "F"}});
  MobileUpgradeHelper::Instance().OnLoaded(downloads_[0].url);
  // Full pack: Major and Build of gm, Minor kept (3 from the pack): then nothing to do.
  ASSERT_TRUE(Until([&] { return started_ == 1; }));
  EXPECT_EQ(dir_.Read("root/ResVersion"), "1.3.8");
  EXPECT_EQ(dir_.Read("root/ab/full.ab"), "F");
}

TEST_F(UpgradeCheckTest, SoLibFinishPromptsForARestart) {
  // Only Minor lies behind the target, so the library step is the single update needed.
  WriteRes("1.2.8");
  dir_.Write("packaged/Android/PackResVersion", "1.3.0");
  Start();
  ASSERT_TRUE(Until([&] { return !downloads_.empty(); }));
  fs::create_directories(dir_ / "inner");
  // The package is nested: each library is zipped alone, and those zips go into an outer one under
  // names that carry the ABI and the library name.
  MakeZip(dir_ / "inner/g.zip", {{"libgamecode.so", "G"}});
  MakeZip(dir_ / "inner/e.zip", {{"libengine.so", "E"}});
  host::zip::ZipWriter outer;
  outer.AddFile("lib_arm64-v8a_libgamecode.so.zip", dir_.Read("inner/g.zip"));
  outer.AddFile("lib_arm64-v8a_libengine.so.zip", dir_.Read("inner/e.zip"));
  // The library package is expected in the "temp" folder, unlike the patch and the full pack,
  // which lie directly in the root.
  fs::create_directories(dir_ / "root/temp");
  outer.WriteTo(dir_ / "root/temp/SoLib_1_3.zip");
  MobileUpgradeHelper::Instance().OnLoaded(downloads_[0].url);
  ASSERT_TRUE(Until([&] { return !UtilityMethods().empty(); }));
  EXPECT_EQ(UtilityMethods().back(), "soLibFinish");
  EXPECT_EQ(dir_.Read("root/ResVersion"), "1.3.8");
  // Gives a wrongly started game time to show up before the counter is checked.
  RunFor(1);
  EXPECT_EQ(started_, 0);  // the Java side restarts the app
}

TEST_F(UpgradeCheckTest, BridgeAndHolderFailures) {
  MobileUpgradeHelper::Instance().SoLibUrl = {};
  // An unset hook is reported by an exception straight from the call, and no routine may be left
  // behind.
  EXPECT_THAT([&] { Start(); }, ::testing::ThrowsMessage<host::Exception>(
                                    HasSubstr("you have not regitered SoLibUrl yet")));
  EXPECT_EQ(EngineSingle::Instance()->RunningCoroutines(), 0u);
  EXPECT_THROW(MobileUpgradeHelper::Instance().ExecuteUpgradeCheck({}),
               host::ArgumentNullException);

  // Set again so that the next failure comes from the empty holder and not from the hook.
  MobileUpgradeHelper::Instance().SoLibUrl = [] { return std::string("x"); };
  AppCheckSington::Instance().AppCheck = nullptr;
  LogCapture log;
  Start();
  RunFrames(3);
  EXPECT_TRUE(log.Contains("you are executing a unexisting appCheck, but as is unsafe!!!"));
  EXPECT_EQ(started_, 0);

  // Shutting down an upgrade that did not complete must not count as permission to start the game.
  MobileUpgradeHelper::Instance().ShutDownServer();
  EXPECT_EQ(started_, 0);
  EXPECT_FALSE(MobileUpgradeHelper::Instance().SupportServer());
}

}  // namespace
}  // namespace corvane::update::mobile_upgrade
