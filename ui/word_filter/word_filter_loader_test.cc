/*
 * Checks the loader against real files in a temporary directory, both blocking and asynchronous.
 * Most tests write lists, load them and then search a text or count words to see what reached the
 * table. That table is a process-wide singleton, so the fixture resets it before and after each
 * test. Read errors are forced through a hook in the file layer that throws for one chosen path,
 * and the asynchronous tests run frames until the task completes.
 */
#include "ui/word_filter/word_filter_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "testing/engine_test.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "ui/word_filter/data_validation.h"
#include "ui/word_filter/filter_helper.h"

namespace corvane::ui::word_filter {
namespace {

using Words = std::vector<std::u16string>;
using corvane::testing::LogCapture;

// Writes either byte order, with the matching mark in front: the unit 0x50BB becomes the bytes BB
// 50, or 50 BB when big_endian is set.
std::string Utf16Le(std::u16string_view text, bool big_endian = false) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t c : text) {
    const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  }
  return bytes;
}

class WordFilterLoaderTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FilterHelper::Instance().ResetForTest();
  }
  void TearDown() override {
    // The hooks set by the tests capture locals by reference, and those are gone once the test
    // body returns, so the hook is removed first.
    host::fs::SetFaultHookForTest({});
    FilterHelper::Instance().ResetForTest();
    EngineTest::TearDown();
  }
  static Words Find(std::u16string_view text) {
    Words words;
    DataValidation::FindAllFilterWords(text, words);
    return words;
  }
  // Three real files: UTF-8 with a mark, UTF-16 little- and big-endian.
  std::vector<std::filesystem::path> Files() {
    // The first line of each file is the header and yields no word. a.txt ends its lines with CR
    // LF and the others with LF alone, so both line endings are covered.
    return {
        dir_.Write("a.txt",
                   "\xEF\xBB\xBF\xE8\xAF\x8D\xE5\xBA\x93\r\nbad\r\n\xE5\x9E\x83\xE5\x9C\xBE\r\n"),
        dir_.Write("b.txt", Utf16Le(u"list\n\u50BB\u74DC\nfool\n")),
        dir_.Write("c.txt", Utf16Le(u"list\nbadder\n", true))};
  }
  static void ExpectAllWords() {
    // The text ends in "badder", where "bad" starts at the same position; the longer word must
    // win. The two Chinese words stand side by side without a separator and must still come out as
    // two.
    EXPECT_EQ(Find(u"bad fool \u50BB\u74DC\u5783\u573E badder"),
              (Words{u"bad", u"fool", u"\u50BB\u74DC", u"\u5783\u573E", u"badder"}));
  }

  corvane::testing::TempDir dir_;
};

TEST_F(WordFilterLoaderTest, LoadsFilesInEveryEncodingAndSkipsMissingAndEmptyOnes) {
  std::vector<std::filesystem::path> files = Files();
  const auto missing = dir_ / "missing.txt";
  const auto empty = dir_.Write("empty.txt", "\xEF\xBB\xBF");
  // The missing path sits between a.txt and b.txt, so finding the words of b.txt and c.txt proves
  // that the load went on past it.
  files.insert(files.begin() + 1, missing);
  files.push_back(empty);
  LogCapture log;
  WordFilterLoader::LoadTextAssetListSync(files);
  ExpectAllWords();
  // Two words from a.txt, two from b.txt and one from c.txt; the headers are not counted.
  EXPECT_EQ(FilterHelper::Instance().WordCount(), 5u);
  EXPECT_EQ(log.Texts(host::log::Level::Error),
            std::vector<std::string>{"[加载屏蔽词词库]文件不存在:" + missing.string()});
  EXPECT_EQ(log.Texts(host::log::Level::Info),
            std::vector<std::string>{"[加载屏蔽词词库]文件内容为空:" + empty.string()});
}

TEST_F(WordFilterLoaderTest, AReadErrorEndsTheLoad) {
  const std::vector<std::filesystem::path> files = Files();
  // The hook fails reads of b.txt only, so a.txt is already parsed when the load ends.
  host::fs::SetFaultHookForTest([&](host::fs::Op op, const host::fs::Path& path) {
    if (op == host::fs::Op::Read && path == files[1]) throw host::IOException("disk gone");
  });
  EXPECT_THROW(WordFilterLoader::LoadTextAssetListSync(files), host::IOException);
  EXPECT_EQ(Find(u"bad"), Words{u"bad"});
  // Without c.txt the table has no "badder", so only its first three letters match, as "bad".
  EXPECT_EQ(Find(u"badder fool"), Words{u"bad"});  // the later files were not read
}

TEST_F(WordFilterLoaderTest, RefusesAFileOverTheBound) {
  const auto big = dir_.Write("big.txt", "h\nbad\n");
  // Growing the file pads it with zero bytes to one byte over the bound, while its start remains a
  // valid list.
  std::filesystem::resize_file(big, WordFilterLoader::kMaxWordListBytes + 1);
  EXPECT_THROW(WordFilterLoader::LoadTextAssetListSync({big}), host::IOException);
  // The size check throws before any parsing, so not even the valid "bad" line is added.
  EXPECT_EQ(FilterHelper::Instance().WordCount(), 0u);
}

TEST_F(WordFilterLoaderTest, LoadsAsynchronouslyThenCallsBack) {
  std::vector<std::filesystem::path> files = Files();
  files.push_back(dir_ / "missing.txt");
  LogCapture log;
  int called = 0;
  host::tasks::Task<void> task = WordFilterLoader::LoadTextAssetListAsync(files, [&] { ++called; });
  // The read ends on a worker thread but the task completes on the main thread, so this test has
  // to keep running frames.
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return task.IsCompleted(); }));
  EXPECT_TRUE(task.IsCompletedSuccessfully());
  EXPECT_EQ(called, 1);
  ExpectAllWords();
  EXPECT_EQ(log.Count("[加载屏蔽词词库]文件不存在:"), 1u);
}

TEST_F(WordFilterLoaderTest, AnAsynchronousReadErrorFailsTheTaskWithoutCallingBack) {
  const std::vector<std::filesystem::path> files = Files();
  host::fs::SetFaultHookForTest([&](host::fs::Op op, const host::fs::Path& path) {
    // Here the first file fails, so nothing was parsed before it and the word count below must be
    // 0.
    if (op == host::fs::Op::Read && path == files[0]) throw host::IOException("disk gone");
  });
  bool called = false;
  host::tasks::Task<void> task =
      WordFilterLoader::LoadTextAssetListAsync(files, [&] { called = true; });
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return task.IsCompleted(); }));
  EXPECT_TRUE(task.IsFaulted());
  EXPECT_FALSE(called);
  EXPECT_EQ(FilterHelper::Instance().WordCount(), 0u);
}

}  // namespace
}  // namespace corvane::ui::word_filter
