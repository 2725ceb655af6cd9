/*
 * Checks version parsing, the choice of AppState, caching, and the reading and writing of version
 * files. The tests put real files below the fixture's folder, set the target through gm_ and the
 * app version through Application, then run the routines frame by frame on the loop object. Since
 * a comparer keeps what it has read, a test that changes its inputs makes a new comparer, unless
 * the caching itself is under test.
 */
#include "update/mobile_upgrade/version_compare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/engine/application.h"
#include "host/errors.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "update/mobile_upgrade/mobile_upgrade_test_fixture.h"

namespace corvane::update::mobile_upgrade {
namespace {

using corvane::testing::LogCapture;

TEST(VersionTest, ParsesTwoToFourNumbersAndKeepsTheirCount) {
  struct Row {
    const char* text;
    // -1 stands for a part that the text does not have.
    std::int32_t major, minor, build, revision;
  };
  // The last row holds the largest 32-bit value and a leading zero, which is accepted and dropped:
  // "01" reads as 1.
  for (const Row& r :
       {Row{"1.2", 1, 2, -1, -1}, Row{"1.2.3", 1, 2, 3, -1}, Row{"1.2.3.4", 1, 2, 3, 4},
        Row{"0.0.0", 0, 0, 0, -1}, Row{"2147483647.0.01", 2147483647, 0, 1, -1}}) {
    SCOPED_TRACE(r.text);
    const Version v = Version::Parse(r.text);
    EXPECT_EQ(v.Major(), r.major);
    EXPECT_EQ(v.Minor(), r.minor);
    EXPECT_EQ(v.Build(), r.build);
    EXPECT_EQ(v.Revision(), r.revision);
  }
  EXPECT_EQ(Version::Parse("1.2").ToString(), "1.2");
  EXPECT_EQ(Version::Parse("1.2.3.4").ToString(), "1.2.3.4");
  EXPECT_EQ(Version::Parse("1.02.3").ToString(), "1.2.3");

  // These break the format by a suffix, too few or too many parts, an empty part, a sign, white
  // space or letters; the last is one above the 32-bit maximum. Parse must raise and TryParse must
  // come back empty for the same texts.
  for (const char* bad : {"1.2.3-beta", "1.3.0-hotfix", "1", "", "1.2.3.4.5", "1..2", ".1.2",
                          "1.2.", "-1.2", "+1.2", " 1.2", "1.2 ", "1.2\n", "a.b", "2147483648.0"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Version::Parse(bad), host::FormatException);
    EXPECT_FALSE(Version::TryParse(bad));
  }
  // -1 is only what Build() and Revision() report for an absent part; it cannot be passed in. A
  // shorter version comes from passing fewer arguments.
  EXPECT_THROW(Version(1, -1), host::ArgumentOutOfRangeException);
}

TEST(VersionTest, ExtensionsAndNames) {
  EXPECT_EQ(VersionExtension::FormatBit(-1), 0);
  EXPECT_EQ(VersionExtension::FormatBit(7), 7);
  EXPECT_TRUE(VersionExtension::IsNullOrEmpty(std::nullopt));
  EXPECT_TRUE(VersionExtension::IsNullOrEmpty(Version(0, 0, 0)));
  EXPECT_TRUE(VersionExtension::IsNullOrEmpty(Version(0, 0, 0, 5)));
  EXPECT_FALSE(VersionExtension::IsNullOrEmpty(Version(0, 0, 1)));
  EXPECT_EQ(AppStateName(AppState::STATE_UPDATE_COMPLETE_RES), "STATE_UPDATE_COMPLETE_RES");
  // A value without an enumerator is named by its number.
  EXPECT_EQ(AppStateName(static_cast<AppState>(9)), "9");
}

class VersionCompareTest : public MobileUpgradeTest {
 protected:
  void SetUp() override {
    MobileUpgradeTest::SetUp();
    // With app version 1.0.0, a target of Major 1 passes the app check, and a test reaches the
    // later checks unless it sets another version.
    host::engine::Application::SetVersion("1.0.0");
  }
  void WriteRes(std::string_view text) { dir_.Write("root/ResVersion", text); }
  // "Android" must match the PlatformName() part of the path that PackagedAddress builds, or the
  // request finds no file.
  void WritePack(std::string_view text) { dir_.Write("packaged/Android/PackResVersion", text); }

