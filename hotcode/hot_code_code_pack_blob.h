// Validation of the code-pack blob (schema 3): before any image reaches the interpreter, the
// blob must be exactly the one the manifest describes. The blob is a plain byte run, no header
// or trailer, made of every metadata image and every assembly image of the manifest end to end
// in any order; each item occupies [BlobOffset, BlobOffset + BlobLength), and the ranges tile
// the blob: no gap, no overlap, no spare bytes. A refusal writes one line to the load report;
// nothing raises for bad data, nothing is copied.
// Threading: pure functions over their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hotcode/hot_code_code_pack_manifest.h"
#include "hotcode/hot_code_load_report.h"

namespace corvane::hotcode {

// One item's place in the blob, built while validating.
struct BlobRange {
  std::string AssemblyName;
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
};

// True when the blob has the manifest's size and MD5 and its items tile it; otherwise false
// with the reason as one report line. Checks in order: empty (no manifest, no blob record or no
// bytes), size, MD5 present, MD5 equal, each item's range, then the tiling.
bool ValidateCodePackBlob(const HotCodeCodePackManifest* manifest,
                          std::span<const std::uint8_t> blob, HotCodeLoadReport& report);

// The MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string ComputeMd5(std::span<const std::uint8_t> bytes);

// The field checks of one item against a blob of `blob_length` bytes; false with the
// range-invalid line.
bool TryValidateBlobRange(std::string_view assembly_name, std::int64_t expected_size,
                          std::int64_t offset, std::int64_t length, std::int64_t blob_length,
                          HotCodeLoadReport& report);

// Checks each item in list order and appends its range; stops at the first invalid item. An
// absent item counts as one with no name, size 0, offset -1 and length 0.
bool AddAotBlobRanges(const std::vector<std::optional<HotCodeAotMetadataItem>>& items,
                      std::int64_t blob_length, std::vector<BlobRange>& ranges,
                      HotCodeLoadReport& report);
bool AddAssemblyBlobRanges(const std::vector<std::optional<HotCodeAssemblyItem>>& items,
                           std::int64_t blob_length, std::vector<BlobRange>& ranges,
                           HotCodeLoadReport& report);

}  // namespace corvane::hotcode
