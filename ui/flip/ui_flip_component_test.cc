/*
 * Flips small screens from BuildScreen and checks scales, pivots, alignments and subtree snapshots
 * against the state before the flip. Some tests drive one component directly through ApplyFlip and
 * ResetFlip; others switch the process-wide manager, which resets and re-applies the components
 * registered with it. On an active screen a component initializes inside AddComponent, so a test
 * that sets fields first builds the screen inactive and activates it afterwards. A flip at Start
 * and the later steps of a delayed batch need the test to run frames.
 */
#include "ui/flip/ui_flip_component.h"

#include <gtest/gtest.h>

#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"
#include "ui/flip/flip_filters.h"
#include "ui/flip/flip_handlers.h"
#include "ui/flip/flip_test_screen.h"
#include "ui/flip/ui_flip_manager.h"
#include "ui/flip/ui_flip_node_helper.h"

namespace corvane::ui::flip {
namespace {

using host::engine::GameObject;
using host::engine::Object;
using host::engine::Transform;
using host::engine::Vector2;
using host::engine::Vector3;
using host::ui::RichTextLabel;
using host::ui::TextAlignmentOptions;
using host::ui::TextAnchor;
using testing::BuildScreen;
using testing::Snapshot;

// The manager is one object for the whole process, so the fixture clears it around each test; a
// flip state left on would make the next test's components flip at Start.
class UIFlipTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    UIFlipManager::Instance().ResetForTest();
  }
  // The manager is cleared while the engine is still up, before the objects its references point
  // to are torn down.
  void TearDown() override {
    UIFlipManager::Instance().ResetForTest();
    EngineTest::TearDown();
  }

  // A flip component on a fresh screen, created with `config`.
  UIFlipComponent* Flippable(testing::Screen& screen, FlipConfig config = {}) {
    // The config goes in through AddComponent because the component picks its handlers on
    // creation. On an active screen, a config assigned afterwards would come too late to change
    // them.
    auto* c = screen.root->AddComponent<UIFlipComponent>(config);
    return c;
  }

  static TextAnchor Alignment(Transform* t) {
    return t->gameObject()->GetComponent<host::ui::Text>()->alignment;
  }
  static TextAlignmentOptions RichAlignment(Transform* t) {
    return t->gameObject()->GetComponent<RichTextLabel>()->alignment();
  }
  static Vector2 Pivot(Transform* t) { return t->gameObject()->rectTransform()->pivot; }
};

TEST_F(UIFlipTest, AFlipAndItsResetLeaveEveryNodeAsItWas) {
  for (FlipType type : {FlipType::None, FlipType::Horizontal, FlipType::Vertical, FlipType::Both}) {
    for (bool batched : {false, true}) {
      SCOPED_TRACE(FlipTypeName(type) + (batched ? " batched" : " at once"));
      testing::Screen s = BuildScreen();
      FlipConfig config;
      config.flipType = type;
      config.enableBatchProcessing = batched;
      // Smaller than the screen's node count, so the batched runs need several steps and not just
      // the first one inside ApplyFlip.
      config.batchSize = 3;
      UIFlipComponent* flip = Flippable(s, config);
      const auto before = Snapshot(*s.root->transform());
      flip->ApplyFlip();
      // An immediate flip has no batch and meets the condition at once. The bound of 100 turns a
      // batch that never ends into a failure instead of a hang.
      ASSERT_TRUE(corvane::testing::RunUntil([&] { return !flip->IsBatchRunning(); }, 100));
      // None leaves the root's scale alone, so no difference is demanded there; the reset must
      // still give back the same snapshot.
      if (type != FlipType::None) {
        EXPECT_NE(Snapshot(*s.root->transform()), before);
      }
      flip->ResetFlip();
      EXPECT_EQ(Snapshot(*s.root->transform()), before);
      Object::DestroyImmediate(s.root);
    }
  }
}

