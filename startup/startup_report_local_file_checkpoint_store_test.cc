/*
 * Tests the checkpoint store against real files in a temporary folder, from the JSON text and the
 * validity rules up to recovery after interrupted saves. Helpers build valid states and reduce a
 * state or a file to its session id, so most checks compare short names such as "A" or "(none)". A
 * fault hook in the file layer makes chosen operations fail; the crash tests use it to stop a save
 * at successive operations and then check what a new store loads.
 */
#include "startup/startup_report_local_file_checkpoint_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::startup {
namespace {

namespace fs = host::fs;
using host::log::Level;
using Store = StartupReportLocalFileCheckpointStore;
using State = StartupReportCheckpointState;

// Passes the validity rules for any session id that is not blank; tests then spoil single fields
// of it.
StartupReportCheckpoint Checkpoint(std::string session) {
  StartupReportCheckpoint c;
  c.SessionId = std::move(session);
  c.StartedAtUnixMs = 1'700'000'000'000;
  c.LastStepAtUnixMs = 1'700'000'000'500;
  c.LastStepId = "SHELL_AWAKE";
  c.Source = "StartupShell";
  return c;
}

// The schema version and the eviction count keep their defaults, which have to be valid for the
// result to be saved.
State MakeState(std::string session, std::vector<std::string> pending = {}) {
  State s;
  s.CurrentCheckpoint = Checkpoint(std::move(session));
  for (std::string& p : pending) s.PendingIncompleteCheckpoints.push_back(Checkpoint(p));
  return s;
}

// Gives the same "(none)" for no state and for a state without a current checkpoint.
std::string SessionOf(const std::optional<State>& state) {
  return state && state->CurrentCheckpoint ? state->CurrentCheckpoint->SessionId : "(none)";
}

class CheckpointStoreTest : public ::testing::Test {
 protected:
  // Has to run before a store is constructed, because the constructor fixes its paths under this
  // folder.
  void SetUp() override { fs::SetPersistentDataPath(dir_ / "persistent"); }
  // The hook is set for the whole process and may capture locals of the test by reference, so it
  // must not outlive the test.
  void TearDown() override { fs::SetFaultHookForTest({}); }

  // ASSERT_TRUE returns from the function on failure, which is why this helper returns void.
  static void Save(Store& store, std::optional<State> state) {
    auto task = store.SaveAsync(std::move(state));
    ASSERT_TRUE(task.IsCompletedSuccessfully());
  }
  // Uses a new store, as the next app start would, so the result can come only from the files.
  static std::optional<State> Load() {
    Store store;
    auto task = store.LoadAsync();
    EXPECT_TRUE(task.IsCompletedSuccessfully());
    return task.Result();
  }
  // The state a file of the store holds, or "(none)" when it holds none.
  std::string SessionIn(std::string_view suffix) const {
    const std::string text =
        dir_.Read(std::string("persistent/") + std::string(Store::FileName) + std::string(suffix));
    // A missing file and an empty one both read as empty text here; tests that need the difference
    // look at Files.
    if (text.empty()) return "(none)";
    try {
      // Parse does not apply all the validity rules, so "(invalid)" means that the text could not
      // be read as a state.
      return SessionOf(Store::Parse(text));
    } catch (const host::InvalidDataException&) {
      return "(invalid)";
    }
  }
  void WriteFile(std::string_view suffix, std::string_view content) const {
    dir_.Write(std::string("persistent/") + std::string(Store::FileName) + std::string(suffix),
               content);
  }
  // Every file of the folder with its content.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : fs::ListDirectory(dir_ / "persistent"))
      files[name] = dir_.Read("persistent/" + name);
    return files;
  }

  testing::TempDir dir_;
  testing::LogCapture log_;
};

