/*
 * Builds small packages in a temporary folder and reads them back through ZipArchive. The cases
 * cover stored, compressed and empty entries, an early stop, absent names and packages, and data
 * damaged after writing.
 */
#include "host/zip/zip_archive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "host/errors.h"
#include "testing/temp_dir.h"
#include "testing/zip_package.h"

namespace corvane::host::zip {
namespace {

// A linear congruential generator with a fixed seed, so each run gets the same bytes. The
// multiplication wraps at 32 bits, and the top byte is taken because the low bits of such a
// generator repeat quickly.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

std::vector<std::uint8_t> ReadWhole(const ZipArchive& archive, std::string_view name) {
  std::vector<std::uint8_t> out;
  archive.ReadEntry(name, [&](std::span<const std::uint8_t> piece) {
    out.insert(out.end(), piece.begin(), piece.end());
    return true;
  });
  return out;
}

TEST(ZipArchiveTest, ReadsStoredAndDeflatedEntriesInPieces) {
  testing::TempDir dir;
  // 300 KiB against a 64 KiB read buffer takes at least five reads, so the pieces must be joined
  // in the right order.
  const auto big = Pattern(300 * 1024);  // several read pieces
  const std::vector<std::uint8_t> text{'h', 'i'};
  // The last field of an entry chooses compression: true deflates it, false stores it as it is.
  testing::WriteZipPackage(dir / "app.apk", {{"assets/aa/Android/big.bundle", big, true},
                                             {"assets/stored.txt", text, false},
                                             {"empty", {}, true}});
  const ZipArchive archive = ZipArchive::Open(dir / "app.apk");
  EXPECT_EQ(archive.EntrySize("assets/aa/Android/big.bundle"), big.size());
  EXPECT_EQ(ReadWhole(archive, "assets/aa/Android/big.bundle"), big);
  EXPECT_EQ(ReadWhole(archive, "assets/stored.txt"), text);
  EXPECT_TRUE(ReadWhole(archive, "empty").empty());

  std::size_t pieces = 0;
  // The sink answers true for the first piece and false for the second, so exactly two arrive
  // although more remain.
  archive.ReadEntry("assets/aa/Android/big.bundle", [&](auto) { return ++pieces < 2; });
  EXPECT_EQ(pieces, 2u);
}

TEST(ZipArchiveTest, ReportsMissingPackagesEntriesAndForeignFiles) {
  testing::TempDir dir;
  testing::WriteZipPackage(dir / "app.apk", {{"a", {1, 2, 3}, true}});
  EXPECT_THROW(ZipArchive::Open(dir / "absent.apk"), FileNotFoundException);
  dir.Write("plain.txt", "this is not a zip archive, only some text that is long enough");
  EXPECT_THROW(ZipArchive::Open(dir / "plain.txt"), InvalidDataException);
  const ZipArchive archive = ZipArchive::Open(dir / "app.apk");
  EXPECT_THROW(archive.EntrySize("b"), FileNotFoundException);
  EXPECT_THROW(archive.EntrySize("A"), FileNotFoundException);  // names compare exactly
  // The explicit length 2 keeps the NUL in the name; built from the literal alone, the view would
  // end before it and name the existing entry.
  EXPECT_THROW(ReadWhole(archive, std::string_view("a\0", 2)), FileNotFoundException);
}

TEST(ZipArchiveTest, DamagedEntryDataIsInvalidData) {
  testing::TempDir dir;
  const auto data = Pattern(4096);
  testing::WriteZipPackage(dir / "app.apk", {{"entry.bin", data, false}});
  // Stored data follows the 30-byte local header and the name; change one byte of it.
  std::fstream file(dir / "app.apk", std::ios::in | std::ios::out | std::ios::binary);
  // 30 header bytes, 9 for "entry.bin" and 100 into the data: offset 139.
  file.seekg(30 + 9 + 100);
  char byte = 0;
  file.read(&byte, 1);
  // The read moved the file position on by one, so it is set back to overwrite the same byte.
  file.seekp(30 + 9 + 100);
  // XOR with a value other than zero is certain to change the byte.
  byte = static_cast<char>(byte ^ 0x5A);
  file.write(&byte, 1);
  // Closing flushes the change to disk before the archive is opened.
  file.close();
  const ZipArchive archive = ZipArchive::Open(dir / "app.apk");
  // Opening does not read the entry's data, so the damage shows here, when the checksum is
  // compared.
  EXPECT_THROW(ReadWhole(archive, "entry.bin"), InvalidDataException);
}

}  // namespace
}  // namespace corvane::host::zip