TEST_F(UIFlipTest, AHorizontalFlipMirrorsTheRootAndCounterFlipsWhatMustRead) {
  testing::Screen s = BuildScreen();
  UIFlipComponent* flip = Flippable(s);
  // Taken before the flip, because the expected position below is worked out from where the label
  // stood originally.
  const Vector3 body_world = s.body->position();
  flip->ApplyFlip();

  EXPECT_EQ(s.root->transform()->localScale, (Vector3{-1, 1, 1}));
  // The plain label: counter-flipped, alignment and pivot mirrored.
  EXPECT_EQ(s.title->localScale, (Vector3{-1, 1, 1}));
  EXPECT_EQ(Alignment(s.title), TextAnchor::UpperRight);
  // A mirrored pivot is 1 - x: 0.2 becomes 0.8 here, and 0.3 becomes 0.7 for the logo below. The
  // subtraction is not exact in floats, hence the tolerance.
  EXPECT_NEAR(Pivot(s.title).x, 0.8f, 1e-6);
  // The rich label also moves by its margins (30 - 10) in world x.
  EXPECT_EQ(RichAlignment(s.body), TextAlignmentOptions::TopRight);
  // Reflection about the root's x: with the root at 100 and the label at 130, the mirror image
  // lies at 2 * 100 - 130 = 70, and the margin shift of 20 then puts it at 90.
  const Vector3 mirrored{2 * s.root->transform()->position().x - body_world.x, body_world.y, 0};
  EXPECT_EQ(s.body->position(), (mirrored + Vector3{20, 0, 0}));
  // The input field's inner label: negated by the field, again by the rich handler.
  EXPECT_EQ(s.field->localScale, (Vector3{-1, 1, 1}));
  // The root's -1 and the field's -1 already cancel in world x, so the inner label has to end at
  // +1; a single negation would make it read mirrored again.
  EXPECT_EQ(s.field_text->localScale, Vector3::one());
  EXPECT_EQ(RichAlignment(s.field_text), TextAlignmentOptions::BottomLeft);
  EXPECT_EQ(Pivot(s.field_text), (Vector2{1, 0.5f}));
  // "NoFlip" gets the default filter's own flip: un-mirrored, pivot mirrored.
  EXPECT_EQ(s.logo->localScale, (Vector3{-1, 1, 1}));
  EXPECT_NEAR(Pivot(s.logo).x, 0.7f, 1e-6);
  // Nodes nothing takes stay; inactive nodes and labels under plain panels are handled too.
  EXPECT_EQ(s.arrow->localScale, (Vector3{1, 2, 1}));
  // A centered anchor has no left or right side to swap, so it stays. The negated scale on the
  // next line is what shows that the handler reached this inactive node.
  EXPECT_EQ(Alignment(s.hidden), TextAnchor::LowerCenter);
  EXPECT_EQ(s.hidden->localScale, (Vector3{-1, 1, 1}));
  EXPECT_EQ(Alignment(s.caption), TextAnchor::MiddleLeft);
}

TEST_F(UIFlipTest, TheRootScaleFollowsTheFlipBits) {
  struct Case {
    FlipType type;
    Vector3 before, after;
  };
  // The flip negates the axis rather than setting it to -1: a y of 2 becomes -2 with its size
  // kept, and a y of -1 comes back to 1. The None row has unequal axes, so a change to x, y or z
  // would show.
  const Case cases[] = {{FlipType::Both, {1, 1, 1}, {-1, -1, 1}},
                        {FlipType::Vertical, {1, 2, 1}, {1, -2, 1}},
                        {FlipType::Vertical, {1, -1, 1}, {1, 1, 1}},
                        {FlipType::None, {3, 1, 2}, {3, 1, 2}}};
  for (const Case& c : cases) {
    testing::Screen s = BuildScreen();
    s.root->transform()->localScale = c.before;
    FlipConfig config;
    config.flipType = c.type;
    Flippable(s, config)->ApplyFlip();
    EXPECT_EQ(s.root->transform()->localScale, c.after) << FlipTypeName(c.type);
    if (c.type == FlipType::None) {
      EXPECT_EQ(Alignment(s.title), TextAnchor::UpperLeft) << "handlers run with None";
      EXPECT_EQ(s.title->localScale, Vector3::one());
    }
    Object::DestroyImmediate(s.root);
  }
}

