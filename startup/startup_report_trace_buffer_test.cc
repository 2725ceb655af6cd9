/*
 * Drives the trace buffer through its public calls and through checkpoint files in a temporary
 * folder, with a controlled clock and predictable session ids. A test typically seeds the file
 * through a plain file store, begins an app start by resetting the buffer's static state, and
 * compares the live state in memory with what a separate store reads back. A change reaches the
 * file only when frames run, so the tests step the frame driver before they look for it there.
 * Write counts, failures and retry times are observed through the file system's fault hook, and
 * warnings through the log capture.
 */
#include "startup/startup_report_trace_buffer.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/engine/application.h"
#include "host/engine/component.h"
#include "host/engine/game_object.h"
#include "host/engine/scene_manager.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/tasks/clock.h"
#include "host/tasks/task.h"
#include "startup/startup_report_local_file_checkpoint_store.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::startup {
namespace {

namespace fs = host::fs;
namespace tasks = host::tasks;
using host::log::Level;
using testing::RunFrames;
using Buffer = StartupReportTraceBuffer;
using State = StartupReportCheckpointState;

// The time in Unix milliseconds at which each fixture's clock stands until a test moves it. It has
// to lie in the past, because one test expects the real platform clock to read later.
constexpr std::int64_t kStartMs = 1'700'000'000'000;

// Builds the record of an earlier session. Its start and last step lie 100 and 90 seconds before
// kStartMs, so they cannot be mistaken for times the new session takes from the fixture's clock.
StartupReportCheckpoint Checkpoint(std::string session, bool completed = false) {
  StartupReportCheckpoint c;
  c.SessionId = std::move(session);
  c.StartedAtUnixMs = kStartMs - 100'000;
  c.LastStepAtUnixMs = kStartMs - 90'000;
  c.LastStepId = "CODEPACK_AOT";
  c.Source = "HotCode";
  c.Completed = completed;
  return c;
}

// Keeps the list order, so comparing the result checks the order and number of sessions as well as
// which ones are there.
std::vector<std::string> Sessions(const std::vector<StartupReportCheckpoint>& checkpoints) {
  std::vector<std::string> ids;
  for (const auto& c : checkpoints) ids.push_back(c.SessionId);
  return ids;
}

// Stands in for the launch object: initialises the trace and records its first step when created.
class AwakeRecorder : public host::engine::ComponentOf<AwakeRecorder> {
 public:
  // Runs again for each new instance, so loading the scene twice calls Initialize and Record twice
  // on the same static buffer.
  void Awake() override {
    Buffer::Initialize();
    Buffer::Record("SHELL_AWAKE", "awake");
  }
};

// The step id is taken by value because the coroutine continues after the caller's argument is
// gone; a reference would dangle across the yield.
tasks::Task<void> RecordAtNextUpdate(std::string step_id) {
  co_await tasks::Yield();
  Buffer::Record(step_id, "late");
}

// Swaps the buffer's id source and clock for functions that read the fixture's members, which
// makes ids and times exact values in the expectations.
class ReportTraceTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    fs::SetPersistentDataPath(dir_ / "persistent");
    host::engine::Application::SetVersion("2.3.4");
    NewAppStart();
  }
  // The injected functions capture this fixture, so the buffer is reset while the members they
  // read still exist.
  void TearDown() override {
    fs::SetFaultHookForTest({});
    Buffer::ResetForTest();
    EngineTest::TearDown();
  }

  // What a new process sees: a fresh buffer over the files the last one left.
  void NewAppStart() {
    // The reset also drops injected platform functions, so it has to come before they are
    // installed. The session counter is left alone: the second app start of a test that used one
    // id gets id 2.
    Buffer::ResetForTest();
    Buffer::SetPlatformForTest([this] { return fmt::format("{:032x}", ++sessions_); },
                               [this] { return now_ms_; });
  }
  static std::string SessionId(int n) { return fmt::format("{:032x}", n); }

  // Asks the buffer's own store, which answers from memory within the call. It therefore shows
  // changes that no frame has written yet.
  static State Live() {
    auto task = Buffer::GetCheckpointStore()->LoadAsync();
    EXPECT_TRUE(task.IsCompletedSuccessfully());
    return *task.Result();
  }
  // Reads the file through a separate store, past the buffer. The result is empty while nothing
  // has been saved.
  static std::optional<State> Stored() {
    StartupReportLocalFileCheckpointStore store;
    return store.LoadAsync().Result();
  }
  // Seeds the file for the next app start. Call it before the buffer is first used, since the
  // stored state is taken in at that point.
  static void Store(const State& state) {
    StartupReportLocalFileCheckpointStore store;
    (void)store.SaveAsync(state);
  }
  // Plays the game's part: the save replaces the buffer's live state at once, and the file follows
  // when a frame runs.
  static void GameSaves(std::optional<State> state) {
    auto task = Buffer::GetCheckpointStore()->SaveAsync(std::move(state));
    EXPECT_TRUE(task.IsCompletedSuccessfully());
  }
  // Counts the writes of the checkpoint file's temporary file.
  void CountWrites() {
    fs::SetFaultHookForTest([this](fs::Op op, const fs::Path&) {
      // One save creates its temporary file once, so counting this operation alone counts saves.
      if (op == fs::Op::CreateExclusive) ++writes_;
    });
  }

  testing::TempDir dir_;
  testing::LogCapture log_;
  int sessions_ = 0;
  // Read by the injected clock at each call, so a new value holds from the next recorded step on.
  std::int64_t now_ms_ = kStartMs;
  int writes_ = 0;
};

