/*
 * Exercises the file layer on real files in a temporary folder: decoding, error kinds, streams,
 * renames, part files and the atomic write. The fault hook serves in two ways, throwing at a
 * chosen Op to imitate a failing disk and holding writer threads at a known step to force an order
 * between them. That hook is shared by the whole process, so tests clear it before they go on to
 * unaffected operations, and the fixture clears it once more at the end.
 */
#include "host/fs/fs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/errors.h"
#include "testing/temp_dir.h"

namespace corvane::host::fs {
namespace {

// Takes ints so that character literals and values such as 0xEF can share one braced list without
// narrowing errors.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

class FsTest : public ::testing::Test {
 protected:
  // Hooks here capture test locals by reference, so one left installed would reach dead variables
  // from the next test.
  void TearDown() override { SetFaultHookForTest({}); }
  corvane::testing::TempDir dir_;
};

TEST_F(FsTest, DecodeTextFollowsTheByteOrderMark) {
  // Both UTF-16 rows hold the units 0x0068 and 0x4E2D, in opposite byte orders. In the invalid
  // UTF-8 row, 0xC3 opens a two-byte sequence that 'b' cannot continue, so only 0xC3 is replaced
  // and 'b' stays.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string text;
  } cases[] = {
      {"plain", Bytes({'a', 'b'}), "ab"},
      {"utf8 mark", Bytes({0xEF, 0xBB, 0xBF, '1', '.', '2'}), "1.2"},
      {"utf16 le", Bytes({0xFF, 0xFE, 'h', 0, 0x2D, 0x4E}), "h\u4E2D"},
      {"utf16 be", Bytes({0xFE, 0xFF, 0, 'h', 0x4E, 0x2D}), "h\u4E2D"},
      {"utf32 le", Bytes({0xFF, 0xFE, 0, 0, 'x', 0, 0, 0}), "x"},
      {"utf32 be", Bytes({0, 0, 0xFE, 0xFF, 0, 0, 0, 'x'}), "x"},
      {"invalid utf8", Bytes({'a', 0xC3, 'b'}), "a\uFFFDb"},
      {"odd utf16 tail", Bytes({0xFF, 0xFE, 'a', 0, 'b'}), "a\uFFFD"},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeText(c.bytes), c.text) << c.name;
}

TEST_F(FsTest, ReadErrorsNameTheirKind) {
  EXPECT_THROW(ReadAllBytes(dir_ / "missing.txt"), FileNotFoundException);
  // The missing parent, not the missing file, decides the kind here.
  EXPECT_THROW(ReadAllBytes(dir_ / "no" / "such" / "file"), DirectoryNotFoundException);
  EXPECT_THROW(ReadAllBytes(dir_.path()), UnauthorizedAccessException);
  dir_.Write("a.txt", "\xEF\xBB\xBFhello");
  EXPECT_EQ(ReadAllText(dir_ / "a.txt"), "hello");
  // The size counts raw bytes: 3 for the mark, which ReadAllText drops, and 5 for "hello".
  EXPECT_EQ(FileSize(dir_ / "a.txt"), 8u);
}

TEST_F(FsTest, FileStreamReadsSeeksAndCloses) {
  WriteAtomic(dir_ / "f", std::string_view("abcdef"));
  FileStream stream(dir_ / "f");
  EXPECT_EQ(stream.Length(), 6);
  std::uint8_t buffer[4];
  EXPECT_EQ(stream.Read(buffer), 4u);
  // The first read left the position at 4. Seeking from the end gives 6 - 1 = 5, the one-byte read
  // moves it to 6, and 10 further is 16, where a read returns 0.
  EXPECT_EQ(stream.Seek(-1, SeekOrigin::End), 5);
  EXPECT_EQ(stream.Read(buffer), 1u);
  EXPECT_EQ(buffer[0], 'f');
  EXPECT_EQ(stream.Seek(10, SeekOrigin::Current), 16);
  EXPECT_EQ(stream.Read(buffer), 0u);
  EXPECT_THROW(stream.Seek(-1, SeekOrigin::Begin), IOException);
  stream.Dispose();
  EXPECT_FALSE(stream.CanRead());
  EXPECT_THROW(stream.Read(buffer), ObjectDisposedException);

  EXPECT_THROW(FileStream(dir_ / "absent"), FileNotFoundException);
  EXPECT_THROW(FileStream(dir_.path()), UnauthorizedAccessException);
  // The constructor passes Op::Read before it opens the file, so this hook makes construction
  // itself fail.
  SetFaultHookForTest([](Op op, const Path&) {
    if (op == Op::Read) throw IOException("injected");
  });
  EXPECT_THROW(FileStream(dir_ / "f"), IOException);

  // A read in the middle can fail too, as a failing disk would.
  SetFaultHookForTest({});
  // Opened while no hook is set, so that the failure hits the second read and not the constructor.
  FileStream failing(dir_ / "f");
  EXPECT_EQ(failing.Read(buffer), 4u);
  SetFaultHookForTest([](Op op, const Path&) {
    if (op == Op::Read) throw IOException("injected");
  });
  EXPECT_THROW(failing.Read(buffer), IOException);
  // The hook throws before pread runs, so the position stays behind the four bytes already read.
  EXPECT_EQ(failing.Position(), 4);
}

TEST_F(FsTest, FileStreamsShareTheFile) {
  dir_.Write("shared", "abc");
  FileStream one(dir_ / "shared");
  FileStream two(dir_ / "shared");
  File writer = File::OpenForWrite(dir_ / "shared");
  // Opening kept "abc", so a write at 3 appends. Both streams were opened earlier, yet they see
  // four bytes because they ask the file anew.
  writer.Seek(3);
  writer.Write(std::string_view("d"));
  std::uint8_t buffer[8];
  EXPECT_EQ(one.Read(buffer), 4u);
  // Starts from its own position 0, whatever the other stream has read.
  EXPECT_EQ(two.Read(std::span(buffer).first(1)), 1u);
  EXPECT_EQ(two.Length(), 4);
}

TEST_F(FsTest, MoveRefusesToOverwriteAndReplaceKeepsBackup) {
  dir_.Write("a", "new");
  dir_.Write("b", "old");
  EXPECT_THROW(Move(dir_ / "a", dir_ / "b"), IOException);
  EXPECT_EQ(dir_.Read("b"), "old");

  const Path backup = dir_ / "b.bak";
  // A stale backup shows that Replace clears the name first; link would refuse an existing one.
  dir_.Write("b.bak", "stale");
  Replace(dir_ / "a", dir_ / "b", &backup);
  EXPECT_EQ(dir_.Read("b"), "new");
  EXPECT_EQ(dir_.Read("b.bak"), "old");
  EXPECT_FALSE(FileExists(dir_ / "a"));

  dir_.Write("c", "c");
  // Replace insists on an existing destination; a first placement is the job of Move.
  EXPECT_THROW(Replace(dir_ / "c", dir_ / "absent"), FileNotFoundException);
  Move(dir_ / "c", dir_ / "d");
  EXPECT_EQ(dir_.Read("d"), "c");
}

TEST_F(FsTest, CreateExclusiveFailsWhenTheFileExists) {
  dir_.Write("x", "1");
  EXPECT_THROW(File::CreateExclusive(dir_ / "x"), IOException);
  File f = File::CreateExclusive(dir_ / "y");
  f.Write(std::string_view("abc"));
  f.FlushToDevice();
  f.Close();
  EXPECT_EQ(dir_.Read("y"), "abc");
  // Close leaves the descriptor at -1, which the write detects before it reaches the system.
  EXPECT_THROW(f.Write(std::string_view("more")), ObjectDisposedException);
}

// An injected failure at any step leaves the old file whole and no temporary file behind, with a
// fixed temporary name and with a fresh one.
TEST_F(FsTest, AtomicWriteLeavesOldOrNewFileUnderInjectedFailures) {
  struct Mode {
    const char* name;
    std::string temp_suffix;
    // Steps to fail in turn, none later than the rename. The fresh-name mode has no Delete, since
    // only a fixed name has a leftover to clear first.
    std::vector<Op> ops;
  } modes[] = {
      {"fixed name",
       ".tmp",
       {Op::Delete, Op::CreateExclusive, Op::Write, Op::FlushToDevice, Op::Close, Op::Replace}},
      {"fresh name",
       "",
       {Op::CreateExclusive, Op::Write, Op::FlushToDevice, Op::Close, Op::Replace}},
  };
  const Path target = dir_ / "state" / "ResVersion";
  const std::vector<std::string> only_target = {"ResVersion"};
  for (const Mode& mode : modes) {
    const AtomicWriteOptions options{.temp_suffix = mode.temp_suffix};
    for (Op failing : mode.ops) {
      SCOPED_TRACE(std::string(mode.name) + " " + OpName(failing));
      // Restores "1.0.0" with no hook set, so each failure starts from the same state and the
      // write takes the Replace branch.
      WriteAtomic(target, std::string_view("1.0.0"), options);
      SetFaultHookForTest([&](Op op, const Path&) {
        if (op == failing) throw IOException(std::string("injected ") + OpName(op));
      });
      EXPECT_THROW(WriteAtomic(target, std::string_view("2.0.0"), options), IOException);
      SetFaultHookForTest({});
      EXPECT_EQ(dir_.Read("state/ResVersion"), "1.0.0");
      // Only the target may remain. The cleanup calls unlink directly and not DeleteFile, so even
      // a hook that fails Op::Delete cannot stop it.
      EXPECT_EQ(ListDirectory(dir_ / "state"), only_target);
    }

    // A failure after the rename reports the error, yet the new file is whole.
    SetFaultHookForTest([](Op op, const Path&) {
      // The folder flush comes after the rename and outside the cleanup, hence an error together
      // with new content.
      if (op == Op::FlushDirectory) throw IOException("injected");
    });
    EXPECT_THROW(WriteAtomic(target, std::string_view("3.0.0"), options), IOException);
    SetFaultHookForTest({});
    EXPECT_EQ(dir_.Read("state/ResVersion"), "3.0.0") << mode.name;

    // The first write has nothing to replace: the temporary file is moved into place.
    const Path fresh = dir_ / "fresh" / "fresh.json";
    SetFaultHookForTest([](Op op, const Path&) {
      if (op == Op::Move) throw UnauthorizedAccessException("injected");
    });
    EXPECT_THROW(WriteAtomic(fresh, std::string_view("{}"), options), UnauthorizedAccessException);
    SetFaultHookForTest({});
    // fresh.json never came into being, so the second mode takes the Move branch too.
    EXPECT_TRUE(ListDirectory(dir_ / "fresh").empty()) << mode.name;
  }
}

TEST_F(FsTest, AtomicWriteKeepsBackupWhenAsked) {
  const Path target = dir_ / "checkpoint.json";
  // The first write has no old file to keep; the second one turns "one" into the backup.
  WriteAtomic(target, std::string_view("one"));
  AtomicWriteOptions options;
  options.backup = dir_ / "checkpoint.json.bak";
  WriteAtomic(target, std::string_view("two"), options);
  EXPECT_EQ(dir_.Read("checkpoint.json"), "two");
  EXPECT_EQ(dir_.Read("checkpoint.json.bak"), "one");
  // A leftover of a fixed temporary name does not block the next write, which removes it.
  dir_.Write("checkpoint.json.tmp", "partial");
  // The suffix yields exactly the leftover's path, which is deleted before the exclusive creation.
  WriteAtomic(target, std::string_view("three"), {.temp_suffix = ".tmp"});
  EXPECT_EQ(dir_.Read("checkpoint.json"), "three");
  EXPECT_FALSE(FileExists(dir_ / "checkpoint.json.tmp"));
  // Fresh temporary names leave nothing beside the target.
  WriteAtomic(target, std::string_view("four"));
  // The backup is still the one from the second write, as later writes asked for none.
  EXPECT_EQ(ListDirectory(dir_.path()),
            (std::vector<std::string>{"checkpoint.json", "checkpoint.json.bak"}));
}

// Which of the test's writer threads runs a hook call; 0 on any other thread.
thread_local int writer_role = 0;

// Writer 1 creates its temporary file and is held until writer 2 has created its own; then
// writer 1 finishes while writer 2 waits. Sharing one temporary name, writer 2 would delete
// writer 1's file and writer 1 would then move writer 2's empty file into place.
TEST_F(FsTest, TwoWritersOfOneTargetEachMoveOnlyTheirOwnWholeFile) {
  const Path target = dir_ / "catalog.json";
  WriteAtomic(target, std::string_view("old"));
  const std::string first(64 * 1024, 'a');
  const std::string second(64 * 1024, 'b');

  std::mutex mutex;
  std::condition_variable changed;
  bool first_created = false;
  bool second_created = false;
  bool first_done = false;
  bool timed_out = false;
  // The time limit turns a broken order into a failed test instead of a hang. The caller holds the
  // mutex, which also guards timed_out.
  auto await = [&](std::unique_lock<std::mutex>& lock, const bool& flag) {
    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return flag; })) timed_out = true;
  };
  SetFaultHookForTest([&](Op op, const Path&) {
    // The Write step comes after the temporary file is created and before its first byte, so a
    // writer paused here owns an empty file.
    if (op != Op::Write) return;
    std::unique_lock lock(mutex);
    if (writer_role == 1) {
      first_created = true;
      changed.notify_all();
      // Waiting releases the mutex, so writer 2 can enter the hook and set its flag.
      await(lock, second_created);
    } else if (writer_role == 2) {
      second_created = true;
      changed.notify_all();
      await(lock, first_done);
    }
  });
  std::string first_error, second_error, after_first;
  auto run = [&](int role, const std::string& text, std::string& error) {
    // Thread-local, so the hook, which runs on the writer's own thread, can tell the two apart.
    writer_role = role;
    try {
      WriteAtomic(target, text);
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::lock_guard lock(mutex);
    // Writer 2 is still held in its hook at this point, so the file read here is writer 1's
    // result. The flag is set even after an error, so writer 2 is not left waiting.
    if (role == 1) {
      after_first = dir_.Read("catalog.json");
      first_done = true;
      changed.notify_all();
    }
  };
  std::thread one(run, 1, std::cref(first), std::ref(first_error));
  {
    // Writer 2 starts only once writer 1 is inside the hook. The block ends before the joins,
    // because both writers need this mutex to finish.
    std::unique_lock lock(mutex);
    await(lock, first_created);
  }
  std::thread two(run, 2, std::cref(second), std::ref(second_error));
  one.join();
  two.join();
  SetFaultHookForTest({});

  EXPECT_FALSE(timed_out);
  EXPECT_EQ(first_error, "");
  EXPECT_EQ(second_error, "");
  // Compared inside EXPECT_TRUE so that a failure prints a size and not 64 KiB of text.
  EXPECT_TRUE(after_first == first) << "size " << after_first.size();
  // Writer 2 moves its file last, so its content is what stays.
  EXPECT_TRUE(dir_.Read("catalog.json") == second);
  EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"catalog.json"}));
}