TEST_F(UIFlipTest, TogglingTheStateManyTimesNeverDrifts) {
  testing::Screen s = BuildScreen();
  Flippable(s);
  const auto original = Snapshot(*s.root->transform());
  UIFlipManager& manager = UIFlipManager::Instance();
  // The component registered itself when it was created, so the manager reaches it without any
  // call from the test.
  manager.UpdateFlipState(true);
  const auto flipped = Snapshot(*s.root->transform());
  for (int i = 0; i < 3; ++i) {
    manager.UpdateFlipState(false);
    EXPECT_EQ(Snapshot(*s.root->transform()), original);
    manager.UpdateFlipState(true);
    // Each flip moves the rich label by 20 in world x. If the reset did not undo that move, three
    // more rounds would leave the label 60 away from the first flipped snapshot.
    EXPECT_EQ(Snapshot(*s.root->transform()), flipped) << "margins do not add up";
  }
  manager.UpdateFlipState(true);
  EXPECT_EQ(Snapshot(*s.root->transform()), flipped) << "the same state does nothing";
}

TEST_F(UIFlipTest, ApplyingTwiceWithoutAResetMirrorsTheRootBack) {
  testing::Screen s = BuildScreen();
  UIFlipComponent* flip = Flippable(s);
  const auto original = Snapshot(*s.root->transform());
  flip->ApplyFlip();
  // The root goes 1, -1, 1. A second record taken here would store the flipped values, and the
  // reset below would then restore -1 instead of the original 1.
  flip->ApplyFlip();
  EXPECT_EQ(s.root->transform()->localScale, Vector3::one());
  flip->ResetFlip();
  EXPECT_EQ(Snapshot(*s.root->transform()), original) << "the first record wins";
}

TEST_F(UIFlipTest, TheManagerResetsAndAppliesEveryComponentAndScreensCreatedLaterFlipAtStart) {
  UIFlipManager& manager = UIFlipManager::Instance();
  // The manager stores the state before it looks at its list, so a screen created later still
  // finds it on.
  manager.UpdateFlipState(true);  // no component yet: only recorded
  EXPECT_TRUE(manager.IsFlip());

  testing::Screen a = BuildScreen();
  Flippable(a);
  EXPECT_EQ(a.root->transform()->localScale, Vector3::one()) << "not before it starts";
  // The first frame runs Start, which sees the state on and applies the flip; creation alone has
  // only registered the component.
  corvane::testing::RunFrames(1);
  EXPECT_EQ(a.root->transform()->localScale, (Vector3{-1, 1, 1}));

  testing::Screen b = BuildScreen();
  FlipConfig vertical;
  vertical.flipType = FlipType::Vertical;
  Flippable(b, vertical);
  corvane::testing::RunFrames(1);
  // Disabling does not unregister the component, so the toggles below must reset and flip this
  // inactive screen as well, with its own vertical type.
  b.root->SetActive(false);  // a disabled screen stays registered
  ASSERT_EQ(manager.AllUIFlipComponents().size(), 2u);

  manager.UpdateFlipState(false);
  EXPECT_EQ(a.root->transform()->localScale, Vector3::one());
  EXPECT_EQ(b.root->transform()->localScale, Vector3::one());
  manager.UpdateFlipState(true);
  EXPECT_EQ(a.root->transform()->localScale, (Vector3{-1, 1, 1}));
  EXPECT_EQ(b.root->transform()->localScale, (Vector3{1, -1, 1}));

  Object::DestroyImmediate(a.root);
  EXPECT_EQ(manager.AllUIFlipComponents().size(), 1u) << "a destroyed component leaves";
}

