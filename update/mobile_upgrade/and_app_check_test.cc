/*
 * Drives the Android app check with the status strings the Java side sends, and reads back
 * progress, finish and failure flags, recorded errors, log lines and the calls the simulated
 * device has collected. The later tests add a local HTTP server: a probe of the app address picks
 * one of three dialogs, whose buttons lead to quitting, opening the address, or downloading and
 * installing the package. Those tests also place the check in the process-wide holder. Queued and
 * threaded work shows its result only after frames have run, hence the waits between an action and
 * its expectations.
 */
#include "update/mobile_upgrade/and_app_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "host/errors.h"
#include "testing/log_capture.h"
#include "update/mobile_upgrade/app_check_test_fixture.h"

namespace corvane::update::mobile_upgrade {
namespace {

namespace fs = std::filesystem;
using corvane::testing::HttpReply;
using corvane::testing::HttpServer;
using corvane::testing::LogCapture;
using corvane::testing::RunFrames;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Default-constructed, so expectations compare with the members' initial texts and need no change
// when the wording does.
const LanguageConfig kTexts;

class AndroidTest : public AppCheckTest {
 protected:
  // Shared ownership lets a queued callback and the process-wide holder keep the same check alive
  // alongside the fixture.
  std::shared_ptr<RecordingAndAppCheck> check_ = std::make_shared<RecordingAndAppCheck>();
};

TEST_F(AndroidTest, JavaReportTable) {
  // The part after the bar is a whole percentage: 57 becomes 0.57.
  check_->AndroidCall("1|57");
  EXPECT_FLOAT_EQ(check_->extractProgress(), 0.57f);
  // The status may come as a name instead of a number; "Progress" takes the same road as "1", and
  // 8 becomes 0.08.
  check_->AndroidCall("Progress|8");
  EXPECT_FLOAT_EQ(check_->extractProgress(), 0.08f);
  // These two statuses must neither finish the extraction nor report an error, which the two
  // expectations below check before "2" sets the finish flag.
  check_->AndroidCall("0");
  check_->AndroidCall("7");
  EXPECT_FALSE(check_->extractFinish());
  EXPECT_THAT(check_->errors, IsEmpty());
  check_->AndroidCall("2");
  EXPECT_TRUE(check_->extractFinish());

  LogCapture log;
  // A progress status without its percentage is reported through ErrorExit, which also shows the
  // dialog; it does not throw. The two calls further down do throw: an unknown status name gives
  // an argument error, and a percentage that is not a number gives a format error.
  check_->AndroidCall("1");
  EXPECT_THAT(check_->errors, ElementsAre(kTexts.MobileUpgradeDesc3001));
  EXPECT_TRUE(log.Contains("com.zelt.ostrel.mobileupgrade Android解压进度参数格式回调错误：1"));
  EXPECT_EQ(DialogText(), kTexts.MobileUpgradeDesc3001);
  EXPECT_THROW(check_->AndroidCall("abc"), host::ArgumentException);
  EXPECT_THROW(check_->AndroidCall("1|x"), host::FormatException);

  // Queued from the Java side, an argument error is logged by the queue.
  CrossThreadKit::EnqueueThreadHandle([check = check_] { check->AndroidCall("abc"); });
  // The queued handle runs on a later frame, so its exception cannot reach this test directly and
  // has to be looked for in the log.
  RunFrames(2);
  EXPECT_TRUE(log.Contains("Requested value 'abc' was not found."));

  // Fail with no packaged extraction running marks the running extraction failed.
  check_->AndroidCall("-1");
  EXPECT_TRUE(check_->ExtractFailed());
  EXPECT_TRUE(log.Contains("com.zelt.ostrel.mobileupgrade Android解压失败 -1"));
}

TEST_F(AndroidTest, ArchiveTypeFollowsWhereItLies) {
  // The same kind of archive is placed twice, once in the packaged assets and once in the writable
  // root. The first is passed to doExtract by its relative path, the second by its full path.
  MakeZip(dir_ / "packaged/Android/version_1_2_3.zip", {{"in.ab", "I"}});
  MakeZip(dir_ / "root/dl.zip", {{"dl.ab", "D"}});
  auto run = EngineSingle::Instance()->StartCoroutine(
      check_->doExtract("Android/version_1_2_3.zip", Root("ab"), {}));
  ASSERT_TRUE(Until([&] { return !run.IsRunning(); }));
  run = EngineSingle::Instance()->StartCoroutine(check_->doExtract(Root("dl.zip"), Root("ab"), {}));
  ASSERT_TRUE(Until([&] { return !run.IsRunning(); }));
  const auto calls = host::android::Device::ZipCalls();
  ASSERT_EQ(calls.size(), 2u);
  // The second argument tells Java where the archive lies: "1" for packaged, "2" for a file on
  // disk. Mixing them up would make Java look in the wrong place.
  EXPECT_EQ(calls[0].args[1], "1");
  EXPECT_EQ(calls[1].args[1], "2");
  EXPECT_EQ(dir_.Read("root/ab/in.ab"), "I");
  EXPECT_EQ(dir_.Read("root/ab/dl.ab"), "D");
}

TEST_F(AndroidTest, SameFolderSwapKeepsTheFolder) {
  dir_.Write("root/SoLib_1_2/lib.so", "x");
  // The first two arguments name the same folder. Cleaning up one as the old folder would delete
  // the library just put in place, so the file must survive while the folder still becomes the
  // data directory.
  check_->ChangeJavaStartDir(Root("SoLib_1_2"), Root("SoLib_1_2"), Root("gamecode"));
  EXPECT_TRUE(fs::exists(dir_ / "root/SoLib_1_2/lib.so"));
  EXPECT_EQ(host::android::BootstrapLibrary::DataDir(), Root("SoLib_1_2"));
  check_->ResetSoLib();
  const auto calls = host::android::Device::UtilityCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().method, "soLibFinish");
  EXPECT_THAT(calls.back().args, ElementsAre(kTexts.MobileUpgradeDesc2001, "确定"));
}

// Adds the server and the holder for the app package tests. The page's content type can be changed
// between probes, because the route reads it anew for each request.
class ApkTest : public AndroidTest {
 protected:
  void SetUp() override {
    AndroidTest::SetUp();
    // AsynInstallApplication finds its app check through this holder, so it has to be the
    // recording check the test inspects.
    AppCheckSington::Instance().AppCheck = check_;
    server_.Route("/page", [this](const auto&) {
      std::lock_guard lock(content_type_mutex_);
      return HttpReply{200, "<html/>", content_type_};
    });
    // Served as text/html on purpose: the address ending in .apk must be enough to offer the
    // install.
    server_.Serve("/files/game.apk", "APK", "text/html");
    server_.Route("/gone", [](const auto&) { return HttpReply{404, "no", "text/plain"}; });
  }
  void TearDown() override {
    // Drops the holder's share of the check, so the next test does not inherit it.
    AppCheckSington::ResetForTest();
    AndroidTest::TearDown();
  }
  // Starts the probe and waits for its dialog. If none appears in time, DialogText gives an empty
  // string and the caller's comparison fails.
  std::string Probe() {
    check_->CheckUpdateApp();
    Until([&] { return SystemDialogView::Instance().IsShowing(); });
    return DialogText();
  }
  void SetContentType(std::string type) {
    std::lock_guard lock(content_type_mutex_);
    content_type_ = std::move(type);
  }
  HttpServer server_;
  // Read by the server's thread: the socket orders it, but ThreadSanitizer cannot see that.
  std::mutex content_type_mutex_;
  std::string content_type_ = "text/html";
};

TEST_F(ApkTest, ProbeTable) {
  struct Row {
    std::string url, content_type, dialog;
  };
  // An address ending in .apk offers the install whatever its type. For /page the type decides:
  // the package type and octet-stream offer the install, while text/html offers to open the
  // address. A 404, an ftp address, text that is no URL and a refused connection all end in the
  // "not reachable" dialog.
  const Row rows[] = {
      {server_.Url("/files/game.apk"), "", kTexts.MobileUpgradeDesc4004},
      {server_.Url("/page"), "application/vnd.android.package-archive",
       kTexts.MobileUpgradeDesc4004},
      {server_.Url("/page"), "application/octet-stream", kTexts.MobileUpgradeDesc4004},
      {server_.Url("/page"), "text/html", kTexts.MobileUpgradeDesc4002},
      {server_.Url("/gone"), "", kTexts.MobileUpgradeDesc4003},
      {"ftp://127.0.0.1/game.apk", "", kTexts.MobileUpgradeDesc4003},
      {"not a url", "", kTexts.MobileUpgradeDesc4003},
      {"http://127.0.0.1:1/game.apk", "", kTexts.MobileUpgradeDesc4003},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url + " " + r.content_type);
    apk_url_ = r.url;
    SetContentType(r.content_type);
    EXPECT_EQ(Probe(), r.dialog);
    // Without this the dialog of the previous row would still be showing, and the next wait would
    // end at once with the old text.
    SystemDialogView::ResetForTest();
  }
}

