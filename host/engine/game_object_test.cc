/*
 * Drives the engine frame by frame and checks hook order, activation, destruction, lookup,
 * hierarchy, routines, member tasks and copying. Probe is the main instrument: its hooks append to
 * g_calls, and Take hands that list over and empties it, so an expectation covers just the calls
 * since the previous Take. Work that waits for a frame, such as Start or a deferred Destroy,
 * happens only once RunFrames is called.
 */
#include "host/engine/game_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/engine/player_loop.h"
#include "host/engine/scene_manager.h"
#include "host/errors.h"
#include "host/tasks/task.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::host::engine {
namespace {

using corvane::testing::RunFrames;
using Strings = std::vector<std::string>;

// Shared by all probes, so the order of calls between different components can be checked too.
Strings g_calls;

// Records its lifecycle calls as "<id>.<hook>".
class Probe : public ComponentOf<Probe> {
 public:
  // The order has to be given at construction, because ExecutionOrder is read once, when the
  // component is added.
  explicit Probe(std::string id, int order = 0) : id_(std::move(id)), order_(order) {}
  int ExecutionOrder() const override { return order_; }
  std::string id_;
  std::function<void(Probe&)> on_update;
  Ref<GameObject> link;

 protected:
  void Awake() override { Log("Awake"); }
  void OnEnable() override { Log("OnEnable"); }
  void Start() override { Log("Start"); }
  void Update() override {
    // Logged before the callback, so the call is on record even when the callback throws or
    // destroys the probe.
    Log("Update");
    if (on_update) on_update(*this);
  }
  void LateUpdate() override { Log("LateUpdate"); }
  void OnDisable() override { Log("OnDisable"); }
  void OnDestroy() override { Log("OnDestroy"); }

 private:
  void Log(const char* hook) { g_calls.push_back(id_ + "." + hook); }
  int order_;
};

class GameObjectTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_calls.clear();
  }
  static Strings Take() { return std::exchange(g_calls, {}); }
};

TEST_F(GameObjectTest, LifecycleCallsComeInEngineOrder) {
  GameObject* go = GameObject::Create("probe");
  Probe* probe = go->AddComponent<Probe>("p");
  EXPECT_EQ(Take(), (Strings{"p.Awake", "p.OnEnable"}));
  RunFrames(2);
  EXPECT_EQ(Take(), (Strings{"p.Start", "p.Update", "p.LateUpdate", "p.Update", "p.LateUpdate"}));
  probe->SetEnabled(false);
  // This frame runs while the probe is disabled; the next Take shows that it brought no Update or
  // LateUpdate.
  RunFrames(1);
  probe->SetEnabled(true);
  EXPECT_EQ(Take(), (Strings{"p.OnDisable", "p.OnEnable"}));
  go->SetActive(false);
  go->SetActive(true);
  EXPECT_EQ(Take(), (Strings{"p.OnDisable", "p.OnEnable"}));
  Object::Destroy(go);
  EXPECT_TRUE(Take().empty()) << "destroy waits for the end of the frame";
  RunFrames(1);
  // The object marked for destruction still gets its full last frame, and the closing hooks come
  // after LateUpdate.
  EXPECT_EQ(Take(), (Strings{"p.Update", "p.LateUpdate", "p.OnDisable", "p.OnDestroy"}));
}

TEST_F(GameObjectTest, InactiveObjectsWakeWhenFirstActivated) {
  GameObject* parent = GameObject::Create("parent");
  // Switched off before the child gets its probe; otherwise AddComponent would wake the probe at
  // once.
  parent->SetActive(false);
  GameObject* child = GameObject::Create("child", parent->transform());
  child->AddComponent<Probe>("c");
  EXPECT_TRUE(child->activeSelf());
  EXPECT_FALSE(child->activeInHierarchy());
  RunFrames(1);
  EXPECT_TRUE(Take().empty());
  parent->SetActive(true);
  EXPECT_EQ(Take(), (Strings{"c.Awake", "c.OnEnable"}));
  // Destroying an object never woken calls nothing.
  GameObject* sleeper = GameObject::Create("sleeper");
  sleeper->SetActive(false);
  sleeper->AddComponent<Probe>("s");
  Object::DestroyImmediate(sleeper);
  EXPECT_TRUE(Take().empty());
}