TEST_F(UIFlipTest, ABatchedFlipSpreadsItsNodesOverFramesAndTime) {
  testing::Screen s = BuildScreen();
  FlipConfig config;
  config.enableBatchProcessing = true;
  // With two nodes per step, the screen's 12 nodes take six steps: one inside ApplyFlip and five
  // more, each after a delay of 0.05 s.
  config.batchSize = 2;
  config.batchDelay = 0.05f;
  UIFlipComponent* flip = Flippable(s, config);
  const auto original = Snapshot(*s.root->transform());
  flip->ApplyFlip();
  // First step, at once: every node recorded, the root flipped, the first two nodes (the root and
  // "Title") handled.
  EXPECT_TRUE(flip->IsBatchRunning());
  // The root turns in the first step while later labels still wait, so "Body" is drawn mirrored
  // until its own batch comes.
  EXPECT_EQ(s.root->transform()->localScale, (Vector3{-1, 1, 1}));
  EXPECT_EQ(Alignment(s.title), TextAnchor::UpperRight);
  EXPECT_EQ(RichAlignment(s.body), TextAlignmentOptions::TopLeft);
  corvane::testing::RunFrames(1, 0.02);
  EXPECT_EQ(RichAlignment(s.body), TextAlignmentOptions::TopLeft) << "the delay is not over";
  // With the earlier frame at least 0.07 s have passed, more than one delay of 0.05 s but short of
  // two, so the second batch is the one that reached the rich label.
  corvane::testing::RunFor(0.05, 0.02);
  EXPECT_EQ(RichAlignment(s.body), TextAlignmentOptions::TopRight);
  ASSERT_TRUE(corvane::testing::RunUntil([&] { return !flip->IsBatchRunning(); }, 100, 0.02));
  EXPECT_EQ(Alignment(s.caption), TextAnchor::MiddleLeft);
  flip->ResetFlip();
  EXPECT_EQ(Snapshot(*s.root->transform()), original);
}

TEST_F(UIFlipTest, ABatchBelowOneNodeStillProgressesAndNoDelayRunsInOneFrame) {
  // The step size must count as at least one node. Advancing by 0 would repeat the same place
  // forever and -5 would walk backwards, and without a delay that loop would never leave
  // ApplyFlip.
  for (std::int32_t size : {0, -5}) {
    testing::Screen s = BuildScreen();
    FlipConfig config;
    config.enableBatchProcessing = true;
    config.batchSize = size;
    config.batchDelay = 0;
    UIFlipComponent* flip = Flippable(s, config);
    flip->ApplyFlip();
    EXPECT_FALSE(flip->IsBatchRunning()) << "without a delay the batches run on at once";
    EXPECT_EQ(Alignment(s.caption), TextAnchor::MiddleLeft);
    Object::DestroyImmediate(s.root);
  }
  testing::Screen s = BuildScreen();
  FlipConfig config;
  config.enableBatchProcessing = true;
  // The delay keeps its default this time, so one-node steps must also get to the end when the
  // routine waits between them.
  config.batchSize = 0;
  UIFlipComponent* flip = Flippable(s, config);
  flip->ApplyFlip();
  EXPECT_TRUE(corvane::testing::RunUntil([&] { return !flip->IsBatchRunning(); }, 100));
  EXPECT_EQ(Alignment(s.caption), TextAnchor::MiddleLeft);
}

TEST_F(UIFlipTest, AResetMidBatchStopsItAndRestoresEverything) {
  testing::Screen s = BuildScreen();
  FlipConfig config;
  config.enableBatchProcessing = true;
  config.batchSize = 2;
  UIFlipComponent* flip = Flippable(s, config);
  const auto original = Snapshot(*s.root->transform());
  flip->ApplyFlip();
  corvane::testing::RunFrames(2);
  // Guards the test itself: if the batch had already ended, the reset below would not be stopping
  // anything.
  ASSERT_TRUE(flip->IsBatchRunning());
  flip->ResetFlip();
  EXPECT_FALSE(flip->IsBatchRunning());
  EXPECT_EQ(Snapshot(*s.root->transform()), original);
  // Long enough for a surviving routine to take its next step, which would negate labels that were
  // just restored.
  corvane::testing::RunFrames(20);
  EXPECT_EQ(Snapshot(*s.root->transform()), original) << "no batch goes on after the reset";

  // Through the manager: reset and a new batch from the start.
  UIFlipManager::Instance().UpdateFlipState(true);
  corvane::testing::RunFrames(2);
  // Turning the state off resets the component and applies nothing, so the batch begun two frames
  // earlier has to stop here too.
  UIFlipManager::Instance().UpdateFlipState(false);
  corvane::testing::RunFrames(20);
  EXPECT_EQ(Snapshot(*s.root->transform()), original);
}

