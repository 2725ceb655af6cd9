/*
 * Boots the whole player in process through player::Run and judges each start from outside: by the
 * exit code, the engine's clock and scene objects, the files left in the data folder, and above
 * all the captured log. The startup services keep process-wide state, so the fixture clears it
 * around each test, and a test that needs a second process calls TearDown and SetUp itself between
 * two runs. Most runs use --fast and end when the startup console quits after the code-pack load;
 * a frame or second bound, or a component that calls Quit, ends the others. The stage names in the
 * flow trace tell which catalog road a run took.
 */
#include "player/player.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/assets/assets.h"
#include "host/assets/assets_internals.h"
#include "host/engine/application.h"
#include "host/engine/game_object.h"
#include "host/engine/scene_manager.h"
#include "host/engine/static_installer.h"
#include "host/engine/time.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "player/packaged_content.h"
#include "startup/startup_catalog_provider_registry.h"
#include "startup/startup_catalog_test_support.h"
#include "startup/startup_loading_bridge.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_report_trace_buffer.h"
#include "startup/startup_shell_config_runtime.h"
#include "testing/engine_test.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::player {
namespace {

namespace engine = host::engine;

// Gives each test a startup state like that of a fresh process, plus a private folder for the
// player's data. Two tests also call SetUp and TearDown by hand in mid-test, so both must stay
// repeatable on one fixture object.
class PlayerTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    // The base engine comes up first, then the statics are cleared, and the installers run last;
    // resetting after them could drop what they had just registered.
    EngineTest::SetUp();
    ResetStartup();
    engine::StaticInstallers::RunAllForTest();  // the launch scene
  }
  void TearDown() override {
    // Mirrors SetUp: the startup state is dropped while the test engine still stands.
    ResetStartup();
    EngineTest::TearDown();
  }
  // The startup services and the asset system, as in a new process.
  static void ResetStartup() {
    // These are static resets, independent of the fixture object. A startup service that gains
    // process-wide state needs its reset here, or one run's state would leak into the next.
    host::assets::Assets::ResetForTest();
    host::assets::AssetsInternals::ResetForTest();
    startup::StartupShellConfigRuntime::ResetForTest();
    // The catalog provider's state: the encrypted provider's coordinator.
    startup::StartupCatalogProviderRegistry::ResetForTest();
    startup::StartupLoadingService::ResetForNewSession();
    startup::StartupLoadingBridge::Reset();
    startup::StartupReportTraceBuffer::ResetForTest();
  }
  // Takes the arguments by value so that it can append the data folder. Repeated calls in one test
  // name the same folder, which is what lets a second run find the first one's files.
  PlayerOptions Options(std::vector<std::string> args) {
    args.push_back("--data");
    args.push_back((temp_ / "data").string());
    return ParseOptions(args);
  }
  // Belongs to the fixture object and not to SetUp, so its content outlives a TearDown and SetUp
  // made inside a test.
  corvane::testing::TempDir temp_;
};

TEST_F(PlayerTest, ParsesOptions) {
  const PlayerOptions options =
      ParseOptions({"--fast", "--frames", "10", "--seconds", "2.5", "--data", "d", "--packaged",
                    "p", "--mode", "2", "--plain-catalog"});
  EXPECT_TRUE(options.fast);
  EXPECT_EQ(options.mode, 2);
  EXPECT_TRUE(options.plain_catalog);
  EXPECT_EQ(options.frames, 10);
  EXPECT_EQ(options.seconds, 2.5);
  EXPECT_EQ(options.data_dir, "d");
  EXPECT_EQ(options.packaged_dir, "p");
  // The demo is off for this argument list but on for an empty one, as the defaults below show.
  EXPECT_FALSE(options.demo);
  const PlayerOptions defaults = ParseOptions({});
  EXPECT_TRUE(defaults.demo);
  EXPECT_FALSE(defaults.fast);
  EXPECT_FALSE(defaults.frames);
  EXPECT_FALSE(defaults.data_dir.empty());
  EXPECT_EQ(defaults.mode, 1);
  EXPECT_FALSE(defaults.plain_catalog);
  // Covers values out of range, options whose value is missing, text that is no number, and an
  // unknown option. "01" must fail although it equals the valid mode 1, and "nan" needs care
  // because a plain "less than zero" test would let it through.
  for (const auto& bad : std::vector<std::vector<std::string>>{{"--mode", "3"},
                                                               {"--mode", "-1"},
                                                               {"--mode", "01"},
                                                               {"--mode"},
                                                               {"--frames"},
                                                               {"--frames", "ten"},
                                                               {"--seconds", "-1"},
                                                               {"--seconds", "nan"},
                                                               {"--bogus"}}) {
    EXPECT_THROW(ParseOptions(bad), host::ArgumentException) << bad[0];
  }
}