  // Runs the comparer's check on the loop object until it ends.
  AppState Check(const std::shared_ptr<IVersionCompare>& compare) {
    // Shared with the routine, which writes the state into it while this method waits.
    auto result = std::make_shared<AppStateResult>();
    auto handle = EngineSingle::Instance()->StartCoroutine(compare->CheckAppState(result));
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_TRUE(corvane::testing::RunFramesUntil([&] { return !handle.IsRunning(); }));
    return result->appState;
  }
};

TEST_F(VersionCompareTest, CheckAppStateDecisionTable) {
  struct Row {
    const char* app;
    const char* gm;
    const char* res;   // null: no "ResVersion" file
    const char* pack;  // null: no packaged version
    AppState state;
  };
  // Two rows stand on either side of MAX_PATCH_GAP: 8 - 2 = 6 asks for the complete resources, 8 -
  // 3 = 5 is still a patch. In the last row "1.3" has Build -1, so the gap is 2147483647 + 1 =
  // 2147483648, one more than 32 bits can hold.
  const Row rows[] = {
      {"1.0.0", "1.3.8", "1.3.8", "1.3.0", AppState::STATE_NONE},
      {"1.0.0", "1.3.8", "1.3.7", "1.3.0", AppState::STATE_UPDATE_PATCH},
      {"1.0.0", "1.3.8", "1.3.2", "1.3.0", AppState::STATE_UPDATE_COMPLETE_RES},
      {"1.0.0", "1.3.8", "1.3.3", "1.3.0", AppState::STATE_UPDATE_PATCH},
      {"1.0.0", "1.3.8", "1.2.8", "1.3.0", AppState::STATE_UPDATE_LIB},
      {"1.0.0", "1.3.8", "1.3.9", "1.3.0", AppState::STATE_UPDATE_PATCH},  // ahead is a patch too
      {"1.0.0", "1.3.8", nullptr, "1.3.0", AppState::STATE_EXTRACT},
      {"1.0.0", "1.3.8", nullptr, nullptr, AppState::EMPTY_APP},
      {"1.0.0", "1.3.8", "0.0.0.5", "1.3.0", AppState::STATE_EXTRACT},  // counts as empty
      {"3.0.0", "2.3.8", "1.3.8", "1.3.0", AppState::STATE_NONE},       // res.Major is not compared
      {"1.9.0", "2.0.0", "2.0.0", "1.3.0", AppState::STATE_UPDATE_APP},
      {"1.0.0", "1.3.8", "1.3.0-hotfix", "1.3.0", AppState::STATE_EXTRACT},
      {"1.0.0", "1.3.2147483647", "1.3", "1.3.0", AppState::STATE_UPDATE_COMPLETE_RES},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.gm) + " res " + (r.res ? r.res : "-") + " pack " +
                 (r.pack ? r.pack : "-"));
    // Without this, a row with a null version would find the file written for the row before.
    std::filesystem::remove_all(dir_ / "root");
    std::filesystem::remove_all(dir_ / "packaged");
    host::engine::Application::SetVersion(r.app);
    gm_ = r.gm;
    if (r.res) WriteRes(r.res);
    if (r.pack) WritePack(r.pack);
    // A new comparer for each row, since the old one would answer with its cached target and
    // installed version.
    auto compare = std::make_shared<AndVersionCompare>();
    EXPECT_EQ(Check(compare), r.state);
    // The packaged file exists in this row, so an absent value shows that the routine ended before
    // it asked for it.
    if (r.state == AppState::STATE_UPDATE_APP) {
      EXPECT_FALSE(compare->PackResVersion());
    }
  }
}