TEST_F(UIFlipTest, DeactivatingMidBatchFinishesTheFlipAndInactiveScreensFlipAtOnce) {
  testing::Screen s = BuildScreen();
  FlipConfig config;
  config.enableBatchProcessing = true;
  config.batchSize = 2;
  UIFlipComponent* flip = Flippable(s, config);
  flip->ApplyFlip();
  // Deactivation stops the routine, so the remaining nodes are handled inside this call. Dropping
  // them would leave a mirrored root with labels that were never counter-flipped.
  s.root->SetActive(false);
  EXPECT_FALSE(flip->IsBatchRunning());
  EXPECT_EQ(Alignment(s.caption), TextAnchor::MiddleLeft) << "the waiting nodes were handled";

  flip->ResetFlip();
  // Capturing starts just before the flip. An empty error list shows that the component did the
  // work directly and did not try to start a routine on an inactive object.
  corvane::testing::LogCapture log;
  flip->ApplyFlip();  // inactive: no routine can run
  EXPECT_EQ(Alignment(s.caption), TextAnchor::MiddleLeft);
  EXPECT_EQ(log.Texts(host::log::Level::Error).size(), 0u);
}

TEST_F(UIFlipTest, NodesAddedLaterJoinTheFlipAndItsReset) {
  testing::Screen s = BuildScreen();
  UIFlipComponent* flip = Flippable(s);
  // The state is turned on through the manager, not by ApplyFlip, because AddNodeUIFlip does
  // nothing while the manager's state is off.
  UIFlipManager::Instance().UpdateFlipState(true);

  GameObject* popup = GameObject::CreateUI("Popup", s.root->transform());
  GameObject* label = GameObject::CreateUI("Label", popup->transform());
  label->AddComponent<host::ui::Text>()->alignment = TextAnchor::MiddleLeft;
  label->rectTransform()->pivot = {0, 0};
  // Taken before the helper exists, so it holds the unflipped popup that the reset must bring
  // back.
  const auto before = Snapshot(*popup->transform());
  UIFlipNodeHelper::TrgAddUIFlipNodeHelper(popup);
  corvane::testing::RunFrames(1);
  EXPECT_EQ(popup->transform()->localScale, Vector3::one()) << "no base flip: its root is flipped";
  // The root's -1, the popup's 1 and the label's -1 multiply to 1, so the text reads normally.
  EXPECT_EQ(label->transform()->localScale, (Vector3{-1, 1, 1}));
  EXPECT_EQ(label->GetComponent<host::ui::Text>()->alignment, TextAnchor::MiddleRight);

  // Handling the popup a second time would negate the label back to 1 and leave it mirrored on
  // screen.
  flip->AddNodeUIFlip(popup->transform());  // already recorded: nothing
  EXPECT_EQ(label->transform()->localScale, (Vector3{-1, 1, 1}));

  UIFlipManager::Instance().UpdateFlipState(false);
  // The added nodes were recorded with the component's own, so its ordinary reset restores them
  // too.
  EXPECT_EQ(Snapshot(*popup->transform()), before);
  flip->AddNodeUIFlip(popup->transform());  // the state is off: nothing
  EXPECT_EQ(Snapshot(*popup->transform()), before);

  // A helper finds a flip component above it even when that one's object is inactive, and adds
  // nothing to objects that carry either component.
  UIFlipNodeHelper::TrgAddUIFlipNodeHelper(popup);
  EXPECT_EQ(popup->GetComponents<UIFlipNodeHelper>().size(), 1u);
  UIFlipNodeHelper::TrgAddUIFlipNodeHelper(s.root);
  EXPECT_EQ(s.root->GetComponent<UIFlipNodeHelper>(), nullptr);
  UIFlipNodeHelper::TrgAddUIFlipNodeHelper(nullptr);
}