TEST_F(ReportTraceTest, InitializeStartsOneSessionAndLoadsBeforeItReturns) {
  Buffer::Initialize();
  const State live = Live();  // in place at once, before any frame
  ASSERT_TRUE(live.CurrentCheckpoint);
  StartupReportCheckpoint expected;
  expected.SessionId = SessionId(1);
  expected.StartedAtUnixMs = kStartMs;
  expected.LastStepAtUnixMs = kStartMs;
  expected.AppVersion = "2.3.4";
  expected.Source = "StartupShell";
  // Compares the whole record, so the fields not set above, such as the last step id and the hot
  // update version, must still have their defaults.
  EXPECT_EQ(*live.CurrentCheckpoint, expected);
  EXPECT_TRUE(live.PendingIncompleteCheckpoints.empty());
  EXPECT_EQ(live.EvictedIncompleteCheckpointCount, 0);
  EXPECT_FALSE(Stored()) << "written at the end of the frame";

  // The clock moves so that a second session would show: it would start at kStartMs + 5000 and
  // have id 2.
  now_ms_ += 5000;
  Buffer::Initialize();
  RunFrames(1);
  EXPECT_EQ(Stored(), live);
  const StartupReportTrace trace = Buffer::GetTraceSnapshot();
  EXPECT_EQ(trace.SessionId, SessionId(1));
  EXPECT_EQ(trace.StartedAtUnixMs, kStartMs);
  EXPECT_TRUE(log_.Texts().empty());
}

TEST_F(ReportTraceTest, PlatformSessionIdsAreRandomLowerCaseHex) {
  // Drops the functions the fixture installed, so the ids and the clock come from the platform.
  Buffer::ResetForTest();
  const std::string first = Buffer::GetTraceSnapshot().SessionId;
  EXPECT_GT(Buffer::GetTraceSnapshot().StartedAtUnixMs, kStartMs);
  Buffer::ResetForTest();
  const std::string second = Buffer::GetTraceSnapshot().SessionId;
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}"))) << first;
  EXPECT_NE(first, second);
}

TEST_F(ReportTraceTest, KeepsTheLast32StepsAndSnapshotsAreCopies) {
  Buffer::Initialize();
  // Fills the trace exactly to its limit of 32, with odd steps from StartupShell and even ones
  // from HotCode.
  for (int i = 1; i <= 32; ++i) {
    ++now_ms_;
    Buffer::Record(fmt::format("STEP_{}", i), "m", i % 2 ? "StartupShell" : "HotCode");
  }
  // Taken before step 33. It must still begin with STEP_1 afterwards, which shows that recording
  // does not reach into a snapshot.
  const StartupReportTrace full = Buffer::GetTraceSnapshot();
  now_ms_ = kStartMs + 1000;
  Buffer::Record("STEP_33", "last", "HotCode");

  ASSERT_EQ(full.Steps.size(), 32u);
  EXPECT_EQ(full.Steps.front().StepId, "STEP_1");
  const StartupReportTrace trace = Buffer::GetTraceSnapshot();
  ASSERT_EQ(trace.Steps.size(), 32u);
  // Step 33 pushed out the oldest one, so steps 2 to 33 remain.
  EXPECT_EQ(trace.Steps.front().StepId, "STEP_2");
  EXPECT_EQ(trace.Steps.back(), (StartupReportStep{"STEP_33", kStartMs + 1000, "last", "HotCode"}));
  const StartupReportCheckpoint current = *Live().CurrentCheckpoint;
  EXPECT_EQ(current.LastStepId, "STEP_33");
  EXPECT_EQ(current.LastStepAtUnixMs, kStartMs + 1000);
  EXPECT_EQ(current.Source, "HotCode");
  EXPECT_EQ(current.StartedAtUnixMs, kStartMs);
}

