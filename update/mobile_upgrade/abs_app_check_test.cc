/*
 * Exercises the update actions end to end: patch, native-library package, packaged archive, full
 * pack and worker-thread extraction, plus two string helpers. Most tests set a pair of versions,
 * start an action, and find the request it made in downloads_. They then play the transfer by
 * writing the archive to disk and calling OnLoaded or OnFail on MobileUpgradeHelper with the
 * recorded address. Actions advance only while the test runs frames, so results are awaited with
 * Until and silence is checked after RunFor. The outcome is read from recorded callbacks, the
 * errors list and the files left in the test directory.
 */
#include "update/mobile_upgrade/abs_app_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/android/bootstrap_library.h"
#include "testing/log_capture.h"
#include "update/mobile_upgrade/app_check_test_fixture.h"
#include "update/mobile_upgrade/ios_app_check.h"

namespace corvane::update::mobile_upgrade {
namespace {

namespace fs = std::filesystem;
using corvane::testing::LogCapture;
using corvane::testing::RunFor;
using corvane::testing::RunFrames;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected messages come from a default-constructed config, so the tests compare against the
// built-in texts rather than repeating them.
const LanguageConfig kTexts;

// The speed rows pin the unit switch and the rounding: 0.7 MB/s is still shown as 716.8KB/s while
// 0.8 MB/s is shown in MB, 2.25 becomes 2.2, and whole values such as 3 carry no decimal. The name
// rows show that the last segment is percent-decoded before it is judged: "..%2Fevil.apk" becomes
// "../evil.apk" and is refused, whereas the malformed escape in "x%zz.apk" is kept literally.
TEST(AppCheckNamesTest, SpeedTipAndSafeFileNames) {
  struct Row {
    float bps;
    const char* tip;
  };
  for (const Row& r : {Row{0, "正在下载资源中，请稍后，当前下载速度 0KB/s"},
                       Row{512, "正在下载资源中，请稍后，当前下载速度 0.5KB/s"},
                       Row{0.7f * 1024 * 1024, "正在下载资源中，请稍后，当前下载速度 716.8KB/s"},
                       Row{0.8f * 1024 * 1024, "正在下载资源中，请稍后，当前下载速度 0.8MB/s"},
                       Row{2.25f * 1024 * 1024, "正在下载资源中，请稍后，当前下载速度 2.2MB/s"},
                       Row{3 * 1024 * 1024, "正在下载资源中，请稍后，当前下载速度 3MB/s"}}) {
    SCOPED_TRACE(r.bps);
    EXPECT_EQ(AbsAppCheck::DownloadSpeedTip(r.bps), r.tip);
  }
  EXPECT_EQ(AbsAppCheck::SafeFileNameOfUrl("http://h/a/game%20v2.apk"), "game v2.apk");
  EXPECT_EQ(AbsAppCheck::SafeFileNameOfUrl("http://h/a/x%zz.apk"), "x%zz.apk");
  // These give no name at all: an empty segment, "." and "..", in plain or encoded form, and names
  // that decode to contain a slash, a backslash or a NUL.
  for (const char* url :
       {"http://h/a/", "http://h/a/..", "http://h/a/..%2Fevil.apk", "http://h/a/%2e%2e",
        "http://h/a/x%5Cy.apk", "http://h/a/x%00.apk", "http://h/a/."})
    EXPECT_EQ(AbsAppCheck::SafeFileNameOfUrl(url), std::nullopt) << url;
}

// Base for the action tests. The three factories return callbacks that append to the vectors here,
// so a test can check both what was reported and that nothing more arrived. The callbacks capture
// the fixture itself, which therefore has to outlive any routine that holds them.
class ActionsTest : public AppCheckTest {
 protected:
  // Held by shared_ptr because AndAppCheck calls weak_from_this() and shared_from_this(), which
  // need a shared owner.
  std::shared_ptr<RecordingAndAppCheck> check_ = std::make_shared<RecordingAndAppCheck>();
  std::vector<std::pair<int, int>> loads_;
  std::vector<float> unz_;
  std::vector<std::string> finished_;
  ProgressAction Loads() {
    return [this](int cur, int all) { loads_.emplace_back(cur, all); };
  }
  FloatAction Unz() {
    return [this](float p) { unz_.push_back(p); };
  }
  TextAction Finished() {
    return [this](std::string file) { finished_.push_back(file); };
  }
};

// Walks a patch update from refusal to completion. Equal versions are turned down at once with an
// error and no request. With 1.3.12 against 1.3.10 the archive name is built from the last
// components, giving patch_12_10.zip, and its checksum is asked for exactly once.
TEST_F(ActionsTest, PatchRoad) {
  // Not newer: refused before anything is asked.
  gm_ = "1.2.7";
  WriteRes("1.2.7");
  EXPECT_FALSE(check_->UpdatePatch("http://127.0.0.1:1/patch/", Loads(), Unz(), Finished()));
  EXPECT_THAT(check_->errors, ElementsAre(kTexts.MobileUpgradeDesc1001));
  EXPECT_THAT(downloads_, IsEmpty());

  VersionCompareKit::ResetForTest();
  check_->errors.clear();
  gm_ = "1.3.12";
  WriteRes("1.3.10");
  // An existing file in the target folder, used at the end to show that a patch does not empty it.
  dir_.Write("root/ab/kept.txt", "old");
  ASSERT_TRUE(check_->UpdatePatch("http://127.0.0.1:1/patch/", Loads(), Unz(), Finished()));
  ASSERT_EQ(downloads_.size(), 1u);
  EXPECT_EQ(downloads_[0].url, "http://127.0.0.1:1/patch/patch_12_10.zip");
  EXPECT_EQ(downloads_[0].localPath, Root());
  EXPECT_THAT(md5_asked_, ElementsAre("patch_12_10.zip"));

  // Polling: only loading and post-processing say anything.
  state_ = FileDownloadState::STATE_OK;
  // OK and FAILED seen by polling produce no tip and no progress. The end of a download is taken
  // from OnLoaded or OnFail, so the polled state alone must not finish the action.
  RunFrames(10);
  state_ = FileDownloadState::STATE_FAILED;
  RunFrames(10);
  EXPECT_THAT(Tips(), IsEmpty());
  EXPECT_THAT(loads_, IsEmpty());
  state_ = FileDownloadState::STATE_LOADING;
  // Progress is cut to whole percent, not rounded: 0.999 of 100 is 99.9 and is reported as 99, so
  // the bar does not show 100 while loading.
  progress_ = 0.999f;
  speed_ = 2 * 1024 * 1024;
  RunFrames(8);
  ASSERT_FALSE(loads_.empty());
  EXPECT_EQ(loads_.back(), std::make_pair(99, 100));
  state_ = FileDownloadState::STATE_POSTPROCESSING;
  RunFrames(8);
  EXPECT_THAT(Tips(), ::testing::Contains(kTexts.MobileUpgradeDesc5001));
  EXPECT_THAT(Tips(), ::testing::Contains("正在下载资源中，请稍后，当前下载速度 2MB/s"));

  // The archive has to be at the requested local path before OnLoaded, since extraction reads it
  // from there.
  MakeZip(dir_ / "root/patch_12_10.zip", {{"bundles/a.ab", "A"}, {"b.ab", "B"}});
  MobileUpgradeHelper::Instance().OnLoaded(downloads_[0].url);
  ASSERT_TRUE(Until([&] { return !finished_.empty(); }));
  EXPECT_THAT(finished_, ElementsAre(Root("patch_12_10.zip")));
  EXPECT_EQ(dir_.Read("root/ab/bundles/a.ab"), "A");
  EXPECT_EQ(dir_.Read("root/ab/kept.txt"), "old");  // a patch adds to the folder
  EXPECT_THAT(check_->errors, IsEmpty());
  ASSERT_EQ(host::android::Device::ZipCalls().size(), 1u);
  EXPECT_EQ(host::android::Device::ZipCalls()[0].args[1], "2");  // a file under the root
  EXPECT_EQ(unz_.back(), 1.0f);
}

// Each row makes one patch update fail at a different point and expects the same ending: exactly
// one error, the same text in the dialog, ExitApp after OK, no finished callback and no routine
// left running. The check object is new for every row, so its error list starts empty.
TEST_F(ActionsTest, PatchFailureRows) {
  gm_ = "1.3.12";
  WriteRes("1.3.10");
  struct Row {
    const char* name;
    std::string md5;
    // Plays the host's reply to the download request. It is left empty for the row that must fail
    // before any request is made.
    std::function<void(const std::string& url)> answer;
    std::string error;
  };
  const std::string file = "patch_12_10.zip";
  const Row rows[] = {
      {"empty md5", "", {}, FormatLanguage(kTexts.MobileUpgradeDesc1002, file)},
      {"download failed", "ab",
       [](const std::string& url) {
         MobileUpgradeHelper::Instance().OnFail(url, DownLoadException::DefaultException, "404");
       },
       FormatLanguage(kTexts.MobileUpgradeDesc1003, file)},
      {"md5 mismatch", "ab",
       [](const std::string& url) {
         MobileUpgradeHelper::Instance().OnFail(url, DownLoadException::MD5InconsistentException,
                                                "md5");
       },
       FormatLanguage(kTexts.MobileUpgradeDesc1004, file)},
      {"zip slip", "ab",
       [this](const std::string& url) {
         host::zip::ZipWriter writer;
         // The valid entry comes first on purpose. Its absence afterwards shows that one bad entry
         // keeps the whole archive from leaving files in the target. The second entry, resolved
         // from root/ab, would land at outside.txt beside root, which is the path checked below.
         writer.AddFile("fine.ab", "x");
         writer.AddFile("../../outside.txt", "evil");
         writer.WriteTo(dir_ / "root" / "patch_12_10.zip");
         MobileUpgradeHelper::Instance().OnLoaded(url);
       },
       kTexts.MobileUpgradeDesc3002},
      {"not a zip", "ab",
       [this](const std::string& url) {
         dir_.Write("root/patch_12_10.zip", "garbage");
         MobileUpgradeHelper::Instance().OnLoaded(url);
       },
       kTexts.MobileUpgradeDesc3002},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    md5s_[file] = r.md5;
    downloads_.clear();
    finished_.clear();
    auto check = std::make_shared<RecordingAndAppCheck>();
    ASSERT_TRUE(check->UpdatePatch("http://127.0.0.1:1/patch/", Loads(), Unz(), Finished()));
    if (r.answer) {
      ASSERT_EQ(downloads_.size(), 1u);
      r.answer(downloads_[0].url);
    } else {
      EXPECT_THAT(downloads_, IsEmpty());
    }
    // The error may need several frames, because extraction results are picked up by a polling
    // routine.
    ASSERT_TRUE(Until([&] { return !check->errors.empty(); }));
    EXPECT_THAT(check->errors, ElementsAre(r.error));
    EXPECT_EQ(DialogText(), r.error);
    EXPECT_TRUE(Press("btnOK"));
    EXPECT_EQ(UtilityMethods().back(), "ExitApp");
    // The action has ended: no callback follows, and nothing polls the host any more.
    state_ = FileDownloadState::STATE_LOADING;
    // With the state set to LOADING, a polling routine that was still alive would add entries here
    // during the next second. Clearing first makes any entry proof of that.
    loads_.clear();
    RunFor(1);
    state_ = FileDownloadState::STATE_NONE;
    EXPECT_THAT(loads_, IsEmpty());
    EXPECT_THAT(finished_, IsEmpty());
    EXPECT_EQ(EngineSingle::Instance()->RunningCoroutines(), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "outside.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "root/ab/fine.ab"));
  }
}

class SoLibTest : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    gm_ = "2.5.0";
    WriteRes("2.4.3");
    dir_.Write("root/SoLib_2_4/libgamecode.so", "old");
    dir_.Write("root/gamecode/cache.bin", "cache");
  }
  // The package as the content-delivery network serves it: the two inner archives (and any
  // extra files) in an outer archive.
  void MakePackage(bool gamecode = true, bool engine = true,
                   std::vector<std::pair<std::string, std::string>> extra = {}) {
    // The inner archives are written as files first and read back as bytes, since the outer writer
    // takes entry contents as strings. The names carry the ABI that UnzipSoLibHandle puts into the
    // names it looks for; either flag leaves one archive out.
    MakeZip(dir_ / "inner/game.zip", {{"libgamecode.so", "GAME"}});
    MakeZip(dir_ / "inner/engine.zip", {{"libengine.so", "ENGINE"}});
    host::zip::ZipWriter outer;
    if (gamecode) outer.AddFile("lib_arm64-v8a_libgamecode.so.zip", dir_.Read("inner/game.zip"));
    if (engine) outer.AddFile("lib_arm64-v8a_libengine.so.zip", dir_.Read("inner/engine.zip"));
    outer.AddFile("readme.txt", "package");
    for (const auto& [name, content] : extra) outer.AddFile(name, content);
    fs::create_directories(dir_ / "root/temp");
    outer.WriteTo(dir_ / "root/temp/SoLib_2_5.zip");
  }
  bool done_ = false;
  Action Done() {
    return [this] { done_ = true; };
  }
};

// The success path of the native-library update. The outer archive is unpacked into SoLib_2_5, the
// two inner ones are unpacked beside it and deleted, the loader is pointed at the folder, and then
// the old folder, the cache and the temp folder are gone.
TEST_F(SoLibTest, SwapsTheLibrariesAndPointsTheLoaderAtThem) {
  ASSERT_TRUE(check_->UpdateSoLib("http://127.0.0.1:1/so/", Loads(), Unz(), Done()));
  // The loop gets one frame before the test looks for the request.
  RunFrames(1);
  ASSERT_EQ(downloads_.size(), 1u);
  EXPECT_EQ(downloads_[0].url, "http://127.0.0.1:1/so/SoLib_2_5.zip");
  EXPECT_EQ(downloads_[0].localPath, Root("temp"));
  MakePackage();
  MobileUpgradeHelper::Instance().OnLoaded(downloads_[0].url);
  ASSERT_TRUE(Until([&] { return done_; }));
  EXPECT_THAT(check_->errors, IsEmpty());
  EXPECT_EQ(dir_.Read("root/SoLib_2_5/libgamecode.so"), "GAME");
  EXPECT_EQ(dir_.Read("root/SoLib_2_5/libengine.so"), "ENGINE");
  EXPECT_FALSE(fs::exists(dir_ / "root/SoLib_2_5/lib_arm64-v8a_libgamecode.so.zip"));
  EXPECT_FALSE(fs::exists(dir_ / "root/SoLib_2_5/lib_arm64-v8a_libengine.so.zip"));
  EXPECT_FALSE(fs::exists(dir_ / "root/SoLib_2_4"));
  EXPECT_FALSE(fs::exists(dir_ / "root/gamecode"));
  EXPECT_FALSE(fs::exists(dir_ / "root/temp"));
  EXPECT_EQ(host::android::BootstrapLibrary::DataDir(), Root("SoLib_2_5"));
  const auto calls = host::android::BootstrapLibrary::Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_THAT(calls.back().args, ElementsAre(Root("SoLib_2_5"), ""));
  // Progress is put together from three extractions with rounded weights, so the sum is checked
  // against the upper bound as well as for ending at exactly 1.
  for (float p : unz_) EXPECT_LE(p, 1.0f);
  EXPECT_EQ(unz_.back(), 1.0f);
}

// Every way a package can be unusable must stop before ChangeJavaStartDir, because that call both
// redirects the loader and deletes the old folder. The rows therefore check that use_data_dir was
// not called and that the old library still reads "old". The temp folder is removed on failure
// too.
TEST_F(SoLibTest, FailureRowsNeverRedirectTheLoader) {
  struct Row {
    const char* name;
    std::function<void()> make;
    std::string error_part;
  };
  const Row rows[] = {
      {"no game-code archive", [this] { MakePackage(false, true); },
       "has no lib_arm64-v8a_libgamecode.so.zip"},
      {"no engine archive", [this] { MakePackage(true, false); },
       "has no lib_arm64-v8a_libengine.so.zip"},
      {"zip slip",
       [this] {
         MakePackage(true, true, {{"../../../escape.txt", "evil"}});
       },
       kTexts.MobileUpgradeDesc3002},
      {"corrupt", [this] { dir_.Write("root/temp/SoLib_2_5.zip", "not a zip at all"); },
       kTexts.MobileUpgradeDesc3002},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    downloads_.clear();
    done_ = false;
    auto check = std::make_shared<RecordingAndAppCheck>();
    ASSERT_TRUE(check->UpdateSoLib("http://127.0.0.1:1/so/", Loads(), Unz(), Done()));
    RunFrames(1);
    ASSERT_EQ(downloads_.size(), 1u);
    r.make();
    MobileUpgradeHelper::Instance().OnLoaded(downloads_[0].url);
    ASSERT_TRUE(Until([&] { return !check->errors.empty(); }));
    ASSERT_EQ(check->errors.size(), 1u);
    EXPECT_THAT(check->errors[0], ::testing::HasSubstr(r.error_part));
    // Leaves time for a late completion callback, so that done_ staying false means something.
    RunFor(1);
    EXPECT_FALSE(done_);
    EXPECT_THAT(host::android::BootstrapLibrary::Calls(),
                ::testing::Not(::testing::Contains(
                    ::testing::Field(&host::android::JavaCall::method, "use_data_dir"))));
    EXPECT_EQ(dir_.Read("root/SoLib_2_4/libgamecode.so"), "old");
    EXPECT_FALSE(fs::exists(dir_ / "root/temp"));
    EXPECT_FALSE(fs::exists(dir_ / "escape.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "root/escape.txt"));
    Press("btnOK");
  }
}

// Covers the archive shipped inside the app. Pack version 1.3.0 maps to version_1_3_0.zip, with
// underscores for dots, and the finished callback receives the path relative to the package rather
// than an absolute one. The second half removes the archive and expects the no-source callback
// exactly once, with neither an error nor a finished callback.
TEST_F(ActionsTest, PackagedArchiveExtractsOrFallsBackToTheServer) {
  dir_.Write("packaged/Android/PackResVersion", "1.3.0");
  auto compare = VersionCompareKit::Instance().VersionCompare();
  // The pack version is loaded by a routine, so it must have finished before the archive name can
  // be derived from it.
  auto load = EngineSingle::Instance()->StartCoroutine(compare->LoadPackResVersion());
  ASSERT_TRUE(Until([&] { return !load.IsRunning(); }));
  MakeZip(dir_ / "packaged/Android/version_1_3_0.zip", {{"a.ab", "A"}});
  dir_.Write("root/ab/stale.ab", "stale");
  int no_source = 0;
  ASSERT_TRUE(check_->ExtractABFromPackZip(Unz(), Finished(), [&] { ++no_source; }));
  EXPECT_TRUE(check_->ExtractingPackAssets());
  ASSERT_TRUE(Until([&] { return !finished_.empty(); }));
  EXPECT_THAT(finished_, ElementsAre((fs::path("Android") / "version_1_3_0.zip").string()));
  EXPECT_EQ(dir_.Read("root/ab/a.ab"), "A");
  EXPECT_FALSE(fs::exists(dir_ / "root/ab/stale.ab"));           // the folder is emptied first
  EXPECT_EQ(host::android::Device::ZipCalls()[0].args[1], "1");  // inside the app package
  EXPECT_EQ(no_source, 0);

  // No archive in the package: the no-source road, not the error exit.
  fs::remove(dir_ / "packaged/Android/version_1_3_0.zip");
  finished_.clear();
  // The call still returns true without an archive; the absence is reported later through the
  // callback.
  ASSERT_TRUE(check_->ExtractABFromPackZip(Unz(), Finished(), [&] { ++no_source; }));
  ASSERT_TRUE(Until([&] { return no_source == 1; }));
  EXPECT_FALSE(check_->ExtractingPackAssets());
  RunFor(1);
  EXPECT_THAT(finished_, IsEmpty());
  EXPECT_THAT(check_->errors, IsEmpty());
}

// The full pack for 1.3.8 is version_8.zip, named by the last component alone. The test runs the
// action four times on one check object: stuck in extraction, restarted to success, with a corrupt
// archive, and with a failed download. Only the second run may raise the finished count, so it
// stays at 1 to the end.
TEST_F(ActionsTest, FullPackDownloadsExtractsAndRestartsWhenAskedAgain) {
  gm_ = "1.3.8";
  int finished = 0;
  check_->DownLoadPackABZipFile(
      Loads(), [&] { ++finished; }, Unz());
  ASSERT_EQ(downloads_.size(), 1u);
  EXPECT_EQ(downloads_[0].url, "http://127.0.0.1:1/cdn/FirstSourcePack/version_8.zip");
  EXPECT_EQ(downloads_[0].localPath, Root());

  // The first is extracting (the device never answers) when a second one starts: the first stops.
  host::android::Device::SetZipScript({.never_report = true});
  MakeZip(dir_ / "root/version_8.zip", {{"pack.ab", "P"}});
  MobileUpgradeHelper::Instance().OnLoaded(downloads_[0].url);
  ASSERT_TRUE(Until([&] { return host::android::Device::ZipCalls().size() == 1; }));
  // Restores a device that answers, so the second run can complete. The archive written for the
  // first run is still on disk, since that run never got as far as deleting it.
  host::android::Device::SetZipScript({});
  check_->DownLoadPackABZipFile(
      Loads(), [&] { ++finished; }, Unz());
  ASSERT_EQ(downloads_.size(), 2u);
  MobileUpgradeHelper::Instance().OnLoaded(downloads_[1].url);
  ASSERT_TRUE(Until([&] { return finished > 0; }));
  // Gives the superseded first run time to report as well; the count of 1 shows that it was really
  // stopped.
  RunFor(1);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(dir_.Read("root/ab/pack.ab"), "P");
  EXPECT_FALSE(fs::exists(dir_ / "root/version_8.zip"));

  // A corrupt pack ends at the error exit.
  check_->DownLoadPackABZipFile(
      Loads(), [&] { ++finished; }, Unz());
  dir_.Write("root/version_8.zip", "broken");
  MobileUpgradeHelper::Instance().OnLoaded(downloads_.back().url);
  ASSERT_TRUE(Until([&] { return !check_->errors.empty(); }));
  EXPECT_THAT(check_->errors, ElementsAre(kTexts.MobileUpgradeDesc3002));
  RunFor(1);
  EXPECT_EQ(finished, 1);

  // A failed download stops the full-pack routine.
  check_->errors.clear();
  Press("btnOK");
  check_->DownLoadPackABZipFile(
      Loads(), [&] { ++finished; }, Unz());
  EXPECT_TRUE(check_->DownloadingPack());
  MobileUpgradeHelper::Instance().OnFail(downloads_.back().url, DownLoadException::DefaultException,
                                         {});
  ASSERT_TRUE(Until([&] { return !check_->errors.empty(); }));
  EXPECT_FALSE(check_->DownloadingPack());
  EXPECT_EQ(finished, 1);
}

// The zip library on a worker thread, where the platform has no extractor of its own.
TEST_F(ActionsTest, WorkerExtractionEndsOnSuccessAndOnFailure) {
  // AsyncUnzipFile is started directly here, without an update action around it. The routine ends
  // in both cases, so its ending says nothing about success: a caller has to ask ExtractFailed()
  // afterwards.
  auto check = std::make_shared<IosAppCheck>();
  MakeZip(dir_ / "w.zip", {{"d/x.txt", "X"}});
  auto run = EngineSingle::Instance()->StartCoroutine(
      check->AsyncUnzipFile((dir_ / "w.zip").string(), (dir_ / "out").string(), Unz()));
  ASSERT_TRUE(Until([&] { return !run.IsRunning(); }));
  EXPECT_FALSE(check->ExtractFailed());
  EXPECT_EQ(unz_.back(), 1.0f);
  EXPECT_EQ(dir_.Read("out/d/x.txt"), "X");

  LogCapture log;
  host::zip::ZipWriter slip;
  // Resolved from out2, this entry would land at evil.txt in the test directory, which is checked
  // below.
  slip.AddFile("../evil.txt", "evil");
  slip.WriteTo(dir_ / "slip.zip");
  // The successful run ended with 1.0, so the list must be emptied before checking that the failed
  // run does not report completion.
  unz_.clear();
  run = EngineSingle::Instance()->StartCoroutine(
      check->AsyncUnzipFile((dir_ / "slip.zip").string(), (dir_ / "out2").string(), Unz()));
  ASSERT_TRUE(Until([&] { return !run.IsRunning(); }));
  EXPECT_TRUE(check->ExtractFailed());
  EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
  EXPECT_THAT(unz_, ::testing::Not(::testing::Contains(1.0f)));
  EXPECT_TRUE(log.Contains("UnzipFile"));
}

}  // namespace
}  // namespace corvane::update::mobile_upgrade