TEST_F(UIFlipTest, FiltersPickNodesWithoutStoppingTheWalkOrTheHandlers) {
  // Built inactive, so both filters are in place before the component initializes.
  testing::Screen s = BuildScreen(false);
  auto* flip = s.root->AddComponent<UIFlipComponent>();
  auto names = std::make_shared<NamePatternFilter>();
  names->patterns = {"Arrow", "Title"};
  // Turns y only and leaves the pivot alone. On "Title" this combines with the horizontal flip of
  // its label handler, giving -1 in both x and y.
  names->filterConfig = FilterConfig{FlipType::Vertical, false};
  flip->filters.insert(flip->filters.begin(), names);
  auto bare = std::make_shared<ManualTransformFilter>();
  bare->filterConfig.reset();
  bare->AddTransform(s.logo);
  // The order is now bare, names, then the default tag filter. The first match decides, so the
  // logo stops at the bare filter and gets no flip, although its tag would match further down.
  flip->filters.insert(flip->filters.begin(), bare);
  s.root->SetActive(true);

  flip->ApplyFlip();
  EXPECT_EQ(s.arrow->localScale, (Vector3{1, -2, 1}));
  EXPECT_EQ(Pivot(s.arrow), (Vector2{0.5f, 0.5f})) << "its filter corrects no pivot";
  // A filtered label is also taken by its handler.
  EXPECT_EQ(s.title->localScale, (Vector3{-1, -1, 1}));
  EXPECT_EQ(Alignment(s.title), TextAnchor::UpperRight);
  // The first matching filter has no settings: the "NoFlip" tag filter after it is not tried.
  EXPECT_EQ(s.logo->localScale, Vector3::one());
  flip->ResetFlip();
  EXPECT_EQ(s.arrow->localScale, (Vector3{1, 2, 1}));
}

TEST_F(UIFlipTest, GlobalFiltersReachOnlyComponentsCreatedAfterThem) {
  auto global = std::make_shared<NamePatternFilter>();
  global->patterns = {"Arrow"};
  UIFlipManager::Instance().AddGlobalFilter(global);
  testing::Screen a = BuildScreen();
  auto* with = Flippable(a);
  // Inactive at first, so useGlobalFilters can be cleared before initialization reads it; on an
  // active screen the global filter would already have been taken.
  testing::Screen b = BuildScreen(false);
  auto* without = b.root->AddComponent<UIFlipComponent>();
  without->useGlobalFilters = false;
  b.root->SetActive(true);
  // Removal changes only the manager's list. The first component took the filter when it was
  // created and keeps it, while the one created next finds the list empty.
  UIFlipManager::Instance().RemoveGlobalFilter(global);
  testing::Screen c = BuildScreen();
  auto* later = Flippable(c);

  // The default tag filter plus the global one, which is appended and therefore tried last.
  EXPECT_EQ(with->filters.size(), 2u);
  EXPECT_EQ(with->filters.back(), global);
  EXPECT_EQ(without->filters.size(), 1u);
  EXPECT_EQ(later->filters.size(), 1u);
}

TEST_F(UIFlipTest, HandlersAndFiltersAreHeldOnceAndTextHandlingCanBeOff) {
  // Takes any node and leaves a mark in z that the checks below can tell apart from a label flip,
  // which changes x.
  struct Loud : IFlipHandler {
    bool ShouldHandle(Transform&) override { return true; }
    void HandleFlip(Transform& node, FlipType) override { node.localScale.z = 7; }
    int priority() const override { return 20; }
  };
  testing::Screen s = BuildScreen();
  UIFlipComponent* flip = Flippable(s);
  ASSERT_EQ(flip->FlipHandlers().size(), 3u);
  auto loud = std::make_shared<Loud>();
  flip->RegisterFlipHandler(loud);
  flip->RegisterFlipHandler(loud);
  ASSERT_EQ(flip->FlipHandlers().size(), 4u);
  EXPECT_EQ(flip->FlipHandlers().front(), loud) << "highest priority first";
  EXPECT_NE(dynamic_cast<TextFlipHandler*>(flip->FlipHandlers()[1].get()), nullptr);
  // Held once means the same object, not the same type: this filter joins the default one of its
  // class, and its second registration is dropped, which makes two.
  auto filter = std::make_shared<TagBasedFilter>();
  flip->RegisterFilter(filter);
  flip->RegisterFilter(filter);
  EXPECT_EQ(flip->filters.size(), 2u);

  flip->ApplyFlip();
  // The x of 1 shows that the text handler, which would have made it -1, did not run after the
  // higher-priority one took the node.
  EXPECT_EQ(s.title->localScale, (Vector3{1, 1, 7})) << "one handler per node";

  testing::Screen plain = BuildScreen();
  FlipConfig config;
  config.handleTextElements = false;
  UIFlipComponent* no_text = Flippable(plain, config);
  EXPECT_TRUE(no_text->FlipHandlers().empty());
  no_text->ApplyFlip();
  // The root is still flipped, so with no handler to counter it the label shows mirrored although
  // its own scale is untouched.
  EXPECT_EQ(plain.title->localScale, Vector3::one()) << "labels mirror with their screen";
  EXPECT_EQ(Alignment(plain.title), TextAnchor::UpperLeft);

  testing::Screen none = BuildScreen();
  auto* unset = none.root->AddComponent<UIFlipComponent>(std::nullopt);
  EXPECT_TRUE(unset->FlipHandlers().empty());
  unset->ApplyFlip();
  EXPECT_EQ(none.root->transform()->localScale, Vector3::one());
}