TEST_F(GameObjectTest, FramePhasesRunInOrder) {
  Strings phases;
  // Created first but given the higher order, so the expected calls show that ExecutionOrder
  // outranks order of creation.
  auto* late = GameObject::Create("late")->AddComponent<Probe>("late", 10);
  auto* early = GameObject::Create("early")->AddComponent<Probe>("early", -10);
  (void)late;
  early->on_update = [&](Probe& self) {
    // Later frames find the list filled, so the task and the routine are started once.
    if (phases.empty()) {
      phases.push_back("first update");
      // Waits begun inside the frame.
      [](Strings& p) -> tasks::Task<> {
        // The list comes in as a parameter, not a capture: the closure is a temporary that is gone
        // when the task resumes, while the coroutine frame keeps its parameters.
        co_await tasks::Yield(tasks::Phase::Update);
        p.push_back("task after update");
        co_await tasks::Yield(tasks::Phase::AfterLateUpdate);
        p.push_back("task after late update");
        co_await tasks::EndOfFrame();
        p.push_back("task at end of frame");
      }(phases)
                            .Forget();
      self.StartCoroutine([](Strings& p) -> tasks::Routine {
        co_yield nullptr;
        p.push_back("routine next frame");
        co_yield tasks::WaitForEndOfFrame();
        p.push_back("routine at end of frame");
      }(phases));
    }
  };
  Take();
  RunFrames(1);
  EXPECT_EQ(Take(), (Strings{"early.Start", "late.Start", "early.Update", "late.Update",
                             "early.LateUpdate", "late.LateUpdate"}));
  // The routine has added nothing yet, as its first yield waits for the next frame.
  EXPECT_EQ(phases, (Strings{"first update", "task after update", "task after late update",
                             "task at end of frame"}));
  RunFrames(1);
  EXPECT_EQ(phases.back(), "routine at end of frame");
  // Index 4 is the first entry after the four of the first frame.
  EXPECT_EQ(phases[4], "routine next frame");
}

TEST_F(GameObjectTest, DestroyedObjectsReadAsAbsent) {
  GameObject* go = GameObject::Create("doomed");
  Probe* probe = go->AddComponent<Probe>("d");
  GameObject* child = GameObject::Create("child", go->transform());
  Ref<GameObject> ref = go;
  Ref<Probe> probe_ref = probe;
  Ref<GameObject> child_ref = child;
  Object::Destroy(go);
  EXPECT_TRUE(ref.IsAlive()) << "alive until the end of the frame";
  RunFrames(1);
  EXPECT_FALSE(ref.IsAlive());
  EXPECT_EQ(ref.get(), nullptr);
  EXPECT_TRUE(ref == nullptr);
  EXPECT_FALSE(probe_ref);
  EXPECT_FALSE(child_ref) << "children go with their parent";
  // Going through a dead Ref with the arrow throws, where get() gives null, so the access never
  // reaches the object's memory.
  EXPECT_THROW((void)ref->name(), InvalidOperationException);
  EXPECT_EQ(GameObject::Find("doomed"), nullptr);
}

TEST_F(GameObjectTest, ObjectsMayDestroyThemselvesAndOthersDuringUpdate) {
  auto* a = GameObject::Create("a")->AddComponent<Probe>("a");
  auto* b = GameObject::Create("b")->AddComponent<Probe>("b");
  Ref<Probe> b_ref = b;
  a->on_update = [&](Probe& self) {
    // b has had its Start but not its Update in this frame, so destroying it now must take it out
    // of the phase already running.
    Object::DestroyImmediate(b_ref.get());
    Object::DestroyImmediate(self.gameObject());
    self.id_ = "a-after";  // memory stays valid until the end of the frame
  };
  Take();
  RunFrames(2);
  // Neither probe reaches LateUpdate, b has no Update at all, and the second frame adds nothing.
  EXPECT_EQ(Take(), (Strings{"a.Start", "b.Start", "a.Update", "b.OnDisable", "b.OnDestroy",
                             "a.OnDisable", "a.OnDestroy"}));
  EXPECT_FALSE(b_ref);
}

TEST_F(GameObjectTest, DestroyingAComponentLeavesTheObject) {
  GameObject* go = GameObject::Create("host");
  Probe* probe = go->AddComponent<Probe>("p");
  Take();
  Object::DestroyImmediate(probe);
  EXPECT_EQ(Take(), (Strings{"p.OnDisable", "p.OnDestroy"}));
  EXPECT_EQ(go->GetComponent<Probe>(), nullptr);
  // The transform cannot be destroyed on its own, since every game object relies on having one.
  EXPECT_THROW(Object::Destroy(go->transform()), InvalidOperationException);
}

