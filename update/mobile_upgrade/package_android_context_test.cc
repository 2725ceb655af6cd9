/*
 * Runs the Android and iOS bridges against the host's simulated Java and native sides. Requests go
 * out through the context components, and the simulated side records the calls and answers from
 * its own threads. The answers wait in the cross-thread queue. A typical test therefore waits with
 * WaitForThreads until the reports are queued, and then runs frames to deliver them one at a time.
 * Recorder collects the delivered reports in reports_, which tests clear between steps.
 */
#include "update/mobile_upgrade/package_android_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "host/android/device_classes.h"
#include "host/engine/application.h"
#include "host/zip/zip.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"
#include "update/mobile_upgrade/apk_installation_kit.h"
#include "update/mobile_upgrade/bootstrap.h"
#include "update/mobile_upgrade/mobile_upgrade_test_fixture.h"

namespace corvane::update::mobile_upgrade {
namespace {

namespace android = host::android;
using corvane::testing::LogCapture;
using corvane::testing::RunFrames;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class BridgeTest : public MobileUpgradeTest {
 protected:
  void SetUp() override {
    MobileUpgradeTest::SetUp();
    // Adds the one pump that drains the queue. Calling it again in a test would deliver two
    // reports a frame and break the frame counts below.
    MobileUpgradeHelper::Instance().Prepare();
  }
  // A callback that records each report and checks it runs on the main thread.
  std::function<void(std::string)> Recorder() {
    // The thread id is taken when the recorder is made, so Recorder has to be called on the main
    // thread, not inside a worker.
    return [this, main = std::this_thread::get_id()](std::string report) {
      EXPECT_EQ(std::this_thread::get_id(), main);
      reports_.push_back(std::move(report));
    };
  }
  // Writes the entries in the given order, and their sizes decide the progress figures that the
  // tests expect.
  void MakeZip(const char* name, const std::vector<std::pair<std::string, std::string>>& files) {
    host::zip::ZipWriter writer;
    for (const auto& [file, content] : files) writer.AddFile(file, content);
    writer.WriteTo(dir_ / name);
  }
  std::vector<std::string> reports_;
};

TEST_F(BridgeTest, ZipReportsReachTheMainThreadOneAFrame) {
  // 300 of 400 bytes are done after the first file and 400 of 400 after the second, which gives
  // the reports "1|75" and "1|100".
  MakeZip("pack.zip", {{"a.bin", std::string(300, 'a')}, {"dir/b.bin", std::string(100, 'b')}});
  auto* context = PackageAndroidContext::Instance();
  EXPECT_EQ(context->gameObject()->name(), "[ PackageAndroidContext ]");
  context->UnZipFile(2, (dir_ / "pack.zip").string(), (dir_ / "out").string(), Recorder());
  // Once the Java threads have finished, the reports are in the queue, so the frame counts below
  // do not depend on timing.
  ASSERT_TRUE(android::JavaRuntime::WaitForThreads());
  EXPECT_TRUE(reports_.empty());  // queued, not yet run
  RunFrames(1);
  EXPECT_THAT(reports_, ElementsAre("0"));
  // Four reports at one a frame: the first has been delivered, so three more frames bring the
  // rest.
  RunFrames(3);
  EXPECT_THAT(reports_, ElementsAre("0", "1|75", "1|100", "2"));
  EXPECT_EQ(dir_.Read("out/dir/b.bin"), std::string(100, 'b'));
  ASSERT_EQ(android::Device::ZipCalls().size(), 1u);
  // The device records object arguments by class name, so the activity and the listener appear as
  // names and the type as text.
  EXPECT_THAT(android::Device::ZipCalls()[0].args,
              ElementsAre("android.app.Activity", "2", (dir_ / "pack.zip").string(),
                          (dir_ / "out").string(), "com.zelt.ostrel.mobileupgrade.MuZipListener"));

  // Listener reports from any Java thread map to their texts.
  SDKZipListener listener(Recorder());
  reports_.clear();
  // The listener is called directly here, without an archive. The join ensures that the three
  // reports are queued, in this order, before a frame runs.
  std::thread([&] {
    listener.Invoke("zipProgress", {std::int32_t{37}});
    listener.Invoke("zipFail", {});
    listener.Invoke("zipSuccess", {});
  }).join();
  RunFrames(1);
  EXPECT_THAT(reports_, ElementsAre("1|37"));
  RunFrames(2);
  EXPECT_THAT(reports_, ElementsAre("1|37", "-1", "2"));
  EXPECT_THROW(listener.Invoke("zipOther", {}), android::JavaException);
  // With an empty callback nothing is queued, so the count stays at the three reports recorded
  // above.
  SDKZipListener silent({});
  silent.Invoke("zipStart", {});
  RunFrames(1);
  EXPECT_EQ(reports_.size(), 3u);
}

TEST_F(BridgeTest, ZipSlipArchivesAndScriptedFailuresReportFail) {
  host::zip::ZipWriter writer;
  writer.AddFile("ok.txt", "fine");
  // Extracted into a/b, this name would climb two levels and land in dir_ itself, which is where
  // the check below looks for it.
  writer.AddFile("../../escaped.txt", "bad");
  writer.WriteTo(dir_ / "slip.zip");
  host::zip::ZipWriter link;
  link.AddSymlink("evil", "/etc/passwd");
  link.WriteTo(dir_ / "link.zip");
  auto* context = PackageAndroidContext::Instance();
  context->UnZipFile(2, (dir_ / "slip.zip").string(), (dir_ / "a/b").string(), Recorder());
  ASSERT_TRUE(android::JavaRuntime::WaitForThreads());
  RunFrames(2);
  // The failure follows the start with no progress report between them.
  EXPECT_THAT(reports_, ElementsAre("0", "-1"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "escaped.txt"));
  // The harmless entry comes first in the archive, yet it is not written either: one bad entry
  // rejects the whole archive.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a/b/ok.txt"));
  reports_.clear();
  context->UnZipFile(2, (dir_ / "link.zip").string(), (dir_ / "c").string(), Recorder());
  ASSERT_TRUE(android::JavaRuntime::WaitForThreads());
  RunFrames(2);
  EXPECT_THAT(reports_, ElementsAre("0", "-1"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "c/evil"));

  // The device fails at a percentage, or never reports.
  MakeZip("pack.zip", {{"a.bin", std::string(300, 'a')}, {"b.bin", std::string(100, 'b')}});
  // Progress moves from 75 straight to 100, so a limit of 80 is first passed at 100. That figure
  // is still reported, and the failure comes after it.
  android::Device::SetZipScript({.fail_at_percent = 80});
  reports_.clear();
  context->UnZipFile(2, (dir_ / "pack.zip").string(), (dir_ / "d").string(), Recorder());
  ASSERT_TRUE(android::JavaRuntime::WaitForThreads());
  // One frame more than the four expected reports, which also shows that nothing follows "-1".
  RunFrames(5);
  EXPECT_THAT(reports_, ElementsAre("0", "1|75", "1|100", "-1"));
  // A device that stays silent produces no report of its own, not even "0", and the bridge does
  // not make one up.
  android::Device::SetZipScript({.never_report = true});
  reports_.clear();
  context->UnZipFile(2, (dir_ / "pack.zip").string(), (dir_ / "e").string(), Recorder());
  ASSERT_TRUE(android::JavaRuntime::WaitForThreads());
  RunFrames(3);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(BridgeTest, MissingJavaClassesAreLoggedOnceAndCallsFailAtOnce) {
  // The classes have to be gone before the first Instance call, since binding happens when the
  // component is made.
  android::JavaRuntime::UnregisterClass(PackageAndroidContext::zipClassPath);
  android::JavaRuntime::UnregisterClass(PackageAndroidContext::utilityPath);
  LogCapture log;
  auto* context = PackageAndroidContext::Instance();
  EXPECT_FALSE(context->HasZipClass());
  EXPECT_FALSE(context->HasUtility());
  EXPECT_EQ(log.Count("cannot be bound: java.lang.ClassNotFoundException: "
                      "com.zelt.ostrel.mobileupgrade.MuZipProgressUtil"),
            1u);
  EXPECT_EQ(log.Count("com.zelt.ostrel.mobileupgrade.MuUtility cannot be bound"), 1u);

  // Each call queues its own "-1", so two calls need two frames. No Java thread is involved, hence
  // no wait.
  context->UnZipFile(1, "Android/version_1_2_3.zip", (dir_ / "out").string(), Recorder());
  context->UnZipFile(1, "Android/version_1_2_3.zip", (dir_ / "out").string(), Recorder());
  RunFrames(2);
  EXPECT_THAT(reports_, ElementsAre("-1", "-1"));
  EXPECT_THAT([&] { context->PlatformSDKCall("ExitApp"); },
              ::testing::ThrowsMessage<host::InvalidOperationException>(HasSubstr("ExitApp")));
  // The utility calls raise at once instead of answering through the callback.
  EXPECT_THROW(context->CheckPermission([] {}), host::InvalidOperationException);
  EXPECT_EQ(log.Count("cannot be bound"), 2u);  // once each, not per call

  // A new context binds again: the classes are back after the device reset.
  PackageAndroidContext::Clear();
  // Brings the unregistered classes back. It has to happen before the next Instance call, which
  // binds only once.
  android::JavaRuntime::ResetForTest();
  EXPECT_TRUE(PackageAndroidContext::Instance()->HasZipClass());
  EXPECT_NE(PackageAndroidContext::Instance(), context);
}

TEST_F(BridgeTest, UtilityCallsAndPermissionAnswer) {
  auto* context = PackageAndroidContext::Instance();
  int ok = 0;
  const auto main = std::this_thread::get_id();
  context->CheckPermission([&] {
    EXPECT_EQ(std::this_thread::get_id(), main);
    ++ok;
  });
  context->ShowInstallAlertDialog("title", "install", [&] { ++ok; });
  // This call and ExitApp pass no listener, so just the two callbacks above are queued and two
  // frames deliver them.
  context->PlatformSDKCall("soLibFinish", {"更新完成需要重新启动游戏！", "确定"});
  context->PlatformSDKCall("ExitApp");
  ASSERT_TRUE(android::JavaRuntime::WaitForThreads());
  // Java has already answered, but the callbacks wait for a frame.
  EXPECT_EQ(ok, 0);
  RunFrames(2);
  EXPECT_EQ(ok, 2);
  const std::string listener = "com.zelt.ostrel.mobileupgrade.MuInstallDialogListener";
  // Calls are recorded in the order they were made, with each listener shown by its interface
  // name.
  EXPECT_THAT(
      android::Device::UtilityCalls(),
      ElementsAre(android::JavaCall{"checkPermission", {listener}},
                  android::JavaCall{"showInstallAlertDialog", {"title", "install", listener}},
                  android::JavaCall{"soLibFinish", {"更新完成需要重新启动游戏！", "确定"}},
                  android::JavaCall{"ExitApp", {}}));
  // Errors the Java side raises reach the caller.
  EXPECT_THROW(context->PlatformSDKCall("noSuchMethod"), android::JavaException);

  // Without the activity holder the activity is absent, with an error line.
  PackageAndroidContext::Clear();
  // The holder class is looked up when the activity is asked for and not when the component is
  // made, so Instance still succeeds and only CurrentActivity reports the loss.
  android::JavaRuntime::UnregisterClass(android::kActivityHolderClass);
  LogCapture log;
  EXPECT_EQ(PackageAndroidContext::Instance()->CurrentActivity(), nullptr);
  EXPECT_TRUE(log.Contains("CurrentActivity: java.lang.ClassNotFoundException"));
}

TEST_F(BridgeTest, InstallApkThroughIntents) {
  LogCapture log;
  // The SDK level is 30 here, at or above the 24 shown in the log line, so the file is offered
  // through a content URI built from the package name. That is why getPackageName is recorded
  // before the intent is started.
  EXPECT_TRUE(ApkInstallationKit::Instance().InstallAPK("/data/app/new.apk"));
  EXPECT_TRUE(log.Contains("获取失败，尝试获取androidx.core.content.FileProvider"));
  EXPECT_TRUE(
      log.Contains("ApkInstallationKit.InstallAPK SDK_INT 30 CODE_N:24 FileProvider: "
                   "androidx.core.content.FileProvider"));
  EXPECT_THAT(android::Device::ActivityCalls(),
              ElementsAre(android::JavaCall{"getPackageName", {}},
                          android::JavaCall{"startActivityForResult",
                                            {"Intent { act=android.intent.action.VIEW "
                                             "dat=content://com.corvane.demo.fileprovider/data/app/"
                                             "new.apk typ=application/vnd.android.package-archive "
                                             "flg=0x1 }",
                                             "10002"}}));

  // Resetting empties the recorded calls, so the next check sees one install only. The SDK level
  // is set after the reset so that the reset cannot undo it.
  android::JavaRuntime::ResetForTest();
  // 23 is below 24, so the intent carries a plain file URI and goes out through startActivity,
  // with no package name needed.
  android::Device::SetSdkInt(23);
  EXPECT_TRUE(ApkInstallationKit::Instance().InstallAPK("/data/app/new.apk"));
  EXPECT_THAT(android::Device::ActivityCalls(),
              ElementsAre(android::JavaCall{
                  "startActivity",
                  {"Intent { act=android.intent.action.VIEW dat=file:///data/app/new.apk "
                   "typ=application/vnd.android.package-archive flg=0x10000000 }"}}));

  // The SDK level is still 23. Even though that path used a file URI just above, a missing
  // provider class makes the install return false and log the Java error.
  android::JavaRuntime::UnregisterClass("androidx.core.content.FileProvider");
  EXPECT_FALSE(ApkInstallationKit::Instance().InstallAPK("/data/app/new.apk"));
  EXPECT_TRUE(log.Contains("java.lang.ClassNotFoundException: androidx.core.content.FileProvider"));
}

TEST_F(BridgeTest, NativeLoaderLibrary) {
  android::BootstrapLibrary::SetArchAbi("armeabi-v7a");
  EXPECT_EQ(Bootstrap::get_arch_abi(), "armeabi-v7a");
  // The folder appears in the returned text and is also stored as the loader's data folder, which
  // the next line reads back.
  EXPECT_THAT(Bootstrap::use_data_dir("/root/SoLib_1_2", ""), HasSubstr("/root/SoLib_1_2"));
  EXPECT_EQ(android::BootstrapLibrary::DataDir(), "/root/SoLib_1_2");
}

TEST_F(BridgeTest, IosContextHandsOnUnZipToItsEvent) {
  auto* context = PackageIOSContext::Instance();
  EXPECT_EQ(context->gameObject()->name(), "[ PackageIOSContext ]");
  // A message that arrives with no event registered is dropped, not kept for a later registration:
  // "0" does not show up in reports_ below.
  host::ios::NativeSide::SendMessage("[ PackageIOSContext ]", "onUnZip", "0");  // no event yet
  RunFrames(1);
  // Fails the test if it is ever called, which proves that the second registration replaces this
  // one instead of joining it.
  context->RegisterIosCallEvent(IOSCallEventId::UN_ZIP, [](std::string) { ADD_FAILURE(); });
  context->RegisterIosCallEvent(IOSCallEventId::UN_ZIP, Recorder());  // replaces
  // Sent from another thread but delivered by a frame, so the recorder's main-thread check holds
  // here too.
  std::thread([] {
    host::ios::NativeSide::SendMessage("[ PackageIOSContext ]", "onUnZip", "1|40");
  }).join();
  RunFrames(1);
  EXPECT_THAT(reports_, ElementsAre("1|40"));
  context->UnRegisterIOSCallEvent(IOSCallEventId::UN_ZIP);
  // Called directly rather than through the native side. The event is gone, so the count stays at
  // 1.
  context->onUnZip("2");
  EXPECT_EQ(reports_.size(), 1u);

  // The native calls do nothing off iOS.
  IOSSDK::PCallAssetUnZip("a.zip", "/t");
  EXPECT_TRUE(host::ios::NativeSide::Calls().empty());
  // The platform is checked on each call: the same PCallAssetUnZip that did nothing above is
  // recorded from here on, so it appears once in the list.
  host::engine::Application::SetPlatform(host::engine::RuntimePlatform::IPhonePlayer);
  IOSSDK::PCallAssetUnZip("a.zip", "/t");
  IOSSDK::PGotoUrl("版本过低，需要升级到最新版本", "确定", "https://127.0.0.1/store");
  IOSSDK::PSdkQuitGame("");
  EXPECT_THAT(host::ios::NativeSide::Calls(),
              ElementsAre(host::ios::NativeCall{"pCallAssetUnZip", {"a.zip", "/t"}},
                          host::ios::NativeCall{
                              "pGotoUrl",
                              {"版本过低，需要升级到最新版本", "确定", "https://127.0.0.1/store"}},
                          host::ios::NativeCall{"pSdkQuitGame", {""}}));
  // After Clear, the next Instance call makes the component again.
  PackageIOSContext::Clear();
  EXPECT_NE(PackageIOSContext::Instance(), nullptr);
}

}  // namespace
}  // namespace corvane::update::mobile_upgrade
