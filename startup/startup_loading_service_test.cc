/*
 * Exercises the loading facade against real view objects, with time moved by hand through the
 * clock. The tests read results from the slider, the percent label, the caption and the captured
 * log, so they check what a player or a log reader would see. They cover the two signals, the
 * progress throttle, binding by hand and from the scene, the failed mark and the session reset.
 * The facade's state is static, so every test relies on the fixture resetting it before and after.
 */
#include "startup/startup_loading_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "host/tasks/clock.h"
#include "host/tasks/task.h"
#include "startup/startup_loading_test_views.h"
#include "testing/log_capture.h"

namespace corvane::startup {
namespace {

using host::engine::GameObject;
using host::engine::Transform;
using host::tasks::Clock;
using host::tasks::Task;
using testing::BuildLoadingView;
using testing::PercentOf;
using testing::SliderOf;

// Adds nothing to the shared fixture; it gives this suite its own name.
class StartupLoadingServiceTest : public testing::LoadingTest {};

TEST_F(StartupLoadingServiceTest, FirstMarkOfASessionWins) {
  struct Case {
    const char* name;
    bool complete_first;
    bool expected;
  };
  // Both orders are run, so neither outcome can win by kind rather than by being first.
  for (const Case c :
       {Case{"completed, then failed", true, true}, Case{"failed, then completed", false, false}}) {
    SCOPED_TRACE(c.name);
    // The fixture resets once per test, not per case; without this the second case would start
    // with the handover already completed.
    StartupLoadingService::ResetForNewSession();
    Task<bool> handover = StartupLoadingService::WaitForVisualHandoverAsync();
    EXPECT_FALSE(handover.IsCompleted());
    if (c.complete_first) {
      StartupLoadingService::MarkVisualHandoverCompleted();
      StartupLoadingService::MarkVisualHandoverFailed();
    } else {
      StartupLoadingService::MarkVisualHandoverFailed();
      StartupLoadingService::MarkVisualHandoverCompleted();
    }
    ASSERT_TRUE(handover.IsCompleted());
    EXPECT_EQ(handover.Result(), c.expected);
    // A task taken after the marks must agree with the one taken before them.
    EXPECT_EQ(StartupLoadingService::WaitForVisualHandoverAsync().Result(), c.expected);
  }
}

TEST_F(StartupLoadingServiceTest, WaiterResumesWhenMarked) {
  std::optional<bool> seen;
  // The coroutine reaches `seen` through the closure's capture, so the closure has to outlive the
  // suspension. Keeping it in a named local does that; calling a temporary lambda would leave the
  // capture dangling.
  auto wait = [&seen]() -> Task<void> {
    seen = co_await StartupLoadingService::WaitForVisualHandoverAsync();
  };
  Task<void> waiting = wait();
  EXPECT_FALSE(seen.has_value());
  StartupLoadingService::MarkVisualHandoverCompleted();
  // No frame is run between the mark and this check, so the waiter must have resumed inside the
  // mark itself.
  EXPECT_EQ(seen, true);
  EXPECT_TRUE(waiting.IsCompletedSuccessfully());
}

// Walks through three sessions: the first is completed, the second is abandoned while pending, the
// third fails. Each task must report its own session only: true, still pending, and false.
TEST_F(StartupLoadingServiceTest, NewSessionStartsPendingAndOldWaitersKeepTheirTask) {
  Task<bool> first = StartupLoadingService::WaitForVisualHandoverAsync();
  StartupLoadingService::MarkVisualHandoverCompleted();
  StartupLoadingService::ResetForNewSession();

  Task<bool> second = StartupLoadingService::WaitForVisualHandoverAsync();
  EXPECT_FALSE(second.IsCompleted());
  // A copy of the task refers to the same pending result, so it stands for a waiter left over from
  // the second session.
  Task<bool> pending_then_reset = second;
  StartupLoadingService::ResetForNewSession();
  StartupLoadingService::MarkVisualHandoverFailed();

  EXPECT_TRUE(first.Result());
  // The mark of the third session does not reach a waiter of the second.
  EXPECT_FALSE(pending_then_reset.IsCompleted());
  EXPECT_FALSE(StartupLoadingService::WaitForVisualHandoverAsync().Result());
}

TEST_F(StartupLoadingServiceTest, ProgressIsThrottledAndNeverGoesBack) {
  struct Step {
    double wait;     // seconds of real time before the report
    float progress;  // reported
    float shown;     // slider afterwards
    const char* percent;
  };
  // The rows are one running sequence, not separate cases: each wait adds to the clock, and each
  // value meets what the rows before it left behind. The percent is the rounded slider value, so
  // 0.512 reads 51% and 0.519 reads 52%.
  const Step steps[] = {
      {0.00, 0.500f, 0.500f, "50%"},
      {0.01, 0.400f, 0.500f, "50%"},  // lower: kept, and too small a move to show
      {0.01, 0.503f, 0.500f, "50%"},  // under 0.005 within 0.08 s
      {0.01, 0.506f, 0.500f, "50%"},  // compared with 0.503, not with the 0.500 shown
      {0.01, 0.510f, 0.500f, "50%"},  // 0.004 past 0.506: still skipped
      {0.06, 0.512f, 0.512f, "51%"},  // 0.09 s since 0.500 was shown
      {0.01, 0.519f, 0.519f, "52%"},  // a move of 0.007 shows at once
      {0.02, 0.00f, 0.519f, "52%"},   // lower and soon: nothing
      {0.08, -3.0f, 0.519f, "52%"},   // lower, but late enough: the kept value again
      {0.00, 2.0f, 1.0f, "100%"},     // clamped
      {0.50, NAN, 1.0f, "100%"},      // counts as 0: never lowers
  };
  GameObject* ui_root = GameObject::CreateUI("UIRoot");
  for (const bool packaged : {false, true}) {
    SCOPED_TRACE(packaged ? "packaged view" : "scene view");
    // Clears the 1.0 reached at the end of the first run; otherwise the floor would hold the
    // second run at 100% from its first row.
    StartupLoadingService::ResetForNewSession();
    GameObject* view = packaged ? InstantiatePackagedView(ui_root->transform())
                                : BuildLoadingView("Prebuilt", ui_root->transform());
    ASSERT_NE(view, nullptr);
    // Nothing has been reported yet, so binding draws no progress, and the first row is drawn
    // whatever the clock says.
    ASSERT_TRUE(StartupLoadingService::BindLoadingView(view));
    for (const Step& s : steps) {
      Clock::Advance(s.wait);
      StartupLoadingService::UpdateProgress(s.progress, "caption");
      EXPECT_FLOAT_EQ(SliderOf(view)->value(), s.shown) << s.progress;
      EXPECT_EQ(PercentOf(view), s.percent) << s.progress;
    }
    // Every row passed a caption, and none of them may reach the label.
    EXPECT_EQ(testing::CaptionOf(view)->text(), "");
    // Removed at once, so the second run does not start with this view still in the scene.
    GameObject::DestroyImmediate(view);
  }
}

TEST_F(StartupLoadingServiceTest, ProgressBeforeAnyViewIsShownWhenOneIsBound) {
  corvane::testing::LogCapture log;
  // With no view in the scene the value 0.01 is only stored; the bind further down has to bring it
  // out as 1%.
  StartupLoadingService::UpdateProgress(0.01f);
  EXPECT_FALSE(StartupLoadingService::IsLoadingViewBound());
  EXPECT_TRUE(log.Lines().empty()) << "no scene view, and no line about it";

  // The packaged view, created as the launch creates it: its name is not yet "LoadingView".
  GameObject* view = InstantiatePackagedView(GameObject::CreateUI("UIRoot")->transform());
  ASSERT_NE(view, nullptr);
  // A different name and an inactive object make the effects of binding visible: it must restore
  // the name and switch the object on.
  view->SetName("Created");
  view->SetActive(false);
  EXPECT_EQ(log.Count("not found"), 0u);
  ASSERT_TRUE(StartupLoadingService::BindLoadingView(view));
  EXPECT_EQ(view->name(), "LoadingView");
  EXPECT_TRUE(log.Lines().empty()) << "the packaged view has every part";
  EXPECT_TRUE(view->activeSelf());
  EXPECT_EQ(PercentOf(view), "1%");
  EXPECT_FLOAT_EQ(SliderOf(view)->value(), 0.01f);
}

TEST_F(StartupLoadingServiceTest, FirstProgressBindsTheSceneViewSilently) {
  // The anchor is left out on purpose. Reading the nodes then logs one line for it, and counting
  // that line shows how often the nodes were read.
  GameObject* view = BuildLoadingView("LoadingView", nullptr, {.panel_anchor = false});
  corvane::testing::LogCapture log;
  StartupLoadingService::UpdateProgress(0.01f);
  EXPECT_TRUE(StartupLoadingService::IsLoadingViewBound());
  EXPECT_EQ(PercentOf(view), "1%");
  EXPECT_EQ(log.Count("[StartupLoading] node not found. path=AdaptRoot/PanelAnchor"), 1u);

  auto ready = StartupLoadingService::WaitForLoadingViewReadyAsync();
  EXPECT_TRUE(ready.IsCompleted() && ready.Result()) << "a bound view is ready at once";
  ASSERT_TRUE(StartupLoadingService::BindLoadingView(view));
  EXPECT_EQ(log.Count("node not found"), 1u) << "the same root is not read again";

  // A bound view cannot be marked failed, so the mark, the handover and the log must all stay as
  // they are.
  StartupLoadingService::MarkLoadingViewFailed("baseline failed");
  EXPECT_FALSE(StartupLoadingService::IsLoadingViewFailed());
  EXPECT_FALSE(StartupLoadingService::WaitForVisualHandoverAsync().IsCompleted());
  EXPECT_EQ(log.Count("base LoadingView failed"), 0u);
}

TEST_F(StartupLoadingServiceTest, FailureBeforeBindingRefusesTheView) {
  corvane::testing::LogCapture log;
  // Both tasks are taken before the failure, to show that it resolves the handover and leaves the
  // ready signal pending.
  auto ready = StartupLoadingService::WaitForLoadingViewReadyAsync();
  auto handover = StartupLoadingService::WaitForVisualHandoverAsync();
  StartupLoadingService::MarkLoadingViewFailed("E42");
  EXPECT_TRUE(StartupLoadingService::IsLoadingViewFailed());
  ASSERT_TRUE(handover.IsCompleted());
  EXPECT_FALSE(handover.Result());
  EXPECT_EQ(log.Texts(host::log::Level::Error),
            std::vector<std::string>{"[StartupLoading] base LoadingView failed. message=E42"});

  StartupLoadingService::MarkLoadingViewFailed("again");
  // The failure has already settled the handover as false, so this later completion must lose.
  StartupLoadingService::MarkVisualHandoverCompleted();
  EXPECT_EQ(log.Lines().size(), 1u) << "a second mark changes nothing";
  EXPECT_FALSE(StartupLoadingService::WaitForVisualHandoverAsync().Result());

  GameObject* view = BuildLoadingView("Created");
  EXPECT_FALSE(StartupLoadingService::BindLoadingView(view));
  EXPECT_FALSE(StartupLoadingService::IsLoadingViewBound());
  // Binding would have renamed the object, so the unchanged name shows that the refusal came
  // before the view was touched.
  EXPECT_EQ(view->name(), "Created");
  EXPECT_FALSE(ready.IsCompleted());
  EXPECT_FALSE(StartupLoadingService::BindLoadingView(nullptr));
}

TEST_F(StartupLoadingServiceTest, FailureCaptionCountsAsAChangeForTheNextReport) {
  StartupLoadingService::UpdateProgress(0.2f);  // shown, nothing bound
  StartupLoadingService::MarkLoadingViewFailed("E1");
  // The default name lets the next report find this view in the scene by itself.
  GameObject* view = BuildLoadingView();
  // Within 0.08 s and a move under 0.005, yet shown: the kept caption goes back to empty.
  StartupLoadingService::UpdateProgress(0.201f, "ignored");
  EXPECT_EQ(PercentOf(view), "20%");
  EXPECT_EQ(testing::CaptionOf(view)->text(), "");
  // A move of 0.002 with the caption now empty, so the throttle applies and the slider stays at
  // 0.201.
  StartupLoadingService::UpdateProgress(0.203f);
  EXPECT_FLOAT_EQ(SliderOf(view)->value(), 0.201f) << "now throttled again";
}

TEST_F(StartupLoadingServiceTest, ReadySignalCompletesWhenAViewIsBound) {
  auto ready = StartupLoadingService::WaitForLoadingViewReadyAsync();
  EXPECT_FALSE(ready.IsCompleted());
  ASSERT_TRUE(StartupLoadingService::BindLoadingView(BuildLoadingView()));
  ASSERT_TRUE(ready.IsCompleted());
  EXPECT_TRUE(ready.Result());
  // Taken after binding, this task comes back already completed instead of from the pending
  // signal.
  EXPECT_TRUE(StartupLoadingService::WaitForLoadingViewReadyAsync().Result());
}

TEST_F(StartupLoadingServiceTest, NewSessionStartsOver) {
  GameObject* view = BuildLoadingView();
  // Finds the view by its name and binds it, which is why the failure on the next line is ignored.
  StartupLoadingService::UpdateProgress(0.6f);
  StartupLoadingService::MarkLoadingViewFailed("ignored while bound");
  auto old_ready = StartupLoadingService::WaitForLoadingViewReadyAsync();

  StartupLoadingService::ResetForNewSession();
  // The view object still exists in the scene; only the facade's hold on it is gone.
  EXPECT_FALSE(StartupLoadingService::IsLoadingViewBound());
  EXPECT_FALSE(StartupLoadingService::IsLoadingViewFailed());
  auto new_ready = StartupLoadingService::WaitForLoadingViewReadyAsync();
  EXPECT_FALSE(new_ready.IsCompleted());
  EXPECT_TRUE(old_ready.Result());

  // The earlier run's progress is forgotten: a lower value shows.
  view->SetActive(false);
  // The inactive view is not found by the scene lookup, so 0.1 is only stored and the bind draws
  // it. Had the old 0.6 survived, the label would read 60%.
  StartupLoadingService::UpdateProgress(0.1f);
  ASSERT_TRUE(StartupLoadingService::BindLoadingView(view));
  EXPECT_EQ(PercentOf(view), "10%");
  EXPECT_TRUE(new_ready.Result());

  // Bound in one session, the view can fail in the next.
  StartupLoadingService::ResetForNewSession();
  StartupLoadingService::MarkLoadingViewFailed("E2");
  EXPECT_TRUE(StartupLoadingService::IsLoadingViewFailed());
}

TEST_F(StartupLoadingServiceTest, PanelAnchorBindsTheSceneViewAndErrorCodesOnlyLog) {
  // Starts as a real node, so the test can tell that a failed lookup clears the pointer rather
  // than leaving it alone.
  Transform* anchor = GameObject::Create("elsewhere")->transform();
  corvane::testing::LogCapture log;
  EXPECT_FALSE(StartupLoadingService::TryGetPanelAnchor(anchor));
  EXPECT_EQ(anchor, nullptr);
  GameObject* view = BuildLoadingView();
  EXPECT_TRUE(StartupLoadingService::TryGetPanelAnchor(anchor));
  EXPECT_EQ(anchor, view->transform()->Find("AdaptRoot/PanelAnchor"));
  EXPECT_TRUE(StartupLoadingService::IsLoadingViewBound());
  StartupLoadingService::ShowErrorCode("1001");
  StartupLoadingService::ShowErrorCode("");
  // The full list also shows that the successful lookup logged nothing, and that an empty code
  // still writes its line.
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"[StartupLoading] scene LoadingView not found.",
                                                   "[StartupLoading] startup error: 1001",
                                                   "[StartupLoading] startup error: "}));
}

}  // namespace
}  // namespace corvane::startup
