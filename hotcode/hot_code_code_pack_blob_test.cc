/*
 * Pins down which blobs the validator accepts and the exact report text of its refusals. The
 * helpers build a manifest that matches a 100-byte blob, and the table cases then disturb it, so
 * the expected line can be traced to that change. The cases run through ValidateCodePackBlob,
 * which exercises the range helpers indirectly; only ComputeMd5 is also called directly.
 */
#include "hotcode/hot_code_code_pack_blob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace corvane::hotcode {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Size and BlobLength get the same value because the validator demands that they agree; a case
// that wants a mismatch changes one afterwards.
HotCodeAotMetadataItem Aot(std::string name, std::int64_t offset, std::int64_t length) {
  return {
      .AssemblyName = std::move(name), .Size = length, .BlobOffset = offset, .BlobLength = length};
}
HotCodeAssemblyItem Assembly(std::string name, std::int64_t offset, std::int64_t length) {
  return {
      .AssemblyName = std::move(name), .Size = length, .BlobOffset = offset, .BlobLength = length};
}

// Byte values follow the position and wrap at 256: index 0 gives 1, index 1 gives 8, and index 37
// gives 260, stored as 4.
Bytes Blob(std::size_t size) {
  Bytes blob(size);
  for (std::size_t i = 0; i < size; ++i) blob[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return blob;
}

// A manifest that describes `blob` exactly, with the given items.
HotCodeCodePackManifest Describing(const Bytes& blob,
                                   std::vector<std::optional<HotCodeAotMetadataItem>> aot,
                                   std::vector<std::optional<HotCodeAssemblyItem>> assemblies) {
  HotCodeCodePackManifest manifest;
  manifest.SchemaVersion = 3;
  // Size and MD5 are taken from the blob itself, so an unmodified manifest passes both checks and
  // reaches the item ranges.
  manifest.CodePackBlob = HotCodeCodePackBlob{
      "CodePack/Blob", static_cast<std::int64_t>(blob.size()), ComputeMd5(blob)};
  manifest.AotMetadata = std::move(aot);
  manifest.HotUpdateAssemblies = std::move(assemblies);
  return manifest;
}

TEST(CodePackBlobTest, ComputeMd5IsLowerCaseHex) {
  // An empty span is valid input for the hash, although ValidateCodePackBlob refuses an empty blob
  // before hashing.
  EXPECT_EQ(ComputeMd5({}), "d41d8cd98f00b204e9800998ecf8427e");
  const Bytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(ComputeMd5(abc), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(CodePackBlobTest, AcceptsBlobsThatTheirItemsTile) {
  const Bytes blob = Blob(100);
  // The interleaved case sorts to offsets 0, 20, 40 and 70 with lengths 20, 20, 30 and 30, so the
  // running sum ends at 100.
  const struct Case {
    const char* name;
    HotCodeCodePackManifest manifest;
  } cases[] = {
      {"one item covering the blob", Describing(blob, {Aot("A", 0, 100)}, {})},
      // Metadata and assembly images may interleave; list order is free.
      {"interleaved", Describing(blob, {Aot("M2", 70, 30), Aot("M1", 0, 20)},
                                 {Assembly("G2", 40, 30), Assembly("G1", 20, 20)})},
      {"upper-case MD5",
       [&] {
         auto m = Describing(blob, {}, {Assembly("G", 0, 100)});
         // Changes only the letters of the digest. ComputeMd5 returns lower case, so the case
         // passes only if the comparison ignores case.
         for (char& c : m.CodePackBlob->Md5) c = static_cast<char>(std::toupper(c));
         return m;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HotCodeLoadReport report;
    EXPECT_TRUE(ValidateCodePackBlob(&c.manifest, blob, report));
    // Success must leave the report untouched.
    EXPECT_EQ(report.ToString(), "");
  }
}

TEST(CodePackBlobTest, EachRefusalWritesItsOneLine) {
  const Bytes blob = Blob(100);
  const std::string md5 = ComputeMd5(blob);
  using Change = std::function<void(HotCodeCodePackManifest&)>;
  // Starts each case from a fresh valid manifest, with A at 0 to 60 and B at 60 to 100. The change
  // is applied after the size and MD5 were filled in, so it can falsify them too.
  const auto with = [&](Change change) {
    HotCodeCodePackManifest m = Describing(blob, {Aot("A", 0, 60)}, {Assembly("B", 60, 40)});
    change(m);
    return m;
  };
  // Each row carries its own blob because the case without bytes needs a different one from the
  // rest. Rows follow the order of the checks, from the empty blob to trailing bytes.
  const struct Case {
    const char* name;
    HotCodeCodePackManifest manifest;
    Bytes blob;
    std::string line;
  } cases[] = {
      {"no blob record", with([](auto& m) { m.CodePackBlob.reset(); }), blob,
       "code pack Blob is empty"},
      {"no bytes, even though the manifest says size 0",
       with([](auto& m) { m.CodePackBlob->Size = 0; }),
       {},
       "code pack Blob is empty"},
      {"size", with([](auto& m) { m.CodePackBlob->Size = 101; }), blob,
       "code pack Blob size mismatch: expected=101, actual=100"},
      {"MD5 blank", with([](auto& m) { m.CodePackBlob->Md5 = " \t"; }), blob,
       "code pack Blob MD5 missing"},
      {"MD5 differs", with([](auto& m) { m.CodePackBlob->Md5 = "00ff"; }), blob,
       "code pack Blob MD5 mismatch: expected=00ff, actual=" + md5},
      {"size one above the length", with([](auto& m) { m.HotUpdateAssemblies[0]->Size = 41; }),
       blob,
       "code pack Blob range invalid: assembly=B, expectedSize=41, offset=60, length=40, "
       "blobLength=100"},
      {"blank name", with([](auto& m) { m.AotMetadata[0]->AssemblyName = " "; }), blob,
       "code pack Blob range invalid: assembly= , expectedSize=60, offset=0, length=60, "
       "blobLength=100"},
      {"negative offset", with([](auto& m) { m.AotMetadata[0]->BlobOffset = -1; }), blob,
       "code pack Blob range invalid: assembly=A, expectedSize=60, offset=-1, length=60, "
       "blobLength=100"},
      {"lowest offset", with([](auto& m) {
         // Subtracting this offset from 100 would overflow; the negative-offset test has to end
         // the condition before that subtraction is evaluated.
         m.AotMetadata[0]->BlobOffset = std::numeric_limits<std::int64_t>::min();
       }),
       blob,
       "code pack Blob range invalid: assembly=A, expectedSize=60, offset=-9223372036854775808, "
       "length=60, blobLength=100"},
      {"past the end", with([](auto& m) { m.HotUpdateAssemblies[0]->BlobOffset = 61; }), blob,
       "code pack Blob range invalid: assembly=B, expectedSize=40, offset=61, length=40, "
       "blobLength=100"},
      {"offset beyond the blob", with([](auto& m) { m.HotUpdateAssemblies[0]->BlobOffset = 101; }),
       blob,
       "code pack Blob range invalid: assembly=B, expectedSize=40, offset=101, length=40, "
       "blobLength=100"},
      {"largest length", with([](auto& m) {
         // Both fields are raised together so that the equality check passes and the remainder
         // decides: 100 - 60 leaves 40, less than the length. Computing offset + length instead
         // would overflow here.
         m.HotUpdateAssemblies[0]->Size = m.HotUpdateAssemblies[0]->BlobLength =
             std::numeric_limits<std::int64_t>::max();
       }),
       blob,
       "code pack Blob range invalid: assembly=B, expectedSize=9223372036854775807, offset=60, "
       "length=9223372036854775807, blobLength=100"},
      {"absent entry",
       with([](auto& m) { m.AotMetadata.insert(m.AotMetadata.begin(), std::nullopt); }), blob,
       "code pack Blob range invalid: assembly=, expectedSize=0, offset=-1, length=0, "
       "blobLength=100"},
      // The metadata list is checked first, and the first invalid item ends the check.
      {"first invalid item", with([](auto& m) {
         // Both items are made invalid, yet only A may appear in the report.
         m.AotMetadata[0]->Size = 0;
         m.HotUpdateAssemblies[0]->Size = 0;
       }),
       blob,
       "code pack Blob range invalid: assembly=A, expectedSize=0, offset=0, length=60, "
       "blobLength=100"},
      {"a missing byte in the middle",
       with([](auto& m) { m.AotMetadata[0]->Size = m.AotMetadata[0]->BlobLength = 59; }), blob,
       "code pack Blob range gap or overlap: assembly=B, expectedOffset=59, actualOffset=60"},
      {"overlap", with([](auto& m) { m.HotUpdateAssemblies[0]->BlobOffset = 50; }), blob,
       "code pack Blob range gap or overlap: assembly=B, expectedOffset=60, actualOffset=50"},
      {"only the first 90 bytes", with([](auto& m) {
         // B now covers 60 to 90, which still joins A without a gap, so only the final comparison
         // with the blob length can refuse it.
         m.HotUpdateAssemblies[0]->Size = m.HotUpdateAssemblies[0]->BlobLength = 30;
       }),
       blob, "code pack Blob trailing bytes: consumed=90, actual=100"},
      {"no items", with([](auto& m) {
         // With both lists empty the walk has nothing to visit, and the sum of 0 is compared with
         // 100.
         m.AotMetadata.clear();
         m.HotUpdateAssemblies.clear();
       }),
       blob, "code pack Blob trailing bytes: consumed=0, actual=100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HotCodeLoadReport report;
    // Kept to show that validation, which sorts its own list of ranges, leaves the manifest and
    // its item order unchanged.
    const HotCodeCodePackManifest before = c.manifest;
    EXPECT_FALSE(ValidateCodePackBlob(&c.manifest, c.blob, report));
    // Comparing the whole report, final newline included, proves that the refusal wrote exactly
    // one line.
    EXPECT_EQ(report.ToString(), c.line + "\n");
    EXPECT_EQ(c.manifest, before);
  }
  // The null manifest is tested apart from the table, whose rows hold manifests by value.
  HotCodeLoadReport report;
  EXPECT_FALSE(ValidateCodePackBlob(nullptr, blob, report));
  EXPECT_EQ(report.ToString(), "code pack Blob is empty\n");
}

// The sort has no defined order for ties: either item of the two at offset 0 may come second.
TEST(CodePackBlobTest, TwoRangesAtOffsetZeroAreAnOverlapNamingEither) {
  const Bytes blob = Blob(100);
  // Each item passes its own range check, since 0 to 100 fits the blob. Whichever sorts first
  // moves the expected offset to 100, and the other then fails with its offset of 0.
  const HotCodeCodePackManifest manifest =
      Describing(blob, {Aot("First", 0, 100)}, {Assembly("Second", 0, 100)});
  HotCodeLoadReport report;
  EXPECT_FALSE(ValidateCodePackBlob(&manifest, blob, report));
  EXPECT_THAT(
      report.ToString(),
      ::testing::AnyOf("code pack Blob range gap or overlap: assembly=First, expectedOffset=100, "
                       "actualOffset=0\n",
                       "code pack Blob range gap or overlap: assembly=Second, expectedOffset=100, "
                       "actualOffset=0\n"));
}

}  // namespace
}  // namespace corvane::hotcode