TEST_F(CheckpointStoreTest, WritesOneLineOfJsonWithKeysInFieldOrder) {
  State state = MakeState("c1", {"p1"});
  state.CurrentCheckpoint->AppVersion = "1.2.3";
  state.CurrentCheckpoint->HotUpdateVersion = "热更-7";
  // This is 2^53 + 1. A detour through a double would turn the last digit from 3 into 2.
  state.CurrentCheckpoint->LastStepAtUnixMs = 9'007'199'254'740'993;  // beyond a double
  state.PendingIncompleteCheckpoints[0].Completed = true;
  state.EvictedIncompleteCheckpointCount = 3;
  Store store;
  Save(store, state);

  const std::string expected =
      R"({"SchemaVersion":1,"CurrentCheckpoint":{"SessionId":"c1","LastStepId":"SHELL_AWAKE",)"
      R"("LastStepAtUnixMs":9007199254740993,"StartedAtUnixMs":1700000000000,)"
      R"("AppVersion":"1.2.3","HotUpdateVersion":"热更-7","Source":"StartupShell",)"
      R"("Completed":false},"PendingIncompleteCheckpoints":[{"SessionId":"p1",)"
      R"("LastStepId":"SHELL_AWAKE","LastStepAtUnixMs":1700000000500,)"
      R"("StartedAtUnixMs":1700000000000,"AppVersion":"","HotUpdateVersion":"","Source":)"
      R"("StartupShell","Completed":true}],"EvictedIncompleteCheckpointCount":3})";
  EXPECT_EQ(dir_.Read("persistent/startup-report-checkpoint.json"), expected);
  EXPECT_EQ(Load(), state);
  // A first save has no earlier state to back up, and its temporary file has been renamed away.
  EXPECT_EQ(Files().size(), 1u);
}

TEST_F(CheckpointStoreTest, BrokenUtf8FromTheGameIsWrittenReplaced) {
  State state = MakeState("c1");
  // The byte 0xFF occurs nowhere in valid UTF-8, so it must come back as one replacement
  // character.
  state.CurrentCheckpoint->HotUpdateVersion = "v\xff";
  Store store;
  Save(store, state);
  EXPECT_EQ(Load()->CurrentCheckpoint->HotUpdateVersion, "v\uFFFD");
}