TEST_F(PlayerTest, FastModeRunsSixtyStepsASecondUntilTheBound) {
  EXPECT_EQ(player::Run(Options({"--fast", "--seconds", "2"})), 0);
  // 2 s at 60 steps a second make 120 frames, whatever the real time taken.
  EXPECT_EQ(engine::Time::frameCount(), 120);
  EXPECT_EQ(engine::SceneManager::GetActiveScene().name(), "Launch");
  EXPECT_TRUE(std::filesystem::is_directory(temp_ / "data"));
  EXPECT_EQ(engine::Application::persistentDataPath(), temp_ / "data");

  // As a new process.
  TearDown();
  SetUp();
  EXPECT_EQ(player::Run(Options({"--fast", "--frames", "5"})), 0);
  // 5 and not 125: the frame count starts over with the simulated process.
  EXPECT_EQ(engine::Time::frameCount(), 5);
}

TEST_F(PlayerTest, TheDemoBootsThroughTheCodePackIntoTheGameEntryAndExits) {
  corvane::testing::LogCapture log;
  // No bound: the run ends once the game entry has completed.
  EXPECT_EQ(player::Run(Options({"--fast"})), 0);

  // The road, in the order every run takes it; the download completes on a frame of its own,
  // so lines of the handover may come between its stages.
  const std::vector<std::string> stages = startup::testing::FlowStages(log);
  const std::vector<std::string> road = {
      "COLD_START", "STARTUP_MAIN_BEGIN", "LOCAL_CONFIG_READY",
      // The update hook holds the start for the configuration.
      "SECURITY_CONFIG_READY", "HOOKS_COMPLETED", "CATALOG_PROVIDER_SELECTED",
      "CATALOG_PROVIDER_BASELINE", "BASELINE_CATALOG_PREPARE", "BASELINE_KEY_READY",
      "BASELINE_CATALOG_BYTES_READ", "BASELINE_CATALOG_DECRYPTED", "BASELINE_CATALOG_READY",
      "BASELINE_READY_FOR_LOADING", "LOADING_VIEW_BOUND", "TARGET_CATALOG_PREPARE",
      "TARGET_CATALOG_CACHE_MISS", "TARGET_CATALOG_DOWNLOAD_BEGIN", "TARGET_CATALOG_BYTES_READ",
      "TARGET_CATALOG_CACHE_WRITTEN", "TARGET_CATALOG_DECRYPTED", "TARGET_LOCATOR_REGISTERED",
      "ACTIVE_STATE_COMMITTED", "TARGET_CATALOG_DECISION_COMPLETED", "CODEPACK_MANIFEST_REQUESTED",
      "ACTIVE_CATALOG_LOCATOR_REFRESH_BEGIN", "ACTIVE_CATALOG_LOCATOR_REFRESH_COMMITTED",
      "CODEPACK_COMPLETED"};
  // Searches for each stage from the place of the one before, so other stages may lie between but
  // none of the road may be missing or out of order. The search does not step past a match, which
  // works because the names in the road are distinct.
  auto at = stages.begin();
  for (const std::string& stage : road) {
    at = std::find(at, stages.end(), stage);
    // Stops the test here, since a search that goes on from the end could only report every later
    // stage as missing too.
    ASSERT_NE(at, stages.end()) << stage << " in order in " << ::testing::PrintToString(stages);
  }
  // Kept out of the road because its place among the download stages varies; it only has to
  // precede the manifest request. Were it missing, find would return end() and the comparison
  // below would fail as well.
  const auto handover = std::find(stages.begin(), stages.end(), "VISUAL_HANDOVER_COMPLETED");
  EXPECT_LT(handover, std::find(stages.begin(), stages.end(), "CODEPACK_MANIFEST_REQUESTED"));
  EXPECT_EQ(std::count(stages.begin(), stages.end(), "PLAIN_CATALOG_READY"), 0);
  EXPECT_FALSE(log.Contains("FLOW_ORDER_VIOLATION"));
  // Both startup hooks were installed when the application loaded.
  const auto infos = log.Texts(host::log::Level::Info);
  // Compares whole log lines, so text before the hook's name or after its priority would fail the
  // check.
  EXPECT_NE(
      std::find(infos.begin(), infos.end(),
                "[Player] startup hook corvane::update::StartupShellSessionHook priority=1000"),
      infos.end());
  EXPECT_NE(
      std::find(infos.begin(), infos.end(),
                "[Player] startup hook corvane::update::UpdateFeatureStartupHook priority=900"),
      infos.end());
  EXPECT_TRUE(
      log.Contains("[Player] report step=SHELL_AWAKE source=StartupShell message=应用启动"));
  EXPECT_TRUE(log.Contains("[Player] report step=TARGET_CATALOG"));
  EXPECT_TRUE(log.Contains("[Player] report step=HOT_UPDATE_ENTRY_BEGIN source=HotCode"));
  // The game entry, with what the shell handed it.
  EXPECT_TRUE(log.Contains(
      "[HotCode.Entry] game entry reached. releaseVersion=1.1.0, codePackVersion=1.0.0, "
      "appVersion="));
  EXPECT_TRUE(log.Contains(
      "localResVersion=1.1.0, platform=android, "
      "manifest=CodePack/Interpreter/Manifest/InterpreterCodePackManifest, "
      "baseline=False, reportSession=" +
      startup::StartupReportTraceBuffer::GetTraceSnapshot().SessionId + ", reportSteps="));
  // The game asks the update gate; with the demo's versions the flow lets the start go on.
  EXPECT_TRUE(log.Contains("[HotCode.Entry] update gate verdict: canContinueStartup=True"));
  EXPECT_TRUE(log.Contains("[StartupShell] Code pack load completed."));
  EXPECT_TRUE(
      log.Contains("[Player] startup over: code pack loaded; the game entry has completed"));
  // The advice shows for its 5 s (and its 3 s video) and fades in 0.5 s.
  EXPECT_GE(engine::Time::realtimeSinceStartup(), 5.5);
  // With no frame or second bound given, the run can only have ended by a quit request, here the
  // one StartupConsole makes a frame after it logs "startup over".
  EXPECT_TRUE(engine::Application::quitRequested());
  engine::GameObject* view = engine::GameObject::Find("LoadingView");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->transform()->parent(), engine::GameObject::Find("UIRoot")->transform());
  EXPECT_FALSE(engine::GameObject::Find("HealthAdvice")) << "hidden after the fade";
}