// Rotation appends the stored current session to the pending list, leaves out completed sessions,
// then drops the oldest entries until 8 remain.
TEST_F(ReportTraceTest, FirstInitializeRotatesTheStoredStateIntoANewSession) {
  struct Case {
    const char* name;
    std::vector<StartupReportCheckpoint> pending;
    StartupReportCheckpoint current;
    std::int32_t evicted;
    std::vector<std::string> expected_pending;
    std::int32_t expected_evicted;
    std::vector<std::string> warnings;
  };
  auto many = [](int n) {
    std::vector<StartupReportCheckpoint> list;
    for (int i = 1; i <= n; ++i) list.push_back(Checkpoint("p" + std::to_string(i)));
    return list;
  };
  const std::string warning = "[StartupReport] 未完成检查点达到上限，淘汰最旧记录。capacity=8, ";
  // In the first case 8 pending plus the current make 9, so p1 goes and the count rises from 3 to
  // 4. In the last case 10 plus 1 make 11, so p1 to p3 go and the count ends at 3.
  const std::vector<Case> cases = {
      {"full list and an incomplete current",
       many(8),
       Checkpoint("c"),
       3,
       {"p2", "p3", "p4", "p5", "p6", "p7", "p8", "c"},
       4,
       {warning + "session=p1, totalEvicted=4"}},
      {"completed sessions are not carried",
       {Checkpoint("p1"), Checkpoint("p2", true)},
       Checkpoint("c", true),
       0,
       {"p1"},
       0,
       {}},
      {"a longer list the game saved loses its oldest, one warning each",
       many(10),
       Checkpoint("c"),
       0,
       {"p4", "p5", "p6", "p7", "p8", "p9", "p10", "c"},
       3,
       {warning + "session=p1, totalEvicted=1", warning + "session=p2, totalEvicted=2",
        warning + "session=p3, totalEvicted=3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State stored;
    stored.CurrentCheckpoint = c.current;
    stored.PendingIncompleteCheckpoints = c.pending;
    stored.EvictedIncompleteCheckpointCount = c.evicted;
    Store(stored);
    // Rotation happens once per app start, so each case needs a new one after its file is in
    // place.
    NewAppStart();
    log_.Clear();

    Buffer::Initialize();
    const State live = Live();
    EXPECT_EQ(Sessions(live.PendingIncompleteCheckpoints), c.expected_pending);
    EXPECT_EQ(live.EvictedIncompleteCheckpointCount, c.expected_evicted);
    // The id counter runs on across the cases, so the expected id comes from the trace and not
    // from a fixed number.
    EXPECT_EQ(live.CurrentCheckpoint->SessionId, Buffer::GetTraceSnapshot().SessionId);
    EXPECT_EQ(log_.Texts(Level::Warning), c.warnings);
    // Only the cases with an incomplete current session have it at the end of the list.
    if (!c.expected_pending.empty() && c.expected_pending.back() == "c") {
      EXPECT_EQ(live.PendingIncompleteCheckpoints.back(), c.current) << "carried unchanged";
    }
    RunFrames(1);
    EXPECT_EQ(Stored(), live);
  }
}

TEST_F(ReportTraceTest, ARestartInTheSameProcessKeepsTheSessionAndAppends) {
  Store([] {
    State s;
    s.CurrentCheckpoint = Checkpoint("old");
    return s;
  }());
  host::engine::SceneManager::Register("Launch", 0, [](host::engine::Scene) {
    host::engine::GameObject::Create("StartupShellLaunch")->AddComponent<AwakeRecorder>();
  });
  host::engine::SceneManager::LoadScene(0);
  RunFrames(2);
  // A minute passes between the two loads, so the second step can be told from the first by its
  // time while the start time must stay.
  now_ms_ += 60'000;
  host::engine::SceneManager::LoadScene(0);  // the platform restarts the app in place
  RunFrames(2);

  const StartupReportTrace trace = Buffer::GetTraceSnapshot();
  EXPECT_EQ(trace.SessionId, SessionId(1));
  EXPECT_EQ(trace.StartedAtUnixMs, kStartMs);
  // One step from each Awake: the second Initialize neither cleared the trace nor began another.
  ASSERT_EQ(trace.Steps.size(), 2u);
  EXPECT_EQ(trace.Steps[1].OccurredAtUnixMs, kStartMs + 60'000);
  const std::optional<State> stored = Stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->CurrentCheckpoint->SessionId, SessionId(1));
  EXPECT_EQ(stored->CurrentCheckpoint->LastStepAtUnixMs, kStartMs + 60'000);
  // A second rotation would have added session 1 behind "old".
  EXPECT_EQ(Sessions(stored->PendingIncompleteCheckpoints), std::vector<std::string>{"old"});
  EXPECT_TRUE(log_.Texts().empty());

  // The next app start carries this session.
  NewAppStart();
  Buffer::Initialize();
  EXPECT_EQ(Sessions(Live().PendingIncompleteCheckpoints),
            (std::vector<std::string>{"old", SessionId(1)}));
  // The id is 2 and not 3, because the restart in place asked for no new id.
  EXPECT_EQ(Live().CurrentCheckpoint->SessionId, SessionId(2));
}

TEST_F(ReportTraceTest, TheGameMarksTheStartCompletedThroughTheCoordinatedStore) {
  // Initialize has not been called here, so the buffer has to start the session on its own.
  Buffer::SetHotUpdateVersion("cp-17");
  State state = Live();
  state.CurrentCheckpoint->Completed = true;
  GameSaves(state);
  // Recorded after the game's save, this step must build on the saved state; otherwise the
  // completed flag would be lost from the file.
  Buffer::Record("GAME_READY", "m", "Game");
  RunFrames(1);
  const std::optional<State> stored = Stored();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->CurrentCheckpoint->Completed);
  EXPECT_EQ(stored->CurrentCheckpoint->HotUpdateVersion, "cp-17");
  EXPECT_EQ(stored->CurrentCheckpoint->LastStepId, "GAME_READY");

  NewAppStart();
  Buffer::Initialize();
  EXPECT_TRUE(Live().PendingIncompleteCheckpoints.empty());
}

TEST_F(ReportTraceTest, CoordinatedStoreHandsOutCopiesAndResetsOnNoState) {
  Store([] {
    State s;
    s.CurrentCheckpoint = Checkpoint("old");
    return s;
  }());
  Buffer::Record("SHELL_AWAKE", "m");
  State copy = Live();
  copy.CurrentCheckpoint->LastStepId = "CHANGED";
  copy.PendingIncompleteCheckpoints.clear();
  EXPECT_EQ(Live().CurrentCheckpoint->LastStepId, "SHELL_AWAKE");
  // The one entry is "old", carried over from the file; clearing the copy did not touch it.
  EXPECT_EQ(Live().PendingIncompleteCheckpoints.size(), 1u);

  // Saving no state gives a new checkpoint for the same session, without the last step and the
  // pending sessions. The file is then overwritten with it, not deleted.
  GameSaves(std::nullopt);
  const State fresh = Live();
  EXPECT_EQ(fresh.CurrentCheckpoint->SessionId, SessionId(1));
  EXPECT_EQ(fresh.CurrentCheckpoint->LastStepId, "");
  EXPECT_TRUE(fresh.PendingIncompleteCheckpoints.empty());
  EXPECT_EQ(fresh.EvictedIncompleteCheckpointCount, 0);
  RunFrames(1);
  EXPECT_EQ(Stored(), fresh);
}

TEST_F(ReportTraceTest, OneWritePerFrameWithTheChangesMadeBeforeItsEnd) {
  Buffer::Initialize();
  // Gets the first save out of the way before counting starts.
  RunFrames(1);
  CountWrites();
  for (int i = 0; i < 5; ++i) Buffer::Record(fmt::format("STEP_{}", i), "m");
  // The coroutine resumes in the update of the next frame, after the five steps and before that
  // frame's write, so a single write already contains LATE.
  RecordAtNextUpdate("LATE").Forget();  // during the frame, before its end
  RunFrames(1);
  EXPECT_EQ(writes_, 1);
  EXPECT_EQ(Stored()->CurrentCheckpoint->LastStepId, "LATE");
  // The change during the wait asks for one more pass, in the next frame.
  RunFrames(1);
  EXPECT_EQ(writes_, 2);
  // Idle frames write nothing once the state is saved.
  RunFrames(5);
  EXPECT_EQ(writes_, 2);
}

TEST_F(ReportTraceTest, FailedWritesAreRetriedWithDoublingDelays) {
  std::vector<double> attempts;
  bool failing = true;
  fs::SetFaultHookForTest([&](fs::Op op, const fs::Path&) {
    if (op != fs::Op::CreateExclusive) return;
    // The time is noted before the exception, so failed attempts are in the list too.
    attempts.push_back(tasks::Clock::Now());
    if (failing) throw host::IOException("disk full");
  });
  Buffer::Initialize();
  // A quarter second is exact in binary and divides each expected delay, so the measured gaps can
  // be compared without a tolerance.
  constexpr double dt = 0.25;
  // The first four attempts span 1 + 2 + 4 = 7 seconds, or 28 frames.
  ASSERT_TRUE(testing::RunUntil([&] { return attempts.size() == 4; }, 100, dt));
  // Steps while a retry waits only join it.
  Buffer::Record("SHELL_AWAKE", "m");
  Buffer::Record("CATALOG_BASELINE_READY", "m");
  ASSERT_TRUE(testing::RunUntil([&] { return attempts.size() == 8; }, 1000, dt));

  std::vector<double> delays;
  for (std::size_t i = 1; i < attempts.size(); ++i) delays.push_back(attempts[i] - attempts[i - 1]);
  // Eight attempts give seven gaps. Doubling 16 would give 32, but the delay stops at 30.
  EXPECT_THAT(delays, ::testing::ElementsAre(1, 2, 4, 8, 16, 30, 30));
  const auto warnings = log_.Texts(Level::Warning);
  // One warning for each attempt; the two steps recorded during the wait added none.
  EXPECT_EQ(warnings.size(), 8u);
  EXPECT_THAT(warnings, ::testing::Each(
                            std::string("[StartupReport] 持久化检查点失败，保留 Dirty 并延迟重试。"
                                        "exception=disk full")));
  EXPECT_FALSE(Stored());
  EXPECT_EQ(Live().CurrentCheckpoint->LastStepId, "CATALOG_BASELINE_READY");

  // A success brings the delay back to one second.
  failing = false;
  ASSERT_TRUE(testing::RunUntil([&] { return attempts.size() == 9; }, 1000, dt));
  // The successful attempt still waits out the delay set by the failure before it; only later
  // failures start again from one second.
  EXPECT_DOUBLE_EQ(attempts[8] - attempts[7], 30);
  EXPECT_EQ(Stored()->CurrentCheckpoint->LastStepId, "CATALOG_BASELINE_READY");
  failing = true;
  Buffer::Record("TARGET_CATALOG", "m");
  ASSERT_TRUE(testing::RunUntil([&] { return attempts.size() == 11; }, 1000, dt));
  // Attempt 9 is the new failure and attempt 10 its first retry, so the gap is 1 again and not 30.
  EXPECT_DOUBLE_EQ(attempts[10] - attempts[9], 1);
}

TEST_F(ReportTraceTest, AnInvalidStateFromTheGameFailsWritesUntilAStepMendsIt) {
  Buffer::Initialize();
  RunFrames(1);
  State broken = Live();
  // A state without a current checkpoint is accepted in memory and rejected only when it is
  // written.
  broken.CurrentCheckpoint.reset();
  GameSaves(broken);
  RunFrames(1);
  EXPECT_EQ(log_.Texts(Level::Warning),
            std::vector<std::string>{"[StartupReport] 持久化检查点失败，保留 Dirty 并延迟重试。"
                                     "exception=启动检查点 Current 状态无效。"});

  Buffer::Record("SHELL_AWAKE", "m");
  // Just longer than the first retry delay of one second, so exactly the retry after the failure
  // falls into this time.
  testing::RunFor(1.1);
  const std::optional<State> stored = Stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->CurrentCheckpoint->LastStepId, "SHELL_AWAKE");
  // The mended checkpoint belongs to the running session; no new id was drawn for it.
  EXPECT_EQ(stored->CurrentCheckpoint->SessionId, SessionId(1));
  EXPECT_EQ(log_.Texts(Level::Warning).size(), 1u);
}

}  // namespace
}  // namespace corvane::startup
