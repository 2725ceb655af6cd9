/*
 * Drives the Java layer through its public wrappers: class lookup, static and instance calls,
 * typed results, exceptions, and callbacks that arrive from Java threads. The fixture resets the
 * runtime around its cases. A case that expects callbacks scripts the device, makes the call with
 * a Listener, waits for the Java threads to end and only then compares what the listener and the
 * device recorded. The bootstrap library case uses no fixture and resets its own recorder.
 */
#include "host/android/java.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/android/bootstrap_library.h"
#include "host/android/device_classes.h"
#include "host/fs/fs.h"
#include "host/zip/zip.h"
#include "testing/temp_dir.h"

namespace corvane::host::android {
namespace {

using corvane::testing::TempDir;
using ::testing::ElementsAre;

class JavaTest : public ::testing::Test {
 protected:
  // Registered classes live in the static runtime, so a replacement left by one case would be
  // found by the next. Resetting on both sides keeps the cases independent of their order.
  void SetUp() override { JavaRuntime::ResetForTest(); }
  void TearDown() override { JavaRuntime::ResetForTest(); }
};

// Records what the Java side reported and on which thread.
class Listener final : public JavaProxy {
 public:
  explicit Listener(std::string name) : JavaProxy(std::move(name)) {}
  JavaValue Invoke(std::string_view method, const JavaArgs& args) override {
    // Runs on a Java thread while the test thread may be reading, so both lists change under one
    // lock and stay the same length: threads_[i] is the thread that made reports_[i].
    std::lock_guard lock(mutex_);
    std::string line(method);
    // Joins the method and its arguments with spaces: zipProgress with the argument 75 becomes
    // "zipProgress 75", and a call without arguments is the bare method name.
    for (const auto& a : args) line += " " + ToString(a);
    reports_.push_back(line);
    threads_.push_back(std::this_thread::get_id());
    return {};
  }
  std::vector<std::string> reports() const {
    // Returns a copy made under the lock, so the caller can iterate over it while further reports
    // arrive.
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> reports_;
  std::vector<std::thread::id> threads_;
};

TEST_F(JavaTest, ClassesMembersAndErrors) {
  // The inner handler checks the class name and the message, then rethrows. Without the rethrow
  // EXPECT_THROW would see no exception and fail.
  EXPECT_THROW(
      {
        try {
          AndroidJavaClass("com.example.Absent");
        } catch (const JavaException& e) {
          EXPECT_EQ(e.JavaClassName(), "java.lang.ClassNotFoundException");
          EXPECT_STREQ(e.what(), "java.lang.ClassNotFoundException: com.example.Absent");
          throw;
        }
      },
      JavaException);
  AndroidJavaClass intent("android.content.Intent");
  EXPECT_EQ(As<std::string>(intent.GetStatic("ACTION_VIEW")), "android.intent.action.VIEW");
  EXPECT_EQ(As<std::int32_t>(intent.GetStatic("FLAG_ACTIVITY_NEW_TASK")), 0x10000000);
  EXPECT_THROW(intent.GetStatic("NOPE"), JavaException);
  EXPECT_THROW(intent.CallStatic("nope"), JavaException);
  // The field holds an int32, and As does not turn it into text: a mismatch of types throws
  // InvalidCastException, which is distinct from the JavaException of a missing member.
  EXPECT_THROW(As<std::string>(intent.GetStatic("FLAG_ACTIVITY_NEW_TASK")), InvalidCastException);

  // A text literal stays a text, never a boolean.
  AndroidJavaObject view("android.content.Intent", {"android.intent.action.VIEW"});
  AndroidJavaObject file("java.io.File", {"/data/app.apk"});
  // The explicit int32 type fixes which alternative the argument takes, just as the flag is read
  // back above as an int32.
  view.Call("setFlags", {std::int32_t{0x10000000}});
  // The Uri returned by the static call goes straight in as an argument; its path comes from the
  // File object and shows up as the dat part below.
  view.Call("setDataAndType",
            {AndroidJavaClass("android.net.Uri").CallStatic("fromFile", {file.object()}),
             "application/vnd.android.package-archive"});
  EXPECT_EQ(view.object()->toString(),
            "Intent { act=android.intent.action.VIEW dat=file:///data/app.apk "
            "typ=application/vnd.android.package-archive flg=0x10000000 }");

  // A registered class replaces the default of its name; a reset puts the default back.
  class Fake final : public JavaClass {
   public:
    // Answers 99 for whatever name is asked. The default class gives 24 for N, so the value tells
    // which of the two classes answered.
    Fake() : JavaClass("android.os.Build$VERSION_CODES") {}
    JavaValue GetStatic(std::string_view) override { return std::int32_t{99}; }
  };
  JavaRuntime::RegisterClass(std::make_shared<Fake>());
  EXPECT_EQ(As<std::int32_t>(AndroidJavaClass("android.os.Build$VERSION_CODES").GetStatic("N")),
            99);
  // Unregistering leaves the name without a class and does not bring the default back, hence the
  // null lookup until the reset.
  JavaRuntime::UnregisterClass("android.os.Build$VERSION_CODES");
  EXPECT_EQ(JavaRuntime::FindClass("android.os.Build$VERSION_CODES"), nullptr);
  JavaRuntime::ResetForTest();
  EXPECT_EQ(As<std::int32_t>(AndroidJavaClass("android.os.Build$VERSION_CODES").GetStatic("N")),
            24);
}

// Builds the argument list in the order UnZipFile takes it: activity, source type, archive, output
// folder, listener. In these cases type 2 goes with a full archive path and type 1 with a name
// inside the packaged data folder.
JavaArgs UnZipArgs(std::int32_t type, const fs::Path& zip, const fs::Path& out, JavaProxyPtr l) {
  JavaObjectPtr activity =
      As<JavaObjectPtr>(AndroidJavaClass(kActivityHolderClass).GetStatic("currentActivity"));
  return {activity, type, zip.string(), out.string(), std::move(l)};
}

TEST_F(JavaTest, ZipUtilityExtractsOnAJavaThreadAndReports) {
  TempDir dir;
  zip::ZipWriter writer;
  // The sizes fix the progress figures: 300 of 400 bytes are done after a.bin, which is 75
  // percent, and b.bin brings it to 100.
  writer.AddFile("a.bin", std::string(300, 'a'));
  writer.AddFile("b.bin", std::string(100, 'b'));
  writer.WriteTo(dir / "pack.zip");

  auto listener = std::make_shared<Listener>("com.zelt.ostrel.mobileupgrade.MuZipListener");
  AndroidJavaClass zip_class(kZipUtilityClass);
  zip_class.CallStatic("UnZipFile", UnZipArgs(2, dir / "pack.zip", dir / "out", listener));
  // An assertion that ends the case, because the checks below would otherwise read the reports of
  // a run still in progress.
  ASSERT_TRUE(JavaRuntime::WaitForThreads());
  EXPECT_THAT(listener->reports(),
              ElementsAre("zipStart", "zipProgress 75", "zipProgress 100", "zipSuccess"));
  for (auto id : listener->threads()) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(dir.Read("out/b.bin"), std::string(100, 'b'));
  ASSERT_EQ(Device::ZipCalls().size(), 1u);
  // The device keeps arguments as text: the activity as its class name, the type as "2" and the
  // proxy as the interface name it was made with.
  EXPECT_THAT(Device::ZipCalls()[0].args,
              ElementsAre("android.app.Activity", "2", (dir / "pack.zip").string(),
                          (dir / "out").string(), "com.zelt.ostrel.mobileupgrade.MuZipListener"));

  // Type 1 reads from the packaged data folder.
  fs::SetPackagedDataPath(dir.path());
  auto in_apk = std::make_shared<Listener>("l");
  // The bare name is resolved against the packaged data path set just above, which points at the
  // folder holding the same archive.
  zip_class.CallStatic("UnZipFile", UnZipArgs(1, "pack.zip", dir / "apk", in_apk));
  ASSERT_TRUE(JavaRuntime::WaitForThreads());
  EXPECT_EQ(in_apk->reports().back(), "zipSuccess");
  // The path is set through a free function and not through the fixture's runtime, so the case
  // clears it itself, or later cases could read from this folder.
  fs::SetPackagedDataPath({});
}

TEST_F(JavaTest, ZipUtilityScriptsFailuresAndRefusesUnsafeArchives) {
  TempDir dir;
  zip::ZipWriter writer;
  writer.AddFile("a.bin", std::string(300, 'a'));
  writer.AddFile("b.bin", std::string(100, 'b'));
  writer.WriteTo(dir / "pack.zip");
  AndroidJavaClass zip_class(kZipUtilityClass);

  // The first progress figure for this archive is 75, already past 50, so that report still goes
  // out before the run ends in zipFail.
  Device::SetZipScript({.fail_at_percent = 50});
  auto failing = std::make_shared<Listener>("l");
  zip_class.CallStatic("UnZipFile", UnZipArgs(2, dir / "pack.zip", dir / "out", failing));
  ASSERT_TRUE(JavaRuntime::WaitForThreads());
  EXPECT_THAT(failing->reports(), ElementsAre("zipStart", "zipProgress 75", "zipFail"));

  // Replaces the whole script, so the failure point set above no longer applies. The thread still
  // ends, which lets the wait succeed, but nothing is reported and no output folder appears.
  Device::SetZipScript({.never_report = true});
  auto silent = std::make_shared<Listener>("l");
  zip_class.CallStatic("UnZipFile", UnZipArgs(2, dir / "pack.zip", dir / "out2", silent));
  ASSERT_TRUE(JavaRuntime::WaitForThreads());
  EXPECT_TRUE(silent->reports().empty());
  EXPECT_FALSE(fs::DirectoryExists(dir / "out2"));

  // Back to the default script, so that the zipFail below comes from the archive itself.
  Device::SetZipScript({});
  zip::ZipWriter evil;
  evil.AddFile("ok.txt", "fine");
  // Taken relative to out3/x this name would land at out3/escaped.txt. The harmless entry comes
  // first in the archive, and its absence afterwards shows that the archive is refused as a whole,
  // before any extraction.
  evil.AddFile("../escaped.txt", "bad");
  evil.WriteTo(dir / "evil.zip");
  auto refused = std::make_shared<Listener>("l");
  zip_class.CallStatic("UnZipFile", UnZipArgs(2, dir / "evil.zip", dir / "out3/x", refused));
  ASSERT_TRUE(JavaRuntime::WaitForThreads());
  EXPECT_THAT(refused->reports(), ElementsAre("zipStart", "zipFail"));
  EXPECT_FALSE(fs::FileExists(dir / "out3/escaped.txt"));
  EXPECT_FALSE(fs::FileExists(dir / "out3/x/ok.txt"));
}

TEST_F(JavaTest, UtilityRecordsCallsAndAnswersDialogsFromAJavaThread) {
  AndroidJavaObject utility(
      As<JavaObjectPtr>(AndroidJavaClass(kUpgradeUtilityClass).CallStatic("getInstance")));
  auto listener =
      std::make_shared<Listener>("com.zelt.ostrel.mobileupgrade.MuInstallDialogListener");
  utility.Call("soLibFinish", {"restart", "OK"});
  utility.Call("checkPermission", {listener});
  ASSERT_TRUE(JavaRuntime::WaitForThreads());
  // Dialogs are answered by default, and the answer arrives as onOk on a Java thread, not inside
  // the call.
  EXPECT_THAT(listener->reports(), ElementsAre("onOk"));
  EXPECT_NE(listener->threads()[0], std::this_thread::get_id());
  // An unknown method is recorded before it throws, so it appears in the call list at the end.
  EXPECT_THROW(utility.Call("noSuchThing"), JavaException);

  Device::SetAnswerDialogs(false);
  utility.Call("showInstallAlertDialog", {"t", "b", listener});
  ASSERT_TRUE(JavaRuntime::WaitForThreads());
  // Still the one onOk from checkPermission: with answers off the dialog call is recorded but its
  // listener hears nothing.
  EXPECT_EQ(listener->reports().size(), 1u);
  EXPECT_THAT(
      Device::UtilityCalls(),
      ElementsAre(
          JavaCall{"soLibFinish", {"restart", "OK"}},
          JavaCall{"checkPermission", {"com.zelt.ostrel.mobileupgrade.MuInstallDialogListener"}},
          JavaCall{"noSuchThing", {}},
          JavaCall{"showInstallAlertDialog",
                   {"t", "b", "com.zelt.ostrel.mobileupgrade.MuInstallDialogListener"}}));
}

TEST(BootstrapLibraryTest, RecordsCallsAndAnswers) {
  // The library keeps its calls and answers in static state, so the case clears it before and
  // after.
  BootstrapLibrary::ResetForTest();
  BootstrapLibrary::SetArchAbi("x86_64");
  // The function returns a C string, so the text has to be compared and not the pointer.
  EXPECT_STREQ(get_arch_abi(), "x86_64");
  EXPECT_STREQ(use_data_dir("/data/SoLib_1_2", ""),
               "bootstrap: native libraries load from /data/SoLib_1_2");
  EXPECT_EQ(BootstrapLibrary::DataDir(), "/data/SoLib_1_2");
  // Calls to the two library functions are listed in order; the test's own SetArchAbi and DataDir
  // leave no entry.
  EXPECT_THAT(
      BootstrapLibrary::Calls(),
      ElementsAre(JavaCall{"get_arch_abi", {}}, JavaCall{"use_data_dir", {"/data/SoLib_1_2", ""}}));
  BootstrapLibrary::ResetForTest();
}

}  // namespace
}  // namespace corvane::host::android