// The packaged content of the run written by the test: the build's, with its code pack changed.
class PlayerContentTest : public PlayerTest {
 protected:
  // Sets the folder after parsing rather than through --packaged, so the other options, the demo
  // among them, keep the values they have without that argument.
  PlayerOptions DemoOver(const std::filesystem::path& packaged) {
    PlayerOptions options = Options({"--fast"});
    options.packaged_dir = packaged;
    return options;
  }
  // Works on a copy, so that a test can rewrite or delete files without touching the build's own
  // content. Call it once per test: the copy does not allow overwriting and would fail on files
  // already there.
  std::filesystem::path Packaged(CodePackLayout layout) {
    const std::filesystem::path packaged = temp_ / "source";
    std::filesystem::copy(CORVANE_PACKAGED_DIR, packaged, std::filesystem::copy_options::recursive);
    WritePackagedContent(packaged, DemoCodeImagePath(), layout);
    return packaged;
  }
};

// On the plain road: the per-item code pack is only written as plain content.
TEST_F(PlayerContentTest, APerItemCodePackReachesTheGameEntryToo) {
  corvane::testing::LogCapture log;
  PlayerOptions options = DemoOver(Packaged(CodePackLayout::PerItem));
  options.plain_catalog = true;
  EXPECT_EQ(player::Run(options), 0);
  EXPECT_TRUE(log.Contains("[HotCode.Entry] game entry reached."));
  EXPECT_TRUE(log.Contains("stage=CODEPACK_COMPLETED"));
  // Catches a run that went through the blob stage although the per-item layout was written.
  EXPECT_FALSE(log.Contains("stage=CodePackBlob"));
}

