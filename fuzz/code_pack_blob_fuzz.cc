// The code-pack blob check. Input: one byte of flags, a 2-byte big-endian manifest length, the
// manifest text, then the blob. Flag 1 sets the manifest's blob size to the blob's, flag 2 its
// MD5 to the blob's, so the range checks are reached. An accepted blob is exactly tiled by the
// manifest's items, each of its declared size; a refused one leaves a line in the report.
#include <string>
#include <vector>

#include "fuzz/code_pack_json.h"
#include "fuzz/fuzz_target.h"
#include "host/errors.h"
#include "host/text.h"
#include "hotcode/hot_code_code_pack_blob.h"
#include "hotcode/hot_code_code_pack_manifest.h"
#include "hotcode/hot_code_load_report.h"

namespace {

using corvane::fuzz::Bytes;
using corvane::fuzz::SampleManifest;
using corvane::fuzz::ToJson;
using namespace corvane::hotcode;
namespace host = corvane::host;

Bytes Input(std::uint8_t flags, const std::string& manifest, const Bytes& blob) {
  Bytes bytes{flags, static_cast<std::uint8_t>(manifest.size() >> 8),
              static_cast<std::uint8_t>(manifest.size())};
  bytes.insert(bytes.end(), manifest.begin(), manifest.end());
  bytes.insert(bytes.end(), blob.begin(), blob.end());
  return bytes;
}

Bytes SampleBlob() {
  Bytes blob(40);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return blob;
}

void Seeds(corvane::fuzz::Seeds& out) {
  const Bytes blob = SampleBlob();
  auto manifest = SampleManifest();
  manifest.CodePackBlob->Md5 = ComputeMd5(blob);
  out.Add("valid", Input(0, ToJson(manifest).dump(), blob));
  out.Add("fixed-up", Input(3, ToJson(SampleManifest()).dump(), blob));
  auto edited = SampleManifest();
  edited.HotUpdateAssemblies[1]->BlobOffset = 30;
  out.Add("overlap", Input(3, ToJson(edited).dump(), blob));
  edited = SampleManifest();
  edited.HotUpdateAssemblies.pop_back();
  out.Add("trailing", Input(3, ToJson(edited).dump(), blob));
  edited = SampleManifest();
  edited.AotMetadata.emplace_back();
  out.Add("absent-item", Input(3, ToJson(edited).dump(), blob));
  edited = SampleManifest();
  edited.AotMetadata[0]->BlobOffset = 9223372036854775807;
  out.Add("huge-offset", Input(3, ToJson(edited).dump(), blob));
  out.Add("wrong-md5", Input(1, ToJson(manifest).dump(), Bytes(40, 0)));
  out.Add("no-blob-record", Input(3, "{}", blob));
  out.Add("empty-blob", Input(3, ToJson(manifest).dump(), {}));
}

// Whether the items cover [0, size) once each, every item of its declared size.
template <class Item>
bool Mark(const std::vector<std::optional<Item>>& items, std::vector<int>& cover) {
  for (const auto& item : items) {
    if (!item || host::text::IsBlank(item->AssemblyName) || item->Size != item->BlobLength ||
        item->BlobOffset < 0 || item->BlobLength < 1 ||
        item->BlobOffset > static_cast<std::int64_t>(cover.size()) - item->BlobLength)
      return false;
    for (std::int64_t i = 0; i < item->BlobLength; ++i) ++cover[item->BlobOffset + i];
  }
  return true;
}

}  // namespace

CORVANE_FUZZ_TARGET(code_pack_blob, Seeds) {
  if (data.size() < 3) return;
  const std::size_t length = std::size_t{data[1]} << 8 | data[2];
  if (data.size() - 3 < length) return;
  const auto text = corvane::fuzz::AsText(data.subspan(3, length));
  const auto blob = data.subspan(3 + length);
  std::optional<HotCodeCodePackManifest> manifest;
  try {
    manifest = ParseCodePackManifest(text);
  } catch (const host::InvalidDataException&) {
    return;
  } catch (const host::ArgumentException&) {
    return;
  }
  if (manifest && manifest->CodePackBlob) {
    if (data[0] & 1) manifest->CodePackBlob->Size = static_cast<std::int64_t>(blob.size());
    if (data[0] & 2) manifest->CodePackBlob->Md5 = ComputeMd5(blob);
  }
  HotCodeLoadReport report;
  const std::string before = report.ToString();
  if (!ValidateCodePackBlob(manifest ? &*manifest : nullptr, blob, report)) {
    FUZZ_CHECK(report.ToString().size() > before.size());
    return;
  }
  FUZZ_CHECK(report.ToString() == before);
  FUZZ_CHECK(manifest->CodePackBlob->Size == static_cast<std::int64_t>(blob.size()));
  FUZZ_CHECK(host::text::EqualsIgnoreAsciiCase(manifest->CodePackBlob->Md5, ComputeMd5(blob)));
  std::vector<int> cover(blob.size());
  FUZZ_CHECK(Mark(manifest->AotMetadata, cover) && Mark(manifest->HotUpdateAssemblies, cover));
  for (const int n : cover) FUZZ_CHECK(n == 1);
}