TEST_F(CheckpointStoreTest, ValidityRulesInOrder) {
  struct Case {
    const char* name;
    std::function<void(std::optional<State>&)> change;
    const char* message;  // null: valid
  };
  const std::vector<Case> cases = {
      {"no state", [](auto& s) { s.reset(); }, "启动检查点 Schema 无效。"},
      {"schema 2 beats no current",
       [](auto& s) {
         // Breaks two rules at once; the message shows that the schema rule is tested first.
         s->SchemaVersion = 2;
         s->CurrentCheckpoint.reset();
       },
       "启动检查点 Schema 无效。"},
      {"no current", [](auto& s) { s->CurrentCheckpoint.reset(); },
       "启动检查点 Current 状态无效。"},
      {"blank current session", [](auto& s) { s->CurrentCheckpoint->SessionId = " \t"; },
       "启动检查点 Current 状态无效。"},
      {"current never started", [](auto& s) { s->CurrentCheckpoint->StartedAtUnixMs = 0; },
       "启动检查点 Current 状态无效。"},
      {"negative eviction count", [](auto& s) { s->EvictedIncompleteCheckpointCount = -1; },
       "启动检查点 Pending 状态无效。"},
      {"blank pending session", [](auto& s) { s->PendingIncompleteCheckpoints[1].SessionId = ""; },
       "启动检查点 Pending 条目无效。"},
      {"pending never started",
       [](auto& s) { s->PendingIncompleteCheckpoints[0].StartedAtUnixMs = -5; },
       "启动检查点 Pending 条目无效。"},
      {"pending equals current",
       [](auto& s) { s->PendingIncompleteCheckpoints[1].SessionId = "c"; },
       "启动检查点 Pending 条目无效。"},
      {"two pending equal", [](auto& s) { s->PendingIncompleteCheckpoints[1].SessionId = "p0"; },
       "启动检查点 Pending 条目无效。"},
      {"ids differ by case only",
       [](auto& s) { s->PendingIncompleteCheckpoints[1].SessionId = "C"; }, nullptr},
      {"more than eight pending is still valid",
       [](auto& s) {
         // Adds p2 to p19, 18 entries on top of the two already there, so 20 pending entries pass:
         // the store sets no upper limit.
         for (int i = 2; i < 20; ++i)
           s->PendingIncompleteCheckpoints.push_back(Checkpoint("p" + std::to_string(i)));
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case from a valid state, so a case is judged by its own change alone.
    std::optional<State> state = MakeState("c", {"p0", "p1"});
    c.change(state);
    if (c.message == nullptr) {
      EXPECT_NO_THROW(Store::Validate(state));
      // Valid cases skip the save below; it would create a file and break the check that the
      // folder stays empty.
      continue;
    }
    try {
      Store::Validate(state);
      ADD_FAILURE() << "no error";
    } catch (const host::InvalidDataException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // Nothing is written for an invalid state.
    Store store;
    // The error comes out of the call itself and not from the returned task, so there is no task
    // to inspect.
    EXPECT_THROW((void)store.SaveAsync(state), host::InvalidDataException);
    EXPECT_TRUE(Files().empty());
  }
}

TEST_F(CheckpointStoreTest, ReadingTakesDefaultsForMissingKeysAndRefusesWrongValues) {
  // An empty object parses although it would fail validation for lack of a current checkpoint.
  // Parse fills in defaults and leaves that judgement to the caller.
  const State defaults = Store::Parse("{}");
  EXPECT_EQ(defaults, State{});
  EXPECT_EQ(Store::Parse(R"({"CurrentCheckpoint":null,"Extra":[1]})"), State{});

  struct Case {
    const char* text;
    const char* message;  // null: any message
  };
  // The numbers sit just outside their types: 4294967297 is 2^32 + 1 and would wrap to a valid 1
  // in 32 bits, -2147483649 is one below the 32-bit minimum, and 18446744073709551615 is the
  // unsigned 64-bit maximum, which would wrap to -1. Even 1.0 is refused for an integer field. The
  // last text is cut off, and its parser message is left open.
  const std::vector<Case> cases = {
      {R"({"PendingIncompleteCheckpoints":null})", "启动检查点 Pending 状态无效。"},
      {R"({"PendingIncompleteCheckpoints":[null]})", "启动检查点 Pending 条目无效。"},
      {R"({"SchemaVersion":1.0})", "Invalid JSON value for 'SchemaVersion'."},
      {R"({"SchemaVersion":4294967297})", "Invalid JSON value for 'SchemaVersion'."},
      {R"({"EvictedIncompleteCheckpointCount":-2147483649})",
       "Invalid JSON value for 'EvictedIncompleteCheckpointCount'."},
      {R"({"CurrentCheckpoint":{"StartedAtUnixMs":1e300}})",
       "Invalid JSON value for 'StartedAtUnixMs'."},
      {R"({"CurrentCheckpoint":{"LastStepAtUnixMs":18446744073709551615}})",
       "Invalid JSON value for 'LastStepAtUnixMs'."},
      {R"({"CurrentCheckpoint":{"SessionId":7}})", "Invalid JSON value for 'SessionId'."},
      {R"({"CurrentCheckpoint":{"Completed":"true"}})", "Invalid JSON value for 'Completed'."},
      {R"({"CurrentCheckpoint":[]})", "Invalid JSON value for 'CurrentCheckpoint'."},
      {R"({"PendingIncompleteCheckpoints":{}})",
       "Invalid JSON value for 'PendingIncompleteCheckpoints'."},
      {"[1,2]", "Invalid JSON value for '(root)'."},
      {R"({"SchemaVersion":1)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      (void)Store::Parse(c.text);
      ADD_FAILURE() << "no error";
    } catch (const host::InvalidDataException& e) {
      if (c.message) {
        EXPECT_EQ(e.Message(), c.message);
      }
    }
  }
}

TEST_F(CheckpointStoreTest, LoadFallsBackFromFileToBackupToCompleteTemporaryFile) {
  const std::string a = Store::Serialize(MakeState("A"));
  const std::string b = Store::Serialize(MakeState("B"));
  const std::string t = Store::Serialize(MakeState("T"));
  const std::string schema2 = R"({"SchemaVersion":2})";
  // Differs from an empty string: a missing file gives an empty reason in the warning, while an
  // existing empty file gives "文件为空。".
  const std::optional<std::string> absent;
  struct Case {
    std::optional<std::string> primary, backup, temporary;
    std::string loaded;
    std::vector<std::string> warnings;
  };
  // The states A, B and T stand for the file, the backup and the temporary file, so the loaded
  // name tells which one was used. In the second case all three are valid and the file wins
  // without a warning.
  const std::vector<Case> cases = {
      {absent, absent, absent, "(none)", {}},
      {a, b, t, "A", {}},
      {"", b, t, "B", {"[StartupReport] 正式检查点不可用，已从备份恢复。primary=文件为空。"}},
      {absent,
       absent,
       t,
       "T",
       {"[StartupReport] 正式检查点和备份不可用，已从完整临时文件恢复。primary=, backup="}},
      {schema2,
       " \r\n",
       t,
       "T",
       {"[StartupReport] 正式检查点和备份不可用，已从完整临时文件恢复。primary=启动检查点 Schema "
        "无效。, backup=文件为空。"}},
      {"",
       absent,
       R"({"SchemaVersion":1})",
       "(none)",
       {"[StartupReport] 读取启动检查点失败，继续本次启动。primary=文件为空。, backup=, "
        "temporary=启动检查点 Current 状态无效。"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loaded + " / " + (c.primary ? *c.primary : "-"));
    // Removes the files of the previous case, since an absent entry below writes nothing.
    fs::DeleteDirectory(dir_ / "persistent");
    if (c.primary) WriteFile("", *c.primary);
    if (c.backup) WriteFile(".bak", *c.backup);
    if (c.temporary) WriteFile(".tmp", *c.temporary);
    const auto before = Files();
    log_.Clear();

    EXPECT_EQ(SessionOf(Load()), c.loaded);
    EXPECT_EQ(log_.Texts(Level::Warning), c.warnings);
    // Counts messages of all levels, so the expected warnings must be the only log output.
    EXPECT_EQ(log_.Texts().size(), c.warnings.size());
    EXPECT_EQ(Files(), before) << "loading changes no file";
  }
}

TEST_F(CheckpointStoreTest, AFileBreaksTheValidityRulesInTheirOrder) {
  const std::string current =
      R"({"SessionId":"","LastStepId":"","LastStepAtUnixMs":1,"StartedAtUnixMs":1,)"
      R"("AppVersion":"","HotUpdateVersion":"","Source":"","Completed":false})";
  // Position 14 is the closing quote of the empty SessionId value: the brace, the quoted key, the
  // colon and the opening quote fill positions 0 to 13. Inserting there turns "" into "A".
  const std::string valid_current = std::string(current).replace(14, 0, "A");
  // The null cases start by breaking several rules and drop the earliest ones row by row, so each
  // message proves which rule comes first. For the nested text, the prefix takes 27 bytes; counted
  // from one, byte 91 is therefore the 64th opening bracket, which together with the outer object
  // is nesting level 65.
  struct Case {
    std::string content;
    std::string rule;
  } cases[] = {
      {R"({"SchemaVersion":2,"CurrentCheckpoint":null,"PendingIncompleteCheckpoints":null})",
       "启动检查点 Schema 无效。"},
      {R"({"SchemaVersion":1,"CurrentCheckpoint":null,"PendingIncompleteCheckpoints":null})",
       "启动检查点 Current 状态无效。"},
      {R"({"SchemaVersion":1,"CurrentCheckpoint":)" + current +
           R"(,"PendingIncompleteCheckpoints":[null]})",
       "启动检查点 Current 状态无效。"},
      {R"({"SchemaVersion":1,"CurrentCheckpoint":)" + valid_current +
           R"(,"PendingIncompleteCheckpoints":[null],"EvictedIncompleteCheckpointCount":-1})",
       "启动检查点 Pending 状态无效。"},
      {R"({"SchemaVersion":1,"CurrentCheckpoint":)" + valid_current +
           R"(,"PendingIncompleteCheckpoints":null})",
       "启动检查点 Pending 状态无效。"},
      {R"({"SchemaVersion":1,"CurrentCheckpoint":)" + valid_current +
           R"(,"PendingIncompleteCheckpoints":[null]})",
       "启动检查点 Pending 条目无效。"},
      // Nesting past the reader's bound is its parse error, naming no content.
      {R"({"SchemaVersion":1,"Extra":)" + std::string(10000, '[') + std::string(10000, ']') + "}",
       "JSON parse error at byte 91."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    fs::DeleteDirectory(dir_ / "persistent");
    WriteFile("", c.content);
    log_.Clear();
    // A load reports the broken rule only in its warning; it returns no state and does not throw.
    EXPECT_EQ(SessionOf(Load()), "(none)");
    EXPECT_EQ(
        log_.Texts(Level::Warning),
        std::vector<std::string>{"[StartupReport] 读取启动检查点失败，继续本次启动。primary=" +
                                 c.rule + ", backup=, temporary="});
  }
}

TEST_F(CheckpointStoreTest, ReadsFilesWithAByteOrderMark) {
  // The mark is added by hand because Serialize writes none.
  WriteFile("", "\xEF\xBB\xBF" + Store::Serialize(MakeState("A")));
  EXPECT_EQ(SessionOf(Load()), "A");
}

TEST_F(CheckpointStoreTest, EachSaveKeepsThePreviousValidStateAsBackup) {
  Store store;
  Save(store, MakeState("A"));
  EXPECT_EQ(SessionIn(""), "A");
  EXPECT_EQ(SessionIn(".bak"), "(none)");
  Save(store, MakeState("B"));
  // With the third save, B moves from the file to the backup and A is gone: one earlier state is
  // kept.
  Save(store, MakeState("C"));
  EXPECT_EQ(SessionIn(""), "C");
  EXPECT_EQ(SessionIn(".bak"), "B");
  EXPECT_EQ(SessionIn(".tmp"), "(none)");
  EXPECT_TRUE(log_.Texts().empty());
}

TEST_F(CheckpointStoreTest, AnInvalidFileNeverBecomesTheBackup) {
  WriteFile("", "{not json");
  WriteFile(".bak", Store::Serialize(MakeState("Z")));
  Store store;
  // The broken file is deleted and not moved to the backup name, so Z is still there afterwards.
  Save(store, MakeState("B"));
  EXPECT_EQ(SessionIn(""), "B");
  EXPECT_EQ(SessionIn(".bak"), "Z");
}

TEST_F(CheckpointStoreTest, LeftoverTemporaryFileIsCommittedOnlyWhenItIsTheLastValidCopy) {
  struct Case {
    bool valid_primary;
    std::string primary_after, backup_after;
  };
  // With an empty file and no backup, T is the last valid copy: it is committed first, and saving
  // B then pushes it into the backup. With A valid, T is discarded and A becomes the backup.
  for (const Case& c : {Case{false, "B", "T"}, Case{true, "B", "A"}}) {
    SCOPED_TRACE(c.valid_primary);
    fs::DeleteDirectory(dir_ / "persistent");
    WriteFile("", c.valid_primary ? Store::Serialize(MakeState("A")) : "");
    WriteFile(".tmp", Store::Serialize(MakeState("T")));
    Store store;
    Save(store, MakeState("B"));
    EXPECT_EQ(SessionIn(""), c.primary_after);
    EXPECT_EQ(SessionIn(".bak"), c.backup_after);
    EXPECT_EQ(SessionIn(".tmp"), "(none)");
  }
}

TEST_F(CheckpointStoreTest, WithoutAReplaceOperationThePrimaryIsMovedToTheBackup) {
  Store store;
  Save(store, MakeState("A"));
  std::vector<fs::Op> ops;
  // Set after the first save, so the recorded operations belong to the second one alone.
  fs::SetFaultHookForTest([&](fs::Op op, const fs::Path&) {
    ops.push_back(op);
    if (op == fs::Op::Replace) throw host::PlatformNotSupportedException("no replace");
  });
  Save(store, MakeState("B"));
  EXPECT_EQ(SessionIn(""), "B");
  EXPECT_EQ(SessionIn(".bak"), "A");
  // One move takes A to the backup name, the other brings the temporary file to the final name.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), fs::Op::Move), 2);
}

TEST_F(CheckpointStoreTest, AFailedWriteRemovesTheTemporaryFileAndKeepsTheState) {
  Store store;
  Save(store, MakeState("A"));
  fs::SetFaultHookForTest([](fs::Op op, const fs::Path&) {
    // Fails just this operation, so the cleanup delete still works. The crash tests differ in that
    // the cleanup fails as well.
    if (op == fs::Op::FlushToDevice) throw host::IOException("disk full");
  });
  try {
    (void)store.SaveAsync(MakeState("B"));
    ADD_FAILURE() << "no error";
  } catch (const host::IOException& e) {
    EXPECT_EQ(e.Message(), "disk full");
  }
  EXPECT_EQ(SessionIn(""), "A");
  // Neither a temporary file nor a backup is left: the failure came before the commit touched the
  // old file.
  EXPECT_EQ(Files().size(), 1u);
}

// A crash at each file operation of a save: that operation and all after it fail, as if the
// process had died there. The next start loads what the files then hold; its first save
// succeeds and keeps that state as the backup.
struct CrashStep {
  fs::Op op;
  std::string path;  // file name
  std::string loaded_after_crash;
};

class CrashTest : public CheckpointStoreTest {
 protected:
  // Runs one save of B to record its file operations, then repeats it once per step with the
  // failure starting at that step. The prepare callback must rebuild the same starting files on
  // each call, because the earlier runs change them.
  void RunCrashes(const std::function<void()>& prepare, const std::vector<CrashStep>& steps) {
    // The sequence of one save without faults.
    prepare();
    std::vector<std::pair<fs::Op, std::string>> seen;
    fs::SetFaultHookForTest(
        [&](fs::Op op, const fs::Path& p) { seen.emplace_back(op, p.filename().string()); });
    {
      Store store;
      Save(store, MakeState("B"));
    }
    fs::SetFaultHookForTest({});
    std::vector<std::pair<fs::Op, std::string>> expected;
    for (const CrashStep& s : steps) expected.emplace_back(s.op, s.path);
    // The failure points below are indexes into this sequence, so a mismatch ends the run; the
    // expected states would belong to other operations. Existence checks do not reach the hook and
    // are not listed.
    ASSERT_EQ(seen, expected);

    for (std::size_t crash_at = 0; crash_at < steps.size(); ++crash_at) {
      SCOPED_TRACE(std::string(fs::OpName(steps[crash_at].op)) + " " + steps[crash_at].path);
      prepare();
      std::size_t count = 0;
      fs::SetFaultHookForTest([&](fs::Op, const fs::Path&) {
        // With crash_at 2, calls 0 and 1 pass and call 2 and all later ones throw. That includes
        // the delete in the write's error handling, so the temporary file stays behind as it would
        // after a real crash.
        if (count++ >= crash_at) throw host::IOException("crashed");
      });
      {
        Store store;
        EXPECT_THROW((void)store.SaveAsync(MakeState("B")), host::IOException);
      }
      fs::SetFaultHookForTest({});

      const std::string loaded = SessionOf(Load());
      EXPECT_EQ(loaded, steps[crash_at].loaded_after_crash);
      Store store;
      Save(store, MakeState("C"));
      EXPECT_EQ(SessionOf(Load()), "C");
      // If B was loaded from the temporary file, the save of C first commits it and then backs it
      // up. If nothing was loaded, both sides are "(none)".
      EXPECT_EQ(SessionIn(".bak"), loaded);
      EXPECT_EQ(SessionIn(".tmp"), "(none)");
    }
  }
};

// With no older file to fall back on, the result changes from "(none)" to B once the write has
// gone through, because a complete temporary file can be loaded before it is renamed. Move is
// reported under its source name. No Read appears, since there is no existing file to check before
// the commit.
TEST_F(CrashTest, FirstSaveIntoAMissingFolder) {
  const std::string tmp = "startup-report-checkpoint.json.tmp";
  RunCrashes([&] { fs::DeleteDirectory(dir_ / "persistent"); },
             {
                 {fs::Op::CreateDirectory, "persistent", "(none)"},
                 {fs::Op::Delete, tmp, "(none)"},
                 {fs::Op::CreateExclusive, tmp, "(none)"},
                 {fs::Op::Write, tmp, "(none)"},  // an empty temporary file is left
                 {fs::Op::FlushToDevice, tmp, "B"},
                 {fs::Op::Close, tmp, "B"},
                 {fs::Op::Move, tmp, "B"},
                 {fs::Op::FlushDirectory, "persistent", "B"},
             });
}

// A stays the loaded state up to and including a failed Replace, even when the temporary file
// already holds a complete B, because a load prefers the valid file. At the Replace step the old
// backup Z is already deleted, yet A is intact. Replace is reported under its target name, and the
// Read is the commit checking that A deserves to become the backup.
TEST_F(CrashTest, SaveOverAValidFileAndBackup) {
  const std::string file = "startup-report-checkpoint.json";
  const std::string tmp = file + ".tmp";
  RunCrashes(
      [&] {
        fs::DeleteDirectory(dir_ / "persistent");
        WriteFile("", Store::Serialize(MakeState("A")));
        WriteFile(".bak", Store::Serialize(MakeState("Z")));
      },
      {
          {fs::Op::Delete, tmp, "A"},
          {fs::Op::CreateExclusive, tmp, "A"},
          {fs::Op::Write, tmp, "A"},
          {fs::Op::FlushToDevice, tmp, "A"},
          {fs::Op::Close, tmp, "A"},
          {fs::Op::Read, file, "A"},
          {fs::Op::Delete, file + ".bak", "A"},
          {fs::Op::Replace, file, "A"},
          {fs::Op::FlushDirectory, "persistent", "B"},
      });
}

}  // namespace
}  // namespace corvane::startup