TEST_F(VersionCompareTest, PlatformMembers) {
  // iOS also updates the app for a newer Minor; desktop never reads a version.
  host::engine::Application::SetVersion("2.1.0");
  gm_ = "2.2.0";
  WriteRes("2.2.0");
  // Both Majors are 2, so only the iOS check of Minor, 1 against 2, can ask for a new app; the
  // Android comparer goes on and finds the installed version equal to the target.
  EXPECT_EQ(Check(std::make_shared<IosVersionCompare>()), AppState::STATE_UPDATE_APP);
  EXPECT_EQ(Check(std::make_shared<AndVersionCompare>()), AppState::STATE_NONE);
  // Parse rejects this text, so any read of the target would raise.
  gm_ = "not a version";
  EXPECT_EQ(Check(std::make_shared<WinVersionCompare>()), AppState::STATE_NONE);

  EXPECT_EQ(std::make_shared<AndVersionCompare>()->PackResVersionPath(),
            "file://" + (dir_ / "packaged/Android/PackResVersion").string());
  host::engine::Application::SetPlatform(host::engine::RuntimePlatform::IPhonePlayer);
  // The kit would otherwise go on returning the comparer made for the earlier platform.
  VersionCompareKit::ResetForTest();
  EXPECT_NE(
      std::dynamic_pointer_cast<IosVersionCompare>(VersionCompareKit::Instance().VersionCompare()),
      nullptr);
  host::engine::Application::SetPlatform(host::engine::RuntimePlatform::Android);
  VersionCompareKit::ResetForTest();
  auto compare = VersionCompareKit::Instance().VersionCompare();
  EXPECT_NE(std::dynamic_pointer_cast<AndVersionCompare>(compare), nullptr);
  EXPECT_EQ(VersionCompareKit::Instance().VersionCompare(), compare);
}

TEST_F(VersionCompareTest, VersionsAreCachedAndUnreadableTextsCountAsZero) {
  gm_ = "1.3.8";
  WriteRes("1.3.0-hotfix");
  auto compare = std::make_shared<AndVersionCompare>();
  LogCapture log;
  EXPECT_EQ(compare->ResVersion(), Version(0, 0, 0));
  EXPECT_EQ(log.Count("counted as 0.0.0"), 1u);
  EXPECT_EQ(compare->GmVersion(), Version(1, 3, 8));
  // Both sources change after the first read, so the old answers below can only come from the
  // cache.
  WriteRes("1.3.5");
  gm_ = "9.9.9";
  EXPECT_EQ(compare->ResVersion(), Version(0, 0, 0));  // read once
  EXPECT_EQ(compare->GmVersion(), Version(1, 3, 8));

  // A huge file is no version either.
  WriteRes(std::string(5000, '1'));
  // The static ReadVersion goes to the file on each call and bypasses the comparer's cache; 5000
  // bytes is above the limit of 1024.
  EXPECT_EQ(AbsVersionCompare::ReadVersion("ResVersion"), Version(0, 0, 0));
  EXPECT_EQ(AbsVersionCompare::ReadVersion("Absent"), Version(0, 0, 0));

  // The target and the app version still raise: the host and the package are to blame.
  gm_ = "1.3";
  // `compare` already holds 1.3.8, so a fresh comparer is needed to parse the new target.
  auto other = std::make_shared<AndVersionCompare>();
  EXPECT_EQ(other->GmVersion(), Version(1, 3));
  gm_ = "1.3.8-x";
  EXPECT_THROW(std::make_shared<AndVersionCompare>()->GmVersion(), host::FormatException);
  host::engine::Application::SetVersion("1");
  EXPECT_THROW(std::make_shared<AndVersionCompare>()->ApplicationVersion(), host::FormatException);
}

