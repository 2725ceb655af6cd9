/*
 * Decides whether a byte run is the blob its manifest describes, going from cheap checks to
 * costlier ones: presence, size, MD5, then the item ranges. Metadata and assembly items pass
 * through one shared template into a single list, which is sorted by offset and walked with a
 * running end position to prove that the items tile the blob. A failing check appends its line to
 * the report and ends the validation.
 */
#include "hotcode/hot_code_code_pack_blob.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/crypto/crypto.h"
#include "host/text.h"

namespace corvane::hotcode {
namespace {

template <class Item>
bool AddRanges(const std::vector<std::optional<Item>>& items, std::int64_t blob_length,
               std::vector<BlobRange>& ranges, HotCodeLoadReport& report) {
  for (const std::optional<Item>& item : items) {
    // The offset of -1 makes an absent entry fail the range check, so it is refused and reported
    // in the same form as a malformed item.
    const Item absent{.BlobOffset = -1};
    const Item& i = item ? *item : absent;
    if (!TryValidateBlobRange(i.AssemblyName, i.Size, i.BlobOffset, i.BlobLength, blob_length,
                              report)) {
      return false;
    }
    // Ranges appended before a failing item stay in the list, so it is only complete when the
    // result is true.
    ranges.push_back({i.AssemblyName, i.BlobOffset, i.BlobLength});
  }
  return true;
}

}  // namespace

std::string ComputeMd5(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto digest = host::crypto::Md5(bytes);
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (const std::uint8_t b : digest) {
    // High half first: the byte 0xD4 becomes "d4".
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

bool TryValidateBlobRange(std::string_view assembly_name, std::int64_t expected_size,
                          std::int64_t offset, std::int64_t length, std::int64_t blob_length,
                          HotCodeLoadReport& report) {
  // The offset is known to be non-negative before the subtraction, so it cannot overflow.
  const bool invalid = host::text::IsBlank(assembly_name) || expected_size < 1 || offset < 0 ||
                       length < 1 || length != expected_size || blob_length - offset < 0 ||
                       blob_length - offset < length;
  // For a blob of 100 bytes, offset 61 leaves 39, too few for length 40. Comparing the remainder
  // avoids offset + length, which could overflow for a huge length.
  if (!invalid) return true;
  report.Append(fmt::format(
      "code pack Blob range invalid: assembly={}, expectedSize={}, offset={}, length={}, "
      "blobLength={}",
      assembly_name, expected_size, offset, length, blob_length));
  return false;
}

bool AddAotBlobRanges(const std::vector<std::optional<HotCodeAotMetadataItem>>& items,
                      std::int64_t blob_length, std::vector<BlobRange>& ranges,
                      HotCodeLoadReport& report) {
  return AddRanges(items, blob_length, ranges, report);
}

bool AddAssemblyBlobRanges(const std::vector<std::optional<HotCodeAssemblyItem>>& items,
                           std::int64_t blob_length, std::vector<BlobRange>& ranges,
                           HotCodeLoadReport& report) {
  return AddRanges(items, blob_length, ranges, report);
}

bool ValidateCodePackBlob(const HotCodeCodePackManifest* manifest,
                          std::span<const std::uint8_t> blob, HotCodeLoadReport& report) {
  // The null test must come first, because the next one dereferences the manifest.
  if (manifest == nullptr || !manifest->CodePackBlob || blob.empty()) {
    report.Append("code pack Blob is empty");
    return false;
  }
  const HotCodeCodePackBlob& record = *manifest->CodePackBlob;
  const auto blob_length = static_cast<std::int64_t>(blob.size());
  // Comparing sizes first spares hashing a blob that cannot match.
  if (record.Size != blob_length) {
    report.Append(fmt::format("code pack Blob size mismatch: expected={}, actual={}", record.Size,
                              blob_length));
    return false;
  }
  if (host::text::IsBlank(record.Md5)) {
    report.Append("code pack Blob MD5 missing");
    return false;
  }
  const std::string actual = ComputeMd5(blob);
  if (!host::text::EqualsIgnoreAsciiCase(record.Md5, actual)) {
    report.Append("code pack Blob MD5 mismatch: expected=" + record.Md5 + ", actual=" + actual);
    return false;
  }

  std::vector<BlobRange> ranges;
  ranges.reserve(manifest->AotMetadata.size() + manifest->HotUpdateAssemblies.size());
  if (!AddAotBlobRanges(manifest->AotMetadata, blob_length, ranges, report) ||
      !AddAssemblyBlobRanges(manifest->HotUpdateAssemblies, blob_length, ranges, report)) {
    return false;
  }
  // Items may be listed in any order; sorting puts neighbours in the blob next to each other for
  // the walk below.
  std::sort(ranges.begin(), ranges.end(),
            [](const BlobRange& a, const BlobRange& b) { return a.Offset < b.Offset; });
  // Every range lies inside the blob, so the running sum stays at most its length.
  std::int64_t expected = 0;
  // Ranges (0, 60) and (60, 40) move the expected offset from 0 to 60 to 100. A larger actual
  // offset is a gap, a smaller one an overlap.
  for (const BlobRange& range : ranges) {
    if (range.Offset != expected) {
      report.Append(fmt::format(
          "code pack Blob range gap or overlap: assembly={}, expectedOffset={}, actualOffset={}",
          range.AssemblyName, expected, range.Offset));
      return false;
    }
    expected += range.Length;
  }
  // Also refuses a manifest without items, where the sum is still 0.
  if (expected != blob_length) {
    report.Append(fmt::format("code pack Blob trailing bytes: consumed={}, actual={}", expected,
                              blob_length));
    return false;
  }
  return true;
}

}  // namespace corvane::hotcode