TEST_F(PlayerContentTest, ACodePackThatCannotLoadEndsTheRunWithOne) {
  const std::filesystem::path packaged = Packaged(CodePackLayout::Blob);
  // Removed only after Packaged has written the content, which could otherwise put the file back.
  // The start still gets as far as the code pack and fails there.
  std::filesystem::remove(packaged / "AssetCatalog" / "codepack.rsbd");
  corvane::testing::LogCapture log;
  // The 1 comes from StartupConsole, which stops with it when the watched load ends without
  // success, be it by a failed result or a raised error.
  EXPECT_EQ(player::Run(DemoOver(packaged)), 1);
  EXPECT_TRUE(
      log.Contains("stage=CODEPACK_FAILED CodePack 加载失败。message=HotCode business code "
                   "pack manifest missing."));
  EXPECT_FALSE(log.Contains("[HotCode.Entry]"));
  EXPECT_TRUE(log.Contains("[Player] startup over: code pack load failed"));
}

// The player over the demo content in each key mode, twice in one data folder: the first run
// downloads and activates the newer target (mode 2 keeps the packaged catalog by design), the
// second finds it in the catalog cache and asks the content-delivery folder for nothing.
class PlayerModeTest : public PlayerTest, public ::testing::WithParamInterface<int> {
 protected:
  // Returns the request list from the first matching line. The prefix is 33 characters long, so
  // "[Player] demo services answered: /config, /key" gives "/config, /key"; the two must change
  // together.
  static std::string DemoRequests(const corvane::testing::LogCapture& log) {
    for (const std::string& line : log.Texts(host::log::Level::Info))
      if (line.starts_with("[Player] demo services answered: ")) return line.substr(33);
    return "(none logged)";
  }
  // Yields the message only if the decision was logged exactly once. The fallback holds none of
  // the fragments searched for, so a missing or repeated decision fails the test and shows up in
  // its output.
  static std::string Decision(const corvane::testing::LogCapture& log) {
    const auto messages = startup::testing::FlowMessages(log, "TARGET_CATALOG_DECISION_COMPLETED");
    return messages.size() == 1 ? messages[0] : "(not once)";
  }
};