TEST_F(UIFlipTest, DestroyedNodesAreSkippedAndADestroyedComponentResetsItsScreen) {
  testing::Screen s = BuildScreen();
  UIFlipComponent* flip = Flippable(s);
  flip->ApplyFlip();
  // The title is already recorded, so the reset meets a reference to a dead node and must pass
  // over it and still restore the rest.
  Object::DestroyImmediate(s.title->gameObject());
  flip->ResetFlip();
  EXPECT_EQ(s.root->transform()->localScale, Vector3::one());

  flip->ApplyFlip();
  // Only the component goes, at the end of the frame run below, so the screen survives to show
  // that destruction restored it.
  Object::Destroy(flip);
  corvane::testing::RunFrames(1);
  EXPECT_EQ(s.root->transform()->localScale, Vector3::one());
  EXPECT_EQ(Alignment(s.caption), TextAnchor::MiddleRight);
  EXPECT_TRUE(UIFlipManager::Instance().AllUIFlipComponents().empty());
}

TEST_F(UIFlipTest, ACopiedScreenFlipsWithFiltersOfItsOwn) {
  testing::Screen s = BuildScreen(false);
  auto* flip = s.root->AddComponent<UIFlipComponent>();
  auto manual = std::make_shared<ManualTransformFilter>();
  manual->AddTransform(s.arrow);
  // Replaces the default filter, so the arrow is flipped by nothing but this list, whose entry
  // names a node of the original screen.
  flip->filters = {manual};
  GameObject* copy = Object::Instantiate(s.root);
  copy->SetActive(true);
  auto* copied = copy->GetComponent<UIFlipComponent>();
  ASSERT_EQ(copied->filters.size(), 1u);
  EXPECT_NE(copied->filters[0], manual);
  copied->ApplyFlip();
  // The arrow's x turns from 1 to -1 only if the copied filter names the copy's own arrow; a
  // filter still naming the original node would leave it at 1.
  EXPECT_EQ(copy->transform()->Find("Icon_Arrow")->localScale, (Vector3{-1, 2, 1}))
      << "the copy's filter points into the copy";
  EXPECT_EQ(s.arrow->localScale, (Vector3{1, 2, 1}));
}

TEST_F(UIFlipTest, DebugModeLogsEachStep) {
  testing::Screen s = BuildScreen(false);
  auto* flip = s.root->AddComponent<UIFlipComponent>();
  flip->debugMode = true;
  // Capturing and debugMode must both be on before the screen is activated, because activation
  // runs the initialization that logs the first message.
  corvane::testing::LogCapture log;
  s.root->SetActive(true);
  flip->ApplyFlip();
  flip->ResetFlip();
  EXPECT_TRUE(log.Contains("[UIFlip] 系统初始化完成，注册了 3 个处理器和 1 个筛选器"));
  EXPECT_TRUE(log.Contains("[UIFlip] 应用基础翻转到 Screen，Scale: (-1.00, 1.00, 1.00)"));
  EXPECT_TRUE(log.Contains("[UIFlip] 应用特殊翻转到 Logo，类型: Horizontal"));
  // The 12 counts the nodes walked, the root and inactive ones included, and not just those a
  // handler or filter took; adding a node to the test screen changes it.
  EXPECT_TRUE(log.Contains("[UIFlip] 翻转处理完成，处理了 12 个元素"));
  EXPECT_TRUE(log.Contains("[UIFlip] 翻转效果已重置"));
}

}  // namespace
}  // namespace corvane::ui::flip
