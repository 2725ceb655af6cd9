/*
 * Exercises both singleton bases: Singleton through plain classes, and EngineSingleton through a
 * component attached to an engine object. The small classes record construction and Init in
 * counters or flags, which the tests read to tell a reused instance from a new one. Instances are
 * static per type, so each test of the plain base uses a class of its own and sees no leftovers
 * from the others.
 */
#include "foundation/singleton.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/engine_singleton.h"
#include "host/engine/scene_manager.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"

namespace corvane::foundation {
namespace {

using host::engine::GameObject;

// Settings and Contended both add to this, so the race test compares with a count read beforehand
// rather than a fixed number.
std::atomic<int> constructed{0};

class Settings : public Singleton<Settings> {
 public:
  Settings() { ++constructed; }
  int value = 0;
  bool initialised = false;

 protected:
  // Runs on the finished object, so the override is reached.
  void Init() override { initialised = true; }
};

TEST(SingletonTest, OneInstanceUntilDestroyThenANewInitialisedOne) {
  const auto first = Settings::Instance();
  EXPECT_TRUE(first->initialised);
  EXPECT_EQ(Settings::Ins(), first);
  first->value = 5;

  // `first` keeps the old object alive, so the comparison below is between two live objects and
  // cannot be fooled by a reused address.
  first->Destroy();
  const auto second = Settings::Instance();
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->initialised);
  EXPECT_EQ(second->value, 0);
  EXPECT_EQ(first->value, 5);  // still usable by whoever holds it
}

class Contended : public Singleton<Contended> {
 public:
  Contended() { ++constructed; }
};

TEST(SingletonTest, ThreadsRacingForTheFirstUseShareOneInstance) {
  const int before = constructed.load();
  // Sized before the threads start and not resized afterwards, because each thread holds a
  // reference to its slot.
  std::vector<std::shared_ptr<Contended>> seen(8);
  {
    // A jthread joins when destroyed, so the closing brace waits for all eight before `seen` is
    // read.
    std::vector<std::jthread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = Contended::Instance(); });
  }
  for (const auto& instance : seen) EXPECT_EQ(instance, seen.front());
  EXPECT_EQ(constructed.load(), before + 1);
}

class Recursive : public Singleton<Recursive> {
 protected:
  // Runs while creating_ is set. The recursive mutex lets the same thread lock again and reach the
  // throw instead of blocking on itself.
  void Init() override { Instance(); }
};

TEST(SingletonTest, InitAskingForTheInstanceRaises) {
  EXPECT_THROW(Recursive::Instance(), host::InvalidOperationException);
  EXPECT_THROW(Recursive::Instance(), host::InvalidOperationException);  // not stuck half-made
}

class AudioManager : public EngineSingleton<AudioManager> {
 public:
  int inits = 0;

 protected:
  void Init() override { ++inits; }
};

class EngineSingletonTest : public corvane::testing::EngineTest {};

TEST_F(EngineSingletonTest, CreatesAPersistentObjectNamedAfterTheType) {
  AudioManager& manager = AudioManager::Instance();
  EXPECT_EQ(&AudioManager::Instance(), &manager);
  EXPECT_EQ(manager.inits, 1);
  GameObject* object = GameObject::Find("[ AudioManager ]");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetComponent<AudioManager>(), &manager);

  // The callback puts nothing into the new scene, so the manager found after the load has to be
  // the one made before it.
  host::engine::SceneManager::Register("Other", 1, [](host::engine::Scene) {});
  host::engine::SceneManager::LoadScene("Other");
  EXPECT_EQ(&AudioManager::Instance(), &manager);

  // A second one destroys its own object and does not initialise.
  GameObject* second = GameObject::Create("second");
  AudioManager* duplicate = second->AddComponent<AudioManager>();
  EXPECT_EQ(duplicate->inits, 0);
  corvane::testing::RunFrames(1);
  EXPECT_EQ(GameObject::Find("second"), nullptr);
  EXPECT_EQ(&AudioManager::Instance(), &manager);

  // Once destroyed, the next use makes another.
  host::engine::Object::DestroyImmediate(object);
  AudioManager& fresh = AudioManager::Instance();
  EXPECT_NE(GameObject::Find("[ AudioManager ]"), nullptr);
  EXPECT_EQ(fresh.inits, 1);
}

// A component placed by hand before the first use is adopted; the missing bracketed name shows
// that no second object was made.
TEST_F(EngineSingletonTest, FindsOneAlreadyInTheScene) {
  GameObject* placed = GameObject::Create("placed");
  AudioManager* manager = placed->AddComponent<AudioManager>();
  EXPECT_EQ(&AudioManager::Instance(), manager);
  EXPECT_EQ(GameObject::Find("[ AudioManager ]"), nullptr);
}

}  // namespace
}  // namespace corvane::foundation
