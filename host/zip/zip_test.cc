/*
 * Writes archives with ZipWriter and extracts them with ExtractToDirectory, then compares the
 * resulting folder tree. Because the writer stores names as given, it can also build the archives
 * that extraction must refuse. Those tests check two things: the exception, and that nothing
 * appeared in the target or beside it.
 */
#include "host/zip/zip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "host/errors.h"
#include "testing/temp_dir.h"

namespace corvane::host::zip {
namespace {

using corvane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::Pair;

// Lists all paths below root, folders with a trailing "/". They are sorted because directory
// iteration has no fixed order. A missing root gives an empty list, so a test can check for no
// output without knowing whether the folder was made.
std::vector<std::string> Tree(const Path& root) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(root)) return names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    names.push_back(std::filesystem::relative(e.path(), root).string() +
                    (e.is_directory() ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ZipTest, ExtractsFilesAndFoldersWithProgress) {
  TempDir dir;
  ZipWriter writer;
  writer.AddFile("a.txt", "alpha");
  // 200000 bytes exceed the 64 KiB buffer and need several reads. No folder entry names sub/deep,
  // so extraction has to create it as the file's parent.
  writer.AddFile("sub/deep/b.bin", std::string(200000, 'b'));
  writer.AddDirectory("empty");
  writer.AddFile("./c.txt", "c");
  writer.WriteTo(dir / "x.zip");

  // An existing file is overwritten, even a longer one.
  dir.Write("out/a.txt", "a much longer old text");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  ExtractToDirectory(dir / "x.zip", dir / "out", [&](std::uint64_t done, std::uint64_t total) {
    reports.emplace_back(done, total);
  });
  EXPECT_THAT(Tree(dir / "out"),
              ElementsAre("a.txt", "c.txt", "empty/", "sub/", "sub/deep/", "sub/deep/b.bin"));
  EXPECT_EQ(dir.Read("out/a.txt"), "alpha");
  EXPECT_EQ(dir.Read("out/sub/deep/b.bin"), std::string(200000, 'b'));
  // The total is 5 + 200000 + 0 + 1 = 200006. The folder "empty/" adds no bytes, which is why
  // 200005 is reported twice.
  EXPECT_THAT(reports, ElementsAre(Pair(5, 200006), Pair(200005, 200006), Pair(200005, 200006),
                                   Pair(200006, 200006)));
}

TEST(ZipTest, RefusesUnsafeEntriesBeforeWritingAnything) {
  const std::vector<std::string> names = {"/etc/evil",   "../evil", "a/../../evil", "a/..",
                                          "a\\..\\evil", "C:/evil", "\\evil"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TempDir dir;
    ZipWriter writer;
    // A sound entry comes first: if the checks ran during writing, first.txt would already be in
    // the folder when the bad name is met.
    writer.AddFile("first.txt", "safe");
    writer.AddFile(name, "bad");
    writer.WriteTo(dir / "x.zip");
    // Extraction goes one level down, into out/inner, so that "../evil" would land in out, where
    // the next check sees it.
    EXPECT_THROW(ExtractToDirectory(dir / "x.zip", dir / "out/inner"), InvalidDataException);
    EXPECT_TRUE(Tree(dir / "out").empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "evil"));
  }
}

TEST(ZipTest, RefusesLinkEntriesAndExistingLinks) {
  TempDir dir;
  {
    ZipWriter writer;
    writer.AddFile("ok.txt", "safe");
    writer.AddSymlink("link", "/etc");
    writer.WriteTo(dir / "link.zip");
  }
  EXPECT_THROW(ExtractToDirectory(dir / "link.zip", dir / "out"), InvalidDataException);
  // ok.txt precedes the link in the archive and must not be written either.
  EXPECT_TRUE(Tree(dir / "out").empty());

  // A link already inside the folder is not followed.
  std::filesystem::create_directories(dir / "out2");
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "out2/sub");
  {
    ZipWriter writer;
    // This archive holds no link entry, so it passes the checks made before writing. The refusal
    // comes from the link found on disk at out2/sub.
    writer.AddFile("sub/planted.txt", "bad");
    writer.WriteTo(dir / "through.zip");
  }
  EXPECT_THROW(ExtractToDirectory(dir / "through.zip", dir / "out2"), InvalidDataException);
  EXPECT_TRUE(Tree(dir / "elsewhere").empty());
}

TEST(ZipTest, ReportsBrokenAndMissingArchives) {
  TempDir dir;
  EXPECT_THROW(ExtractToDirectory(dir / "absent.zip", dir / "out"), FileNotFoundException);
  dir.Write("junk.zip", "this is no zip archive at all");
  EXPECT_THROW(ExtractToDirectory(dir / "junk.zip", dir / "out"), InvalidDataException);

  // A flipped byte in the stored data fails its checksum.
  ZipWriter writer;
  writer.AddFile("a.txt", std::string(64, 'a'));
  writer.WriteTo(dir / "flip.zip");
  std::string bytes = dir.Read("flip.zip");
  // Searches for eight letters in a row, so the single "a" in the entry name cannot match. If the
  // data was compressed, the run is not found.
  const std::size_t at = bytes.find(std::string(8, 'a'));
  if (at != std::string::npos) {
    bytes[at] = 'b';
  } else {  // compressed: damage the deflate stream after the local header
    // 30 header bytes plus 5 for "a.txt" lead to the data, and 2 more reach into the deflate
    // stream: offset 37.
    bytes[30 + 5 + 2] ^= 0x55;
  }
  dir.Write("flip.zip", bytes);
  EXPECT_THROW(ExtractToDirectory(dir / "flip.zip", dir / "out"), InvalidDataException);
}

TEST(ZipTest, UnsafeEntryNameTable) {
  // Names with dots that are not a whole ".." part pass, as do a leading "./" and a trailing "/".
  for (std::string_view safe : {"a", "a/b", "a..b", "..a", "a/.../b", "./a", "dir/"})
    EXPECT_EQ(UnsafeEntryName(safe), nullptr) << safe;
  // The refused names cover an empty name, both separators in front, ".." alone, in the middle and
  // at the end, and drive letters with and without a separator.
  for (std::string_view unsafe : {"", "/a", "\\a", "..", "a/../b", "a\\..", "c:\\x", "Z:y"})
    EXPECT_NE(UnsafeEntryName(unsafe), nullptr) << unsafe;
}

}  // namespace
}  // namespace corvane::host::zip
