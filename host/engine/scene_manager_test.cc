/*
 * The fixture registers two small scenes, and the tests load them by name, by index and
 * asynchronously, checking which objects survive. A marker component writes its object's name to a
 * global list when destroyed, which makes the teardown visible. Other cases cover refused names
 * and registrations and the scene that exists before any load.
 */
#include "host/engine/scene_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/engine/game_object.h"
#include "host/errors.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"

namespace corvane::host::engine {
namespace {

using corvane::testing::RunFrames;
using corvane::testing::RunUntil;

// Shared by all tests in the process, hence the clear in SetUp.
std::vector<std::string> g_destroyed;

class Marker : public ComponentOf<Marker> {
 protected:
  void OnDestroy() override { g_destroyed.push_back(name()); }
};

class SceneManagerTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_destroyed.clear();
    // The builder captures the fixture, so this registration is usable only while the current test
    // is alive.
    SceneManager::Register("Launch", 0, [this](Scene scene) {
      ++launch_builds_;
      // Checks that the new scene is already active while its builder runs.
      EXPECT_EQ(scene, SceneManager::GetActiveScene());
      GameObject::Create("UIRoot")->AddComponent<Marker>();
    });
    SceneManager::Register("Game", 1, [](Scene) { GameObject::Create("World"); });
  }
  int launch_builds_ = 0;
};

TEST_F(SceneManagerTest, LoadingKeepsPersistentObjectsAndDestroysTheRest) {
  SceneManager::LoadScene("Launch");
  Scene launch = SceneManager::GetActiveScene();
  EXPECT_EQ(launch.name(), "Launch");
  EXPECT_EQ(launch.buildIndex(), 0);
  GameObject* kept = GameObject::Create("AsyncKit");
  kept->AddComponent<Marker>();
  Object::DontDestroyOnLoad(kept);
  GameObject* child = GameObject::Create("child", GameObject::Find("UIRoot")->transform());
  Object::DontDestroyOnLoad(child);  // only roots can be kept: ignored with a warning
  Ref<GameObject> root_ref = GameObject::Find("UIRoot");

  SceneManager::LoadScene(1);
  // AsyncKit carries a Marker too, so its absence here shows that it was kept. The child goes with
  // UIRoot but has no Marker to record it.
  EXPECT_EQ(g_destroyed, std::vector<std::string>{"UIRoot"});
  EXPECT_FALSE(root_ref);
  EXPECT_FALSE(launch.isLoaded());
  EXPECT_EQ(GameObject::Find("AsyncKit"), kept);
  EXPECT_EQ(kept->scene().name(), "DontDestroyOnLoad");
  EXPECT_EQ(SceneManager::GetActiveScene().name(), "Game");
  ASSERT_EQ(SceneManager::GetActiveScene().GetRootGameObjects().size(), 1u);
  EXPECT_EQ(SceneManager::GetActiveScene().GetRootGameObjects()[0]->name(), "World");
}

TEST_F(SceneManagerTest, TheFirstSceneCanBeReloadedInTheSameProcess) {
  SceneManager::LoadScene(0);
  SceneManager::LoadScene(0);
  EXPECT_EQ(launch_builds_, 2);
  // Two loads give one destruction: the first finds no UIRoot to remove, and the second removes
  // the one built by the first before building another.
  EXPECT_EQ(g_destroyed, std::vector<std::string>{"UIRoot"});
  EXPECT_NE(GameObject::Find("UIRoot"), nullptr);
}

TEST_F(SceneManagerTest, AsyncLoadCompletesInTheNextFrame) {
  std::vector<std::string> loaded;
  SceneManager::sceneLoaded().Attach([&](Scene s) { loaded.push_back(s.name()); });
  tasks::AsyncOperationPtr operation = SceneManager::LoadSceneAsync("Game");
  // Queueing alone changes nothing: the operation is open and the builder has not run.
  EXPECT_FALSE(operation->IsDone());
  EXPECT_EQ(GameObject::Find("World"), nullptr);
  EXPECT_TRUE(RunUntil([&] { return operation->IsDone(); }, 1));
  EXPECT_EQ(operation->progress(), 1.0f);
  EXPECT_NE(GameObject::Find("World"), nullptr);
  EXPECT_EQ(loaded, std::vector<std::string>{"Game"});
}

TEST_F(SceneManagerTest, UnknownScenesAndClashingRegistrationsAreRefused) {
  EXPECT_THROW(SceneManager::LoadScene("Missing"), ArgumentException);
  EXPECT_THROW(SceneManager::LoadScene(7), ArgumentException);
  // The lookup happens before queueing, so the error comes from the call itself and not through an
  // operation.
  EXPECT_THROW((void)SceneManager::LoadSceneAsync("Missing"), ArgumentException);
  // The empty builders do not matter here, because the clash is found before anything is stored.
  EXPECT_THROW(SceneManager::Register("Other", 0, {}), InvalidOperationException);
  EXPECT_THROW(SceneManager::Register("Launch", 5, {}), InvalidOperationException);
  SceneManager::Register("Launch", 0, [](Scene) {});  // same pair: replaced
  SceneManager::LoadScene("Launch");
  // The builder from SetUp would have made UIRoot; finding none proves that the replacement ran.
  EXPECT_EQ(GameObject::Find("UIRoot"), nullptr);
}

TEST_F(SceneManagerTest, ObjectsBeforeAnyLoadLiveInAnUnnamedScene) {
  GameObject* early = GameObject::Create("early");
  EXPECT_EQ(early->scene().name(), "");
  EXPECT_EQ(early->scene().buildIndex(), -1);
  // The unnamed starting scene is unloaded like any other, so the first load destroys what was
  // created in it.
  Ref<GameObject> ref = early;
  SceneManager::LoadScene(0);
  EXPECT_FALSE(ref);
}

}  // namespace
}  // namespace corvane::host::engine