// Writers racing on one target, with a fixed temporary name and with fresh ones: none fails, and
// a reader only ever finds one writer's whole content.
TEST_F(FsTest, RacingWritersOfOneTargetNeverExposeAHalfWrittenFile) {
  for (const std::string suffix : {".resource-security.tmp", ""}) {
    SCOPED_TRACE("suffix '" + suffix + "'");
    const Path target = dir_ / "ResVersion";
    const std::string texts[] = {std::string(256 * 1024, 'x'), std::string(256 * 1024, 'y')};
    // With a whole file in place from the start, the reader always finds one and the writers take
    // the Replace branch.
    WriteAtomic(target, texts[0]);
    std::atomic<int> writers_left{2};
    std::atomic<int> failures{0};
    std::atomic<int> torn{0};
    auto write = [&](const std::string& text) {
      for (int i = 0; i < 40; ++i) {
        // An exception that left the thread function would end the process, so failures are
        // counted instead.
        try {
          WriteAtomic(target, text, {.temp_suffix = suffix});
        } catch (const std::exception&) {
          ++failures;
        }
      }
      // The reader loop below runs until both writers have counted themselves out.
      --writers_left;
    };
    std::thread a(write, std::cref(texts[0]));
    std::thread b(write, std::cref(texts[1]));
    while (writers_left > 0) {
      const std::string seen = dir_.Read("ResVersion");
      // A rename swaps the name in one step, so content that matches neither text would be a mixed
      // or partial file.
      if (seen != texts[0] && seen != texts[1]) ++torn;
    }
    a.join();
    b.join();
    // With the fixed suffix both threads use one temporary path. The lease makes them take turns;
    // otherwise one could delete or collide with the other's file.
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"ResVersion"}));
  }
}