TEST_F(GameObjectTest, FindSkipsInactiveObjectsWhilePathLookupDoesNot) {
  GameObject* root = GameObject::Create("UIRoot");
  GameObject* panel = GameObject::Create("Panel", root->transform());
  GameObject* label = GameObject::Create("Label", panel->transform());
  EXPECT_EQ(GameObject::Find("Label"), label);
  EXPECT_EQ(GameObject::Find("UIRoot/Panel/Label"), label);
  EXPECT_EQ(GameObject::Find("/Panel"), nullptr) << "not a root";
  panel->SetActive(false);
  // Label is still switched on itself; its inactive parent is what hides it.
  EXPECT_EQ(GameObject::Find("Label"), nullptr);
  EXPECT_EQ(GameObject::Find("Panel"), nullptr);
  // Transform lookup by path ignores the active state, unlike GameObject::Find.
  EXPECT_EQ(root->transform()->Find("Panel/Label"), label->transform());
  EXPECT_EQ(root->transform()->Find("Panel/Missing"), nullptr);
  EXPECT_EQ(root->transform()->Find(""), nullptr);
}

TEST_F(GameObjectTest, ComponentLookupInChildrenParentsAndScenes) {
  GameObject* root = GameObject::Create("root");
  GameObject* hidden = GameObject::Create("hidden", root->transform());
  hidden->SetActive(false);
  Probe* deep = hidden->AddComponent<Probe>("deep");
  // The search starts at an active root but does not enter the hidden child.
  EXPECT_EQ(root->GetComponentInChildren<Probe>(), nullptr);
  EXPECT_EQ(root->GetComponentInChildren<Probe>(true), deep);
  EXPECT_EQ(FindObjectOfType<Probe>(), nullptr);
  EXPECT_EQ(FindObjectOfType<Probe>(true), deep);
  // The search begins with the component's own object, so it finds the transform of hidden, not
  // that of root. The flag is needed because hidden is inactive.
  EXPECT_EQ(deep->GetComponentInParent<Transform>(true), hidden->transform());
  GameObject* shown = GameObject::Create("shown", root->transform());
  Probe* visible = shown->AddComponent<Probe>("visible");
  EXPECT_EQ(root->GetComponentInChildren<Probe>(), visible);
  EXPECT_EQ(FindObjectsOfType<Probe>(true).size(), 2u);
}

TEST_F(GameObjectTest, HierarchyAndSiblingOrder) {
  GameObject* parent = GameObject::Create("parent");
  GameObject* a = GameObject::Create("a", parent->transform());
  GameObject* b = GameObject::Create("b", parent->transform());
  GameObject* c = GameObject::Create("c", parent->transform());
  // The children go from a, b, c to b, c, a, and after the move of c below to c, b, a.
  a->transform()->SetAsLastSibling();
  EXPECT_EQ(parent->transform()->GetChild(0), b->transform());
  EXPECT_EQ(a->transform()->GetSiblingIndex(), 2);
  c->transform()->SetAsFirstSibling();
  EXPECT_EQ(parent->transform()->GetChild(0), c->transform());
  // Three children make 0 to 2 the valid indices.
  EXPECT_THROW(parent->transform()->GetChild(3), ArgumentOutOfRangeException);
  // a is a child of parent, so this would close the hierarchy into a loop.
  EXPECT_THROW(parent->transform()->SetParent(a->transform()), ArgumentException);
  b->transform()->SetParent(nullptr);
  EXPECT_EQ(b->transform()->parent(), nullptr);
  // The two roots are parent and the detached b.
  EXPECT_EQ(SceneManager::GetActiveScene().rootCount(), 2);
}

TEST_F(GameObjectTest, ReparentingUnderAnInactiveParentDisables) {
  GameObject* off = GameObject::Create("off");
  off->SetActive(false);
  GameObject* go = GameObject::Create("go");
  go->AddComponent<Probe>("p");
  Take();
  go->transform()->SetParent(off->transform());
  // The object's own flag is untouched; losing an active parent chain is enough to deliver
  // OnDisable.
  EXPECT_EQ(Take(), Strings{"p.OnDisable"});
}

