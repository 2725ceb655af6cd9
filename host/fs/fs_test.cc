#include "host/fs/fs.h"

#include <gtest/gtest.h>

#include "host/errors.h"
#include "testing/temp_dir.h"

namespace corvane::host::fs {
namespace {

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

class FsTest : public ::testing::Test {
 protected:
  void TearDown() override { SetFaultHookForTest({}); }
  corvane::testing::TempDir dir_;
};

TEST_F(FsTest, DecodeTextFollowsTheByteOrderMark) {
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
  EXPECT_THROW(ReadAllBytes(dir_ / "no" / "such" / "file"), DirectoryNotFoundException);
  EXPECT_THROW(ReadAllBytes(dir_.path()), UnauthorizedAccessException);
  dir_.Write("a.txt", "\xEF\xBB\xBFhello");
  EXPECT_EQ(ReadAllText(dir_ / "a.txt"), "hello");
  EXPECT_EQ(FileSize(dir_ / "a.txt"), 8u);
}

TEST_F(FsTest, FileStreamReadsSeeksAndCloses) {
  WriteAtomic(dir_ / "f", std::string_view("abcdef"));
  FileStream stream(dir_ / "f");
  EXPECT_EQ(stream.Length(), 6);
  std::uint8_t buffer[4];
  EXPECT_EQ(stream.Read(buffer), 4u);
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
  SetFaultHookForTest([](Op op, const Path&) {
    if (op == Op::Read) throw IOException("injected");
  });
  EXPECT_THROW(FileStream(dir_ / "f"), IOException);
}

TEST_F(FsTest, MoveRefusesToOverwriteAndReplaceKeepsBackup) {
  dir_.Write("a", "new");
  dir_.Write("b", "old");
  EXPECT_THROW(Move(dir_ / "a", dir_ / "b"), IOException);
  EXPECT_EQ(dir_.Read("b"), "old");

  const Path backup = dir_ / "b.bak";
  dir_.Write("b.bak", "stale");
  Replace(dir_ / "a", dir_ / "b", &backup);
  EXPECT_EQ(dir_.Read("b"), "new");
  EXPECT_EQ(dir_.Read("b.bak"), "old");
  EXPECT_FALSE(FileExists(dir_ / "a"));

  dir_.Write("c", "c");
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
  EXPECT_THROW(f.Write(std::string_view("more")), ObjectDisposedException);
}

// An injected failure at any step leaves the old file whole and no temporary file behind.
TEST_F(FsTest, AtomicWriteLeavesOldOrNewFileUnderInjectedFailures) {
  const Op ops[] = {Op::Delete,        Op::CreateExclusive, Op::Write,
                    Op::FlushToDevice, Op::Close,           Op::Replace};
  const Path target = dir_ / "state" / "ResVersion";
  for (Op failing : ops) {
    WriteAtomic(target, std::string_view("1.0.0"));
    SetFaultHookForTest([&](Op op, const Path&) {
      if (op == failing) throw IOException(std::string("injected ") + OpName(op));
    });
    EXPECT_THROW(WriteAtomic(target, std::string_view("2.0.0")), IOException) << OpName(failing);
    SetFaultHookForTest({});
    EXPECT_EQ(dir_.Read("state/ResVersion"), "1.0.0") << OpName(failing);
    EXPECT_FALSE(FileExists(target.string() + ".tmp")) << OpName(failing);
  }

  // A failure after the rename reports the error, yet the new file is whole.
  SetFaultHookForTest([](Op op, const Path&) {
    if (op == Op::FlushDirectory) throw IOException("injected");
  });
  EXPECT_THROW(WriteAtomic(target, std::string_view("3.0.0")), IOException);
  SetFaultHookForTest({});
  EXPECT_EQ(dir_.Read("state/ResVersion"), "3.0.0");

  // The first write has nothing to replace: the temporary file is moved into place.
  const Path fresh = dir_ / "fresh.json";
  SetFaultHookForTest([](Op op, const Path&) {
    if (op == Op::Move) throw UnauthorizedAccessException("injected");
  });
  EXPECT_THROW(WriteAtomic(fresh, std::string_view("{}")), UnauthorizedAccessException);
  SetFaultHookForTest({});
  EXPECT_FALSE(FileExists(fresh));
  EXPECT_FALSE(FileExists(fresh.string() + ".tmp"));
}

TEST_F(FsTest, AtomicWriteKeepsBackupWhenAsked) {
  const Path target = dir_ / "checkpoint.json";
  WriteAtomic(target, std::string_view("one"));
  AtomicWriteOptions options;
  options.backup = dir_ / "checkpoint.json.bak";
  WriteAtomic(target, std::string_view("two"), options);
  EXPECT_EQ(dir_.Read("checkpoint.json"), "two");
  EXPECT_EQ(dir_.Read("checkpoint.json.bak"), "one");
  // A leftover temporary file from an interrupted write does not block the next one.
  dir_.Write("checkpoint.json.tmp", "partial");
  WriteAtomic(target, std::string_view("three"));
  EXPECT_EQ(dir_.Read("checkpoint.json"), "three");
}

TEST_F(FsTest, RootsAndListing) {
  SetPersistentDataPath(dir_.path());
  EXPECT_EQ(PersistentDataPath(), dir_.path());
  dir_.Write("b", "");
  dir_.Write("a/x", "");
  EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ListDirectory(dir_ / "none").empty());
  DeleteDirectory(dir_ / "a");
  EXPECT_FALSE(DirectoryExists(dir_ / "a"));
  DeleteFile(dir_ / "never-existed");
}

}  // namespace
}  // namespace corvane::host::fs
