/*
 * Exercises the typed event bus: a dispatch passes one record by reference through the handlers
 * registered for its type, in order. The fixture's helpers build and register methods, and most
 * handlers note their calls in a list that is compared afterwards. UnRegisterEvent and a group's
 * Dispose only ask for removal; the entries go when Process runs, so several tests dispatch both
 * before and after it. Scene types, owners, failing handlers and allocation are covered too.
 */
#include "foundation/event_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/allocation_count/allocation_count.h"
#include "foundation/event_group.h"
#include "foundation/event_info_method_factory.h"
#include "host/engine/game_object.h"
#include "host/errors.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::foundation {
namespace {

using corvane::testing::AllocationCount;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Hit {
  int count = 0;
};
struct Other {
  int value = 0;
};

class EventSystemTest : public corvane::testing::EngineTest {
 protected:
  // Returns the registered method so that a test can hand the same object to UnRegisterEvent. With
  // the default scene type of -1 the handler is reached whatever scene a dispatch names.
  template <class T>
  std::shared_ptr<EventInfoMethod<T>> Register(DEventProcessor<T> processor,
                                               std::int32_t sceneType = -1, EventOwner owner = {}) {
    auto method =
        EventInfoMethodFactory::CreateEventInfo<T>(std::move(processor), sceneType, owner);
    system_.RegisterEvent(method);
    return method;
  }
  // A handler of Hit that records `name`.
  std::shared_ptr<EventInfoMethod<Hit>> Named(std::string name, std::int32_t sceneType = -1) {
    return Register<Hit>([this, name](Hit&) { calls_.push_back(name); }, sceneType);
  }