TEST_P(PlayerModeTest, TheFirstRunActivatesTheTargetAndTheNextHitsTheCache) {
  const int mode = GetParam();
  const std::vector<std::string> args = {"--fast", "--mode", std::to_string(mode)};
  const std::string catalog_path = "/cdn/android/1.1.0/addressables/catalog.enc";
  {
    // Lives in its own block, so this capture is gone before the second run's begins and the stage
    // counts below cover that run alone.
    corvane::testing::LogCapture log;
    ASSERT_EQ(player::Run(Options(args)), 0);
    EXPECT_TRUE(log.Contains("[HotCode.Entry] game entry reached."));
    const std::string requests = DemoRequests(log);
    if (mode == 2) {
      EXPECT_NE(Decision(log).find("packaged=True, targetActivated=False, resourceVersion=1.0.0"),
                std::string::npos)
          << Decision(log);
      EXPECT_EQ(requests, "/config");
    } else {
      EXPECT_NE(Decision(log).find("packaged=False, targetActivated=True, resourceVersion=1.1.0"),
                std::string::npos)
          << Decision(log);
      // Only mode 1 asks the service for a key, between the configuration and the catalog; mode 0
      // goes straight from one to the other.
      EXPECT_EQ(requests,
                mode == 1 ? "/config, /key, " + catalog_path : "/config, " + catalog_path);
    }
    // The key travels in the package only where the package is the key source.
    EXPECT_EQ(std::filesystem::exists(temp_ / "data/packaged/AssetCatalog/"
                                              "ResourceSecurityRuntimeProfile.bytes"),
              mode == 2);
    EXPECT_FALSE(std::filesystem::exists(temp_ / "data/packaged/AssetCatalog/catalog.json"));
  }

  // As a new process, in the same data folder.
  TearDown();
  SetUp();
  corvane::testing::LogCapture log;
  ASSERT_EQ(player::Run(Options(args)), 0);
  EXPECT_TRUE(log.Contains("[HotCode.Entry] game entry reached."));
  const std::vector<std::string> stages = startup::testing::FlowStages(log);
  EXPECT_EQ(std::count(stages.begin(), stages.end(), "TARGET_CATALOG_DOWNLOAD_BEGIN"), 0);
  // Mode 2 stays with the packaged catalog, so it has neither a download nor a cache hit.
  EXPECT_EQ(std::count(stages.begin(), stages.end(), "TARGET_CATALOG_CACHE_HIT"),
            mode == 2 ? 0 : 1);
  // The cache spares the catalog request only: mode 1 asks for its key again in the new process.
  EXPECT_EQ(DemoRequests(log), mode == 1 ? "/config, /key" : "/config");
  if (mode != 2) {
    // The version is already 1.1.0 from the cached catalog, yet targetActivated is False because
    // this run activates nothing new.
    EXPECT_NE(Decision(log).find("packaged=False, targetActivated=False, resourceVersion=1.1.0"),
              std::string::npos)
        << Decision(log);
  }
}

INSTANTIATE_TEST_SUITE_P(KeyModes, PlayerModeTest, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

TEST_F(PlayerTest, ThePlainCatalogRoadStillBootsIntoTheGameEntry) {
  corvane::testing::LogCapture log;
  EXPECT_EQ(player::Run(Options({"--fast", "--plain-catalog"})), 0);
  const std::vector<std::string> stages = startup::testing::FlowStages(log);
  EXPECT_EQ(std::count(stages.begin(), stages.end(), "PLAIN_CATALOG_READY"), 1);
  EXPECT_EQ(std::count(stages.begin(), stages.end(), "BASELINE_CATALOG_PREPARE"), 0);
  EXPECT_TRUE(log.Contains("provider=PlainAssets"));
  EXPECT_TRUE(log.Contains("[HotCode.Entry] game entry reached."));
  // The plain road stays at 1.0.0, while the encrypted demo run above reaches the game entry with
  // 1.1.0.
  EXPECT_TRUE(log.Contains("localResVersion=1.0.0"));
  // Only the plain content is staged.
  EXPECT_TRUE(std::filesystem::exists(temp_ / "data/packaged/AssetCatalog/catalog.json"));
  EXPECT_FALSE(std::filesystem::exists(temp_ / "data/packaged/AssetCatalog/catalog.enc"));
  EXPECT_FALSE(std::filesystem::exists(temp_ / "data/packaged/AssetCatalog/startup.rsbd"));
}

// Ends the run from inside a frame, with a code that differs from the 0 and 1 StartupConsole uses,
// so the result can only be its own.
class Quitter : public engine::ComponentOf<Quitter> {
 protected:
  void Update() override {
    if (engine::Time::frameCount() == 3) engine::Application::Quit(4);
  }
};

TEST_F(PlayerTest, QuitEndsTheRunWithItsExitCode) {
  // Registers under the name of the launch scene that SetUp's installers set up, so the run opens
  // this scene with the quitter in place of the real start.
  engine::SceneManager::Register(
      "Launch", 0, [](engine::Scene) { engine::GameObject::Create("q")->AddComponent<Quitter>(); });
  EXPECT_EQ(player::Run(Options({"--fast", "--seconds", "30"})), 4);
  // The bound of 30 s would allow 1800 frames; the frame that calls Quit is the last one counted.
  EXPECT_EQ(engine::Time::frameCount(), 3);
}

}  // namespace
}  // namespace corvane::player