TEST_F(GameObjectTest, DeactivationStopsRoutinesWhileDisablingDoesNot) {
  GameObject* go = GameObject::Create("host");
  Probe* probe = go->AddComponent<Probe>("p");
  int steps = 0;
  // The closure is a named local, so the captured counter stays reachable for as long as the
  // routines are stepped.
  auto forever = [&]() -> tasks::Routine {
    for (;;) {
      ++steps;
      co_yield nullptr;
    }
  };
  tasks::RoutineHandle handle = probe->StartCoroutine(forever());
  probe->SetEnabled(false);
  RunFrames(1);
  // One step ran inside StartCoroutine and one in the frame, although the component was disabled
  // in between.
  EXPECT_EQ(steps, 2);
  EXPECT_TRUE(handle.IsRunning());
  go->SetActive(false);
  EXPECT_FALSE(handle.IsRunning());
  corvane::testing::LogCapture log;
  // Starting on an inactive object gives an empty handle and one error line instead of an
  // exception.
  EXPECT_FALSE(probe->StartCoroutine(forever()).IsValid());
  EXPECT_EQ(log.Count("is inactive"), 1u);
}

TEST_F(GameObjectTest, InstantiateCopiesATemplateWithItsReferences) {
  GameObject* prefab = GameObject::CreateTemplate("LoadingView", true);
  GameObject* bar = GameObject::CreateUI("Bar", prefab->transform());
  Probe* probe = prefab->AddComponent<Probe>("view");
  // Points from one object of the template to another, which is the kind of reference Instantiate
  // has to redirect.
  probe->link = bar;
  bar->SetTag("Progress");
  RunFrames(1);
  EXPECT_TRUE(g_calls.empty()) << "templates get no callbacks";
  EXPECT_EQ(GameObject::Find("LoadingView"), nullptr);

  GameObject* root = GameObject::CreateUI("UIRoot");
  GameObject* view = Object::Instantiate(prefab, root->transform());
  // Awake and OnEnable run during Instantiate, with no frame in between.
  EXPECT_EQ(Take(), (Strings{"view.Awake", "view.OnEnable"}));
  EXPECT_EQ(view->transform()->parent(), root->transform());
  EXPECT_FALSE(view->IsTemplate());
  ASSERT_NE(view->rectTransform(), nullptr);
  Probe* copy = view->GetComponent<Probe>();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, probe);
  GameObject* bar_copy = view->transform()->Find("Bar")->gameObject();
  EXPECT_EQ(copy->link.get(), bar_copy) << "a reference into the template points into the copy";
  EXPECT_EQ(bar_copy->tag(), "Progress");
  // Redirecting the copy's reference leaves the template's own as it was.
  EXPECT_EQ(probe->link.get(), bar);

  // Copying a component gives the copy's matching component.
  Probe* second = Object::Instantiate(probe);
  // With no parent given, the copied object becomes a root.
  EXPECT_EQ(second->transform()->parent(), nullptr);
  EXPECT_EQ(second->link->name(), "Bar");
  EXPECT_NE(second->link.get(), bar);
}

// Derives from Component directly, so it keeps the base Clone, which throws.
class Uncopyable : public Component {};

TEST_F(GameObjectTest, ComponentsNotDerivedFromComponentOfCannotBeCopied) {
  GameObject* prefab = GameObject::CreateTemplate("t");
  prefab->AddComponent<Uncopyable>();
  EXPECT_THROW(Object::Instantiate(prefab), NotSupportedException);
  // The failed copy must leave no half-built object behind in the scene.
  EXPECT_EQ(SceneManager::GetActiveScene().rootCount(), 0);
}

TEST_F(GameObjectTest, HookErrorsAreLoggedAndTheFrameGoesOn) {
  corvane::testing::LogCapture log;
  auto* bad = GameObject::Create("bad")->AddComponent<Probe>("bad");
  GameObject::Create("good")->AddComponent<Probe>("good");
  bad->on_update = [](Probe&) { throw InvalidDataException("update failed"); };
  Take();
  RunFrames(1);
  EXPECT_EQ(log.Texts(log::Level::Error), Strings{"InvalidDataException: update failed"});
  // The throwing probe still gets its LateUpdate, and the probe after it is updated as usual.
  EXPECT_EQ(Take(), (Strings{"bad.Start", "good.Start", "bad.Update", "good.Update",
                             "bad.LateUpdate", "good.LateUpdate"}));
}

// A component whose member task would outlive it.
class Waiter : public ComponentOf<Waiter> {
 public:
  tasks::Task<> WaitForGate(tasks::TaskCompletionSource<> gate) {
    co_await gate.task();
    // Writes through this after the wait, so resuming once the component is freed would write to
    // dead memory.
    resumed = true;
  }
  bool resumed = false;
};