TEST_F(VersionCompareTest, RefreshResVersionWritesTheFileAtomically) {
  struct Row {
    const char* res;
    VersionType type;
    const char* given;  // null: the target version
    const char* written;
  };
  gm_ = "2.5";
  // The target 2.5 has no Build, so taking Build from it writes 0. The All rows keep two or four
  // parts, the others always write three; in the last row the missing Build of the installed 1.4
  // becomes 0.
  const Row rows[] = {
      {"2.4.7", VersionType::Minor, nullptr, "2.5.7"},
      {"2.4.7", VersionType::Build, nullptr, "2.4.0"},
      {"2.4.7", VersionType::All, "1.2.3.4", "1.2.3.4"},
      {"2.4.7", VersionType::All, nullptr, "2.5"},
      {"1.4.7", VersionType::Major | VersionType::Build, "3.9.12", "3.4.12"},
      {"1.4", VersionType::Major, "3.9.12", "3.4.0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.written);
    WriteRes(r.res);
    auto compare = std::make_shared<AndVersionCompare>();
    LogCapture log;
    compare->RefreshResVersion(r.type,
                               r.given ? std::optional(Version::Parse(r.given)) : std::nullopt);
    EXPECT_EQ(dir_.Read("root/ResVersion"), r.written);
    // The cached value must agree with the file, not just the file with the request.
    EXPECT_EQ(compare->ResVersion().ToString(), r.written);
    EXPECT_TRUE(log.Contains(std::string("写入 ResVersion 版本号：") + r.written));
  }
  // Only the file itself is left: the temporary file was moved into place.
  EXPECT_EQ(host::fs::ListDirectory(dir_ / "root"), std::vector<std::string>{"ResVersion"});

  // A new root folder is created; a failed write keeps the old file and reaches the caller.
  std::filesystem::remove_all(dir_ / "root");
  auto compare = std::make_shared<AndVersionCompare>();
  compare->SetResVersion(Version(1, 2, 3));
  EXPECT_EQ(dir_.Read("root/ResVersion"), "1.2.3");
  host::fs::SetFaultHookForTest([](host::fs::Op op, const host::fs::Path&) {
    if (op == host::fs::Op::FlushToDevice) throw host::IOException("device gone");
  });
  EXPECT_THROW(compare->SetResVersion(Version(1, 2, 4)), host::IOException);
  // The hook is set through a free function, not on the comparer, so it has to be cleared before
  // further writes.
  host::fs::SetFaultHookForTest({});
  EXPECT_EQ(dir_.Read("root/ResVersion"), "1.2.3");
}

TEST_F(VersionCompareTest, PackagedVersionIsLoadedOnce) {
  WritePack("1.3.0");
  auto compare = std::make_shared<AndVersionCompare>();
  auto handle = EngineSingle::Instance()->StartCoroutine(compare->LoadPackResVersion());
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return !handle.IsRunning(); }));
  EXPECT_EQ(compare->PackResVersion(), Version(1, 3, 0));
  // A second request would now fail and give 0.0.0, so the 1.3.0 below proves that none was sent.
  std::filesystem::remove(dir_ / "packaged/Android/PackResVersion");
  handle = EngineSingle::Instance()->StartCoroutine(compare->LoadPackResVersion());
  EXPECT_FALSE(handle.IsRunning());  // ended at once
  EXPECT_EQ(compare->PackResVersion(), Version(1, 3, 0));

  auto absent = std::make_shared<AndVersionCompare>();
  handle = EngineSingle::Instance()->StartCoroutine(absent->LoadPackResVersion());
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return !handle.IsRunning(); }));
  // The value is present and zero, not absent, which is how a finished but failed load differs
  // from one that has not run.
  EXPECT_EQ(absent->PackResVersion(), Version(0, 0, 0));
}

}  // namespace
}  // namespace corvane::update::mobile_upgrade