TEST_F(FsTest, AFixedTemporaryNameReenteredFromTheHookIsRefused) {
  const Path target = dir_ / "ResVersion";
  const AtomicWriteOptions options{.temp_suffix = ".tmp"};
  bool inner_refused = false;
  SetFaultHookForTest([&](Op op, const Path&) {
    if (op != Op::Write) return;
    // Removed first so that the inner write does not enter this hook again. Check holds its own
    // reference, so the running lambda survives its removal.
    SetFaultHookForTest({});
    try {
      // The outer write on this thread holds the lease for the same temporary name, so waiting
      // would deadlock and the inner write is refused.
      WriteAtomic(target, std::string_view("inner"), options);
    } catch (const InvalidOperationException&) {
      inner_refused = true;
    }
  });
  WriteAtomic(target, std::string_view("outer"), options);
  EXPECT_TRUE(inner_refused);
  // The inner write failed before it owned a lease or a file, so its cleanup left the outer
  // write's temporary file alone.
  EXPECT_EQ(dir_.Read("ResVersion"), "outer");
}

// A resumable part file: reopened, cut back to what was verified, continued at that offset.
TEST_F(FsTest, FileOpenedForWriteResumesAtAnOffsetAndTruncates) {
  const Path part = dir_ / "bundle.part";
  {
    File file = File::OpenForWrite(part);
    EXPECT_EQ(file.Length(), 0u);
    file.Write(std::string_view("0123456789"));
    EXPECT_EQ(file.Position(), 10u);
    file.Close();
  }
  File file = File::OpenForWrite(part);
  EXPECT_EQ(file.Length(), 10u);  // opening keeps what the file holds
  EXPECT_EQ(file.Position(), 0u);
  // From here "0123456789" becomes "012345", then "012345ab", then "01X345ab" with the position at
  // 3. The "z" at 10 leaves zeros at 8 and 9, which makes 11 bytes.
  file.SetLength(6);
  EXPECT_EQ(file.Length(), 6u);
  file.Seek(file.Length());
  file.Write(std::string_view("ab"));
  file.Seek(2);
  file.Write(std::string_view("X"));
  EXPECT_EQ(file.Position(), 3u);
  file.Seek(10);
  file.Write(std::string_view("z"));  // past the end: the gap reads as zeros
  file.FlushToDevice();
  file.Close();
  // The length is given because the literal contains zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(dir_.Read("bundle.part"), std::string("01X345ab\0\0z", 11));
  File grown = File::OpenForWrite(part);
  // Extends the file from 11 to 13 bytes.
  grown.SetLength(13);
  EXPECT_EQ(FileSize(part), 13u);
  grown.Close();
  EXPECT_THROW(grown.SetLength(1), ObjectDisposedException);
  EXPECT_THROW(grown.Length(), ObjectDisposedException);

  // Creating a file does not create its folder, so the missing parent is reported.
  EXPECT_THROW(File::OpenForWrite(dir_ / "no" / "folder"), DirectoryNotFoundException);
  EXPECT_THROW(File::OpenForWrite(dir_.path()), UnauthorizedAccessException);
  SetFaultHookForTest([](Op op, const Path&) {
    if (op == Op::SetLength) throw IOException("disk full");
  });
  File again = File::OpenForWrite(part);
  EXPECT_THROW(again.SetLength(0), IOException);
  SetFaultHookForTest({});
  // The hook threw before ftruncate ran, so the size is unchanged.
  EXPECT_EQ(FileSize(part), 13u);
}

TEST_F(FsTest, OtherErrorsNameTheSystemsReasonAndThePath) {
  // Longer than the 255 bytes that common Linux file systems allow for a name. Raise has no case
  // for that error, so the system's own text is used.
  const Path too_long = dir_ / std::string(300, 'n');
  try {
    File::CreateExclusive(too_long);
    ADD_FAILURE() << "no error";
  } catch (const IOException& e) {
    EXPECT_EQ(e.Message(), "File name too long : '" + too_long.string() + "'");
  }
}

TEST_F(FsTest, RootsAndListing) {
  SetPersistentDataPath(dir_.path());
  EXPECT_EQ(PersistentDataPath(), dir_.path());
  dir_.Write("b", "");
  dir_.Write("a/x", "");
  // Lists one level only: "a" appears, the file inside it does not.
  EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ListDirectory(dir_ / "none").empty());
  DeleteDirectory(dir_ / "a");
  EXPECT_FALSE(DirectoryExists(dir_ / "a"));
  // The check is that nothing is thrown for an absent file.
  DeleteFile(dir_ / "never-existed");
}

}  // namespace
}  // namespace corvane::host::fs