  EventSystem system_;
  ObjectPool pool_;
  std::vector<std::string> calls_;
};

TEST_F(EventSystemTest, HandlersShareTheOneRecordInRegistrationOrder) {
  std::vector<int> seen;
  Register<Hit>([](Hit& hit) { ++hit.count; });
  // Post-increment: the first handler turned 10 into 11, so 11 is recorded here and the record
  // leaves at 12.
  Register<Hit>([&](Hit& hit) { seen.push_back(hit.count++); });
  Register<Other>([&](Other&) { seen.push_back(-1); });
  Hit hit{10};
  system_.DispatchEvent(hit);
  EXPECT_THAT(seen, ElementsAre(11));
  EXPECT_EQ(hit.count, 12);

  EventSystem empty;
  empty.DispatchEvent(hit);  // no list for the type: nothing happens
  EXPECT_EQ(hit.count, 12);
}

TEST_F(EventSystemTest, DispatchAllocatesNothing) {
  auto* object = host::engine::GameObject::Create("owner");
  auto shared = std::make_shared<int>(0);
  Register<Hit>([](Hit& hit) { ++hit.count; });
  Register<Hit>([](Hit& hit) { hit.count += 10; }, 2);
  Register<Hit>([](Hit& hit) { ++hit.count; }, -1, object);
  Register<Hit>([](Hit& hit) { ++hit.count; }, -1, shared);
  auto group = EventGroup::CreateEventGroup(system_, pool_);
  group->RegisterEvent<Hit>([](Hit& hit) { ++hit.count; });
  Hit hit;
  system_.DispatchEvent(hit);  // the first dispatch of a type may intern its type record

  // Sampled after all the setup, so registrations, the group's creation and the first dispatch do
  // not count.
  const long before = AllocationCount();
  for (int i = 0; i < 100; ++i) {
    system_.DispatchEvent(hit, 2);
    group->DispatchMessage(hit);
  }
  EXPECT_EQ(AllocationCount(), before);
  // A dispatch for scene 2 adds 1 + 10 + 1 + 1 + 1 = 14. The group's dispatch carries scene type
  // -1, which skips the handler for scene 2, and adds 4, as the first dispatch did. The total is 4
  // + 100 * 18 = 1804.
  EXPECT_EQ(hit.count, 4 + 100 * (14 + 4));
}

TEST_F(EventSystemTest, SceneTypeLimitsAHandler) {
  Named("any");
  Named("two", 2);
  struct Case {
    std::int32_t scene;
    std::vector<std::string> calls;
  } cases[] = {{2, {"any", "two"}}, {-1, {"any"}}, {3, {"any"}}};
  // A handler with -1 hears each scene; one with 2 hears scene 2 alone, so a dispatch for -1
  // misses it.
  for (const Case& c : cases) {
    calls_.clear();
    Hit hit;
    system_.DispatchEvent(hit, c.scene);
    EXPECT_EQ(calls_, c.calls) << c.scene;
  }
}

TEST_F(EventSystemTest, UnregistrationWaitsForProcess) {
  std::shared_ptr<EventInfoMethod<Hit>> self;
  // Captures self by reference because it is still empty while the lambda is built; by the first
  // dispatch it holds the method.
  self = Register<Hit>([&](Hit& hit) {
    system_.UnRegisterEvent(self);
    calls_.push_back("self");
    ++hit.count;
  });
  Named("next");
  Hit hit;
  system_.DispatchEvent(hit);
  system_.DispatchEvent(hit);  // still registered until Process
  EXPECT_THAT(calls_, ElementsAre("self", "next", "self", "next"));
  EXPECT_EQ(hit.count, 2);

  EXPECT_TRUE(system_.Process(0.016f));
  calls_.clear();
  system_.DispatchEvent(hit);
  EXPECT_THAT(calls_, ElementsAre("next"));
  self.reset();
}

TEST_F(EventSystemTest, RemovalTakesTheFirstOccurrenceAndIgnoresStrangers) {
  auto twice = Named("twice");
  // The same method now stands in the list twice. A single request takes out one entry, not both.
  system_.RegisterEvent(twice);
  Named("last");
  system_.UnRegisterEvent(twice);
  // Neither of these two methods was ever registered: Hit has a handler list, Other has none.
  // Process must pass over both requests.
  system_.UnRegisterEvent(EventInfoMethodFactory::CreateEventInfo<Hit>([](Hit&) {}));
  system_.UnRegisterEvent(EventInfoMethodFactory::CreateEventInfo<Other>([](Other&) {}));
  system_.Process(0);
  Hit hit;
  system_.DispatchEvent(hit);
  EXPECT_THAT(calls_, ElementsAre("twice", "last"));  // one of the two left

  EXPECT_THROW(system_.RegisterEvent(nullptr), host::ArgumentNullException);
  EXPECT_THROW(system_.UnRegisterEvent(nullptr), host::ArgumentNullException);
}

TEST_F(EventSystemTest, AFailingHandlerIsLoggedAndTheNextOneRuns) {
  // The int thrown in the second case is no std::exception and carries no message, so the expected
  // log line has a fixed text instead.
  struct Case {
    const char* name;
    std::function<void(Hit&)> handler;
    const char* line;
  } cases[] = {
      {"an exception", [](Hit&) { throw host::InvalidOperationException("handler broke"); },
       "InvalidOperationException: handler broke"},
      {"a foreign throw", [](Hit&) { throw 42; }, "Exception: unknown error"},
  };
  for (auto& c : cases) {
    corvane::testing::LogCapture log;
    EventSystem system;
    std::vector<std::string> calls;
    system.RegisterEvent(EventInfoMethodFactory::CreateEventInfo<Hit>(c.handler));
    system.RegisterEvent(
        EventInfoMethodFactory::CreateEventInfo<Hit>([&](Hit&) { calls.push_back("next"); }));
    Hit hit;
    system.DispatchEvent(hit);
    EXPECT_THAT(calls, ElementsAre("next")) << c.name;
    ASSERT_EQ(log.Texts(host::log::Level::Error).size(), 1u) << c.name;
    EXPECT_THAT(log.Texts(host::log::Level::Error)[0], HasSubstr(c.line)) << c.name;
  }
}

TEST_F(EventSystemTest, HandlersAddedOrRemovedDuringADispatchAreSafe) {
  // A handler registered during a dispatch waits for the next one.
  Register<Hit>([this](Hit&) {
    calls_.push_back("adder");
    Named("added");
  });
  Hit hit;
  system_.DispatchEvent(hit);
  EXPECT_THAT(calls_, ElementsAre("adder"));
  // The adder runs again and registers a second "added", which waits in its turn, so only the one
  // from the first dispatch shows.
  system_.DispatchEvent(hit);
  EXPECT_THAT(calls_, ElementsAre("adder", "adder", "added"));

  // One that removes itself and runs Process at once is kept alive until it returns.
  EventSystem system;
  std::shared_ptr<EventInfoMethod<Hit>> self;
  const std::string tag(64, 'x');
  // After self.reset() the bus holds the last lasting reference, and Process drops it while this
  // closure is still running, so the dispatch must hold a reference of its own. The closure has
  // its own copy of tag, and reading its size, 64, afterwards needs the closure to be alive.
  self = std::make_shared<EventInfoMethod<Hit>>([&, tag](Hit& h) {
    system.UnRegisterEvent(self);
    self.reset();
    system.Process(0);
    h.count = static_cast<int>(tag.size());
  });
  system.RegisterEvent(self);
  system.DispatchEvent(hit);
  EXPECT_EQ(hit.count, 64);
}

TEST_F(EventSystemTest, GroupDisposeRemovesItsHandlersAtProcess) {
  auto group = EventGroup::CreateEventGroup(system_, pool_);
  group->RegisterEvent<Hit>([this](Hit&) { calls_.push_back("a"); });
  group->RegisterEvent(
      EventInfoMethodFactory::CreateEventInfo<Hit>([this](Hit&) { calls_.push_back("b"); }, 4));
  Named("outside");
  Hit hit;
  group->DispatchMessage(hit);
  EXPECT_THAT(calls_, ElementsAre("a", "outside"));  // scene type -1 does not reach "b"

  group->Dispose();
  calls_.clear();
  system_.DispatchEvent(hit, 4);  // not yet processed: still reached
  EXPECT_THAT(calls_, ElementsAre("a", "b", "outside"));
  system_.Process(0);
  calls_.clear();
  system_.DispatchEvent(hit, 4);
  EXPECT_THAT(calls_, ElementsAre("outside"));

  group->Dispose();  // a second Dispose does nothing
  EXPECT_THROW(group->RegisterEvent<Hit>([](Hit&) {}), host::ObjectDisposedException);
  EXPECT_THROW(EventGroup().DispatchMessage(hit), host::ObjectDisposedException);
  // The handler list went back to the pool, emptied.
  auto list = pool_.Fetch<EventGroup::Methods>();
  EXPECT_TRUE(list->empty());
}

// A component that listens while it lives and leaves the bus when destroyed; the removal waits
// for the bus's Process, so the owner check is what keeps a freed component from being called.
class Subscriber : public host::engine::ComponentOf<Subscriber> {
 public:
  Subscriber(EventSystem& system, ObjectPool& pool, int& total)
      : system_(&system), pool_(&pool), total_(&total) {}