TEST_F(ApkTest, DialogButtons) {
  // Address not reachable: OK quits.
  apk_url_ = server_.Url("/gone");
  Probe();
  EXPECT_TRUE(Press("btnOK"));
  EXPECT_THAT(UtilityMethods(), ElementsAre("ExitApp"));
  // Open-URL: OK opens the address, then quits; Cancel quits.
  apk_url_ = server_.Url("/page");
  Probe();
  EXPECT_TRUE(Press("btnOK"));
  // The device's call list grows through the whole test, so each expectation repeats the earlier
  // calls; startUrl is therefore at index 1.
  EXPECT_THAT(UtilityMethods(), ElementsAre("ExitApp", "startUrl", "ExitApp"));
  EXPECT_EQ(host::android::Device::UtilityCalls()[1].args[0], apk_url_);
  Probe();
  EXPECT_TRUE(Press("btnCancel"));
  EXPECT_THAT(UtilityMethods(), ElementsAre("ExitApp", "startUrl", "ExitApp", "ExitApp"));
  // Install: Cancel quits.
  apk_url_ = server_.Url("/files/game.apk");
  Probe();
  EXPECT_TRUE(Press("btnCancel"));
  EXPECT_EQ(UtilityMethods().back(), "ExitApp");
}

TEST_F(ApkTest, InstallRoad) {
  apk_url_ = server_.Url("/files/game.apk");
  Probe();
  EXPECT_TRUE(Press("btnOK"));  // asks the permission; the device answers from a Java thread
  ASSERT_TRUE(Until([&] { return !downloads_.empty(); }));
  EXPECT_EQ(downloads_[0].url, apk_url_);
  EXPECT_EQ(downloads_[0].localPath, Root());
  // The download hook only records the request, so the test writes the file itself and then
  // reports the address as loaded.
  dir_.Write("root/game.apk", "APK");
  MobileUpgradeHelper::Instance().OnLoaded(apk_url_);
  ASSERT_TRUE(Until([&] { return UtilityMethods().back() == "installAPK"; }));
  EXPECT_EQ(host::android::Device::UtilityCalls().back().args[0], Root("game.apk"));
  check_->ClearStorageSpace();
  EXPECT_FALSE(fs::exists(dir_ / "root/game.apk"));

  // No MD5 for the package; an address whose file name leaves the root.
  md5s_["game.apk"] = "";
  // Emptied here so that the check at the end covers both refused installs together.
  downloads_.clear();
  check_->StartInstallApp({});
  EXPECT_THAT(check_->errors,
              ElementsAre(FormatLanguage(kTexts.MobileUpgradeDesc4001, "game.apk")));
  // The encoded slashes decode to "../../evil.apk", a name that would climb out of the root if
  // joined to it.
  apk_url_ = "http://127.0.0.1:1/x/..%2F..%2Fevil.apk";
  dir_.Write("evil.apk", "keep");
  check_->StartInstallApp({});
  check_->ClearStorageSpace();
  // One error comes from the package without an MD5 and one from this address; neither may ask for
  // a download, and the clean-up must leave the outside file alone.
  EXPECT_EQ(check_->errors.size(), 2u);
  EXPECT_THAT(downloads_, IsEmpty());
  EXPECT_TRUE(fs::exists(dir_ / "evil.apk"));
}

}  // namespace
}  // namespace corvane::update::mobile_upgrade