TEST_F(GameObjectTest, MemberTasksEndWhenTheComponentIsDestroyed) {
  tasks::TaskCompletionSource<> gate;
  Waiter* waiter = GameObject::Create("w")->AddComponent<Waiter>();
  tasks::Task<> task = waiter->WaitForGate(gate);
  Object::Destroy(waiter->gameObject());
  RunFrames(1);
  // The gate is still closed here, so it is the destruction that ended the task.
  EXPECT_TRUE(task.IsCanceled());
  gate.SetResult();  // nothing resumes into the freed component
}

// Destroyed at once, a component's memory lives until the end of the frame; its tasks must not
// resume into it meanwhile, also when it is destroyed from inside one of them.
TEST_F(GameObjectTest, MemberTasksNeverResumeAfterAnImmediateDestroy) {
  struct Case {
    const char* name;
    bool whole_object;
  } cases[] = {{"component", false}, {"game object", true}};
  for (const auto& c : cases) {
    tasks::TaskCompletionSource<> gate;
    Waiter* waiter = GameObject::Create("w")->AddComponent<Waiter>();
    tasks::Task<> task = waiter->WaitForGate(gate);
    if (c.whole_object)
      Object::DestroyImmediate(waiter->gameObject());
    else
      Object::DestroyImmediate(waiter);
    // Opens the gate between the destruction and the end of the frame, while the task would still
    // have a valid object to resume into.
    gate.SetResult();
    EXPECT_FALSE(waiter->resumed) << c.name;  // memory still valid until the end of the frame
    RunFrames(1);
    EXPECT_TRUE(task.IsCanceled()) << c.name;
  }
}

class SelfDestroyer : public ComponentOf<SelfDestroyer> {
 public:
  tasks::Task<> DestroyThenWait(tasks::TaskCompletionSource<> gate) {
    Object::DestroyImmediate(this);
    ran_on = true;  // the running task goes on until it suspends
    co_await gate.task();
    resumed = true;
  }
  bool ran_on = false;
  bool resumed = false;
};

TEST_F(GameObjectTest, AComponentDestroyedFromItsOwnTaskStopsAtTheNextWait) {
  tasks::TaskCompletionSource<> gate;
  SelfDestroyer* c = GameObject::Create("s")->AddComponent<SelfDestroyer>();
  tasks::Task<> task = c->DestroyThenWait(gate);
  // The task runs up to its first wait inside the call itself, so no frame is needed to get here.
  EXPECT_TRUE(c->ran_on);
  gate.SetResult();
  EXPECT_FALSE(c->resumed);
  RunFrames(1);
  EXPECT_TRUE(task.IsCanceled());
}

// A member task whose scope guard reads a field when the task frame is torn down.
class Guarded : public ComponentOf<Guarded> {
 public:
  tasks::Task<> HoldGuard(tasks::TaskCompletionSource<> gate, std::vector<std::string>* seen) {
    struct Guard {
      Guarded* self;
      std::vector<std::string>* seen;
      // Runs when the coroutine frame is destroyed, and needs the component's fields to be still
      // constructed at that moment.
      ~Guard() { seen->push_back(self->label); }
    } guard{this, seen};
    co_await gate.task();
  }
  // The text lives on the heap, so reading it after the field's destructor would touch freed
  // memory, not bytes left over inside the object.
  std::string label = "a label too long for the small-string buffer";
};

TEST_F(GameObjectTest, MemberTasksAreTornDownWhileTheComponentIsWhole) {
  // Covers both ways to destroy and both targets, because each combination must end the tasks
  // before the component's fields go.
  struct Case {
    const char* name;
    bool immediate;
    bool whole_object;
  } cases[] = {{"Destroy component", false, false},
               {"Destroy game object", false, true},
               {"DestroyImmediate component", true, false},
               {"DestroyImmediate game object", true, true}};
  for (const auto& c : cases) {
    // Has to outlive the task frame, whose guard writes to it; the frame run below ends the task
    // within this scope.
    std::vector<std::string> seen;
    tasks::TaskCompletionSource<> gate;
    Guarded* guarded = GameObject::Create("g")->AddComponent<Guarded>();
    tasks::Task<> task = guarded->HoldGuard(gate, &seen);
    // The cast gives both branches the common type Object*.
    Object* target = c.whole_object ? static_cast<Object*>(guarded->gameObject()) : guarded;
    if (c.immediate)
      Object::DestroyImmediate(target);
    else
      Object::Destroy(target);
    RunFrames(1);
    EXPECT_TRUE(task.IsCanceled()) << c.name;
    // Exactly one entry with the text intact: the guard ran once, while the label was still whole.
    EXPECT_EQ(seen, Strings{"a label too long for the small-string buffer"}) << c.name;
  }
}

}  // namespace
}  // namespace corvane::host::engine
