/*
 * Runs the iOS check against a recorded native side: calls going out are compared by name and
 * arguments, and reports coming in are sent as messages or passed straight to IOSCall. Timed parts
 * advance with RunFor and RunFrames, so the durations used here depend on the waits in the code
 * under test.
 */
#include "update/mobile_upgrade/ios_app_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/engine/application.h"
#include "testing/log_capture.h"
#include "update/mobile_upgrade/app_check_test_fixture.h"

namespace corvane::update::mobile_upgrade {
namespace {

using corvane::testing::LogCapture;
using corvane::testing::RunFor;
using corvane::testing::RunFrames;
using host::ios::NativeCall;
using host::ios::NativeSide;
using ::testing::ElementsAre;

// Switches the platform to iOS for each test. The check is held by a shared_ptr because doExtract
// and ErrorExit take weak references to it.
class IosTest : public AppCheckTest {
 protected:
  void SetUp() override {
    AppCheckTest::SetUp();
    host::engine::Application::SetPlatform(host::engine::RuntimePlatform::IPhonePlayer);
  }
  void TearDown() override {
    // Android is restored before the base teardown, so the iOS setting does not leak into other
    // tests.
    host::engine::Application::SetPlatform(host::engine::RuntimePlatform::Android);
    AppCheckTest::TearDown();
  }
  std::shared_ptr<IosAppCheck> check_ = std::make_shared<IosAppCheck>();
};

TEST_F(IosTest, MalformedReportsAreOnlyLogged) {
  struct Row {
    const char* call;
    const char* line;
  };
  // The first two rows are progress reports with a missing and an empty percent; the last two fail
  // earlier, on the report kind. Each case writes two error lines, and a row checks one of them.
  for (const Row& r :
       {Row{"1", "com.zelt.ostrel.mobileupgrade 资源参数失败请重启游戏！"},
        Row{"1|", "com.zelt.ostrel.mobileupgrade Android解压进度参数格式回调错误：1|"},
        Row{"", "com.zelt.ostrel.mobileupgrade 提取资源格式错误请重启游戏！"},
        Row{"abc", "com.zelt.ostrel.mobileupgrade IOS解压参数格式回调错误：abc"}}) {
    SCOPED_TRACE(r.call);
    LogCapture log;
    check_->IOSCall(r.call);
    EXPECT_TRUE(log.Contains(r.line));
    EXPECT_FALSE(SystemDialogView::Instance().IsShowing());  // no error exit
    EXPECT_FALSE(check_->ExtractFailed());
  }
  check_->IOSCall("1|40");
  EXPECT_FLOAT_EQ(check_->extractProgress(), 0.4f);
  // -1 is the number form of Fail, which unlike a malformed report does mark the extraction as
  // failed.
  check_->IOSCall("-1");
  EXPECT_TRUE(check_->ExtractFailed());
}

TEST_F(IosTest, ExtractionRunsOnTheNativeSideReports) {
  std::vector<float> progress;
  bool ended = false;
  auto run = EngineSingle::Instance()->StartCoroutine(
      check_->doExtract("Data/version_1_0_0.zip", Root("ab"),
                        [&](float p) { progress.push_back(p); }),
      [&](auto, auto) { ended = true; });
  // No time has passed yet: the routine reaches the native call as soon as it is started.
  EXPECT_EQ(NativeSide::Calls().back(),
            (NativeCall{"pCallAssetUnZip", {"Data/version_1_0_0.zip", Root("ab")}}));
  NativeSide::SendMessage(PackageIOSContext::kObjectName, "onUnZip", "1");  // malformed: goes on
  NativeSide::SendMessage(PackageIOSContext::kObjectName, "onUnZip", "1|50");
  // Covers one 0.3-second poll, enough to pass on 0.5 but not to end the routine.
  RunFor(0.5);
  EXPECT_FALSE(ended);
  EXPECT_EQ(progress.back(), 0.5f);
  NativeSide::SendMessage(PackageIOSContext::kObjectName, "onUnZip", "2");
  // The finish may need two polls: one that still reports progress, and one that ends the loop.
  RunFor(1);
  EXPECT_TRUE(ended);
  (void)run;
  // The event is removed at the end.
  LogCapture log;
  // IOSCall logs every report it receives, so the absence of that line shows that the handler is
  // gone.
  PackageIOSContext::Instance()->onUnZip("1|10");
  EXPECT_FALSE(log.Contains("收到sdk过来的解压反馈"));
}

TEST_F(IosTest, PlatformCallsAndTheProgressOnlySwap) {
  check_->CheckUpdateApp();
  EXPECT_EQ(NativeSide::Calls().back(),
            (NativeCall{"pGotoUrl", {"版本过低，需要升级到最新版本", "确定", apk_url_}}));
  // An empty action is accepted because the override ignores its argument.
  check_->StartInstallApp({});  // nothing
  check_->ErrorExit("bad");
  EXPECT_EQ(DialogText(), "bad");
  Press("btnOK");
  EXPECT_EQ(NativeSide::Calls().back(), (NativeCall{"pSdkQuitGame", {""}}));

  // A native-library update on iOS: progress 0, 0.5 and 1 over 1.3 seconds, then finished.
  gm_ = "1.3.0";
  WriteRes("1.2.0");
  std::vector<float> unz;
  bool done = false;
  check_->UpdateSoLib(
      "http://127.0.0.1:1/so/", {}, [&](float p) { unz.push_back(p); }, [&] { done = true; });
  RunFrames(1);
  // An assertion rather than an expectation, since the next step indexes the first download.
  ASSERT_EQ(downloads_.size(), 1u);
  MobileUpgradeHelper::Instance().OnLoaded(downloads_[0].url);
  // 1.2 seconds falls just short of the 1.3-second swap, and the further 0.3 takes the total to
  // 1.5, past its end.
  RunFor(1.2);
  EXPECT_FALSE(done);
  RunFor(0.3);
  EXPECT_TRUE(done);
  EXPECT_THAT(unz, ElementsAre(0.0f, 0.5f, 1.0f));
}

}  // namespace
}  // namespace corvane::update::mobile_upgrade