 protected:
  // Passing this as the owner ties the group's handlers to the component's life. The handler
  // writes hits_ through this, so a call after the component is freed would touch released memory.
  void Awake() override {
    group_ = EventGroup::CreateEventGroup(*system_, *pool_, this);
    group_->RegisterEvent<Hit>([this](Hit& hit) {
      ++hits_;
      *total_ += hit.count;
    });
  }
  // Only asks for the removals; until Process runs the entries stay in the bus and the owner check
  // skips them.
  void OnDestroy() override { group_->Dispose(); }

 private:
  EventSystem* system_;
  ObjectPool* pool_;
  int* total_;
  int hits_ = 0;
  std::unique_ptr<EventGroup> group_;
};

TEST_F(EventSystemTest, AHandlerOfADestroyedOwnerIsNeverCalled) {
  int total = 0;
  auto* object = host::engine::GameObject::Create("subscriber");
  object->AddComponent<Subscriber>(system_, pool_, total);
  Hit hit{1};
  system_.DispatchEvent(hit);
  EXPECT_EQ(total, 1);

  host::engine::Object::Destroy(object);
  corvane::testing::RunFrames(1);  // destroyed and released at the end of the frame
  system_.DispatchEvent(hit);      // its removal still waits for Process
  EXPECT_EQ(total, 1);
  system_.Process(0);
  system_.DispatchEvent(hit);
  EXPECT_EQ(total, 1);

  // A shared owner: skipped once nobody owns it, and held while its handler runs.
  auto owner = std::make_shared<int>(0);
  // The closure holds just a weak pointer, since a shared one would keep the owner alive and the
  // handler would never be skipped.
  Register<Hit>(
      [&, weak = std::weak_ptr<int>(owner)](Hit&) {
        // Drops the last reference outside the dispatch. The weak pointer stays valid because the
        // dispatch holds the owner during the call. Afterwards the owner is gone, so the second
        // dispatch skips the handler and total stops at 2.
        owner.reset();
        EXPECT_FALSE(weak.expired());
        ++total;
      },
      -1, owner);
  system_.DispatchEvent(hit);
  system_.DispatchEvent(hit);
  EXPECT_EQ(total, 2);
}

}  // namespace
}  // namespace corvane::foundation
