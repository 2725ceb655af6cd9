#include "player/player.h"

#include <gtest/gtest.h>

#include "host/engine/application.h"
#include "host/engine/game_object.h"
#include "host/engine/scene_manager.h"
#include "host/engine/static_installer.h"
#include "host/engine/time.h"
#include "host/errors.h"
#include "testing/engine_test.h"
#include "testing/temp_dir.h"

namespace corvane::player {
namespace {

namespace engine = host::engine;

class PlayerTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::StaticInstallers::RunAllForTest();  // the launch scene
  }
  PlayerOptions Options(std::vector<std::string> args) {
    args.push_back("--data");
    args.push_back((temp_ / "data").string());
    return ParseOptions(args);
  }
  corvane::testing::TempDir temp_;
};

TEST_F(PlayerTest, ParsesOptions) {
  const PlayerOptions options = ParseOptions(
      {"--fast", "--frames", "10", "--seconds", "2.5", "--data", "d", "--packaged", "p"});
  EXPECT_TRUE(options.fast);
  EXPECT_EQ(options.frames, 10);
  EXPECT_EQ(options.seconds, 2.5);
  EXPECT_EQ(options.data_dir, "d");
  EXPECT_EQ(options.packaged_dir, "p");
  const PlayerOptions defaults = ParseOptions({});
  EXPECT_FALSE(defaults.fast);
  EXPECT_FALSE(defaults.frames);
  EXPECT_FALSE(defaults.data_dir.empty());
  for (const auto& bad : std::vector<std::vector<std::string>>{{"--frames"},
                                                               {"--frames", "ten"},
                                                               {"--seconds", "-1"},
                                                               {"--seconds", "nan"},
                                                               {"--bogus"}}) {
    EXPECT_THROW(ParseOptions(bad), host::ArgumentException) << bad[0];
  }
}

TEST_F(PlayerTest, FastModeRunsSixtyStepsASecondUntilTheBound) {
  EXPECT_EQ(player::Run(Options({"--fast", "--seconds", "2"})), 0);
  EXPECT_EQ(engine::Time::frameCount(), 120);
  EXPECT_EQ(engine::SceneManager::GetActiveScene().name(), "Launch");
  EXPECT_TRUE(std::filesystem::is_directory(temp_ / "data"));
  EXPECT_EQ(engine::Application::persistentDataPath(), temp_ / "data");

  EXPECT_EQ(player::Run(Options({"--fast", "--frames", "5"})), 0);
  EXPECT_EQ(engine::Time::frameCount(), 5);
}

class Quitter : public engine::ComponentOf<Quitter> {
 protected:
  void Update() override {
    if (engine::Time::frameCount() == 3) engine::Application::Quit(4);
  }
};

TEST_F(PlayerTest, QuitEndsTheRunWithItsExitCode) {
  engine::SceneManager::Register(
      "Launch", 0, [](engine::Scene) { engine::GameObject::Create("q")->AddComponent<Quitter>(); });
  EXPECT_EQ(player::Run(Options({"--fast", "--seconds", "30"})), 4);
  EXPECT_EQ(engine::Time::frameCount(), 3);
}

}  // namespace
}  // namespace corvane::player
