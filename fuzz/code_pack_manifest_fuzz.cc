// The code-pack manifest: text that is no JSON is an ArgumentException, a field of the wrong kind
// or range an InvalidDataException; a document that is no object gives none. A parsed manifest,
// written again as the build pipeline writes it, parses to the same manifest.
#include <string>

#include "fuzz/code_pack_json.h"
#include "fuzz/fuzz_target.h"
#include "host/errors.h"
#include "hotcode/hot_code_code_pack_manifest.h"

namespace {

using corvane::fuzz::SampleManifest;
using corvane::fuzz::ToJson;
using corvane::hotcode::ParseCodePackManifest;
namespace host = corvane::host;

void Seeds(corvane::fuzz::Seeds& out) {
  const auto sample = SampleManifest();
  out.Add("sample", ToJson(sample).dump());
  out.Add("bom", "\xef\xbb\xbf" + ToJson(sample).dump(2));
  auto edited = ToJson(sample);
  edited["AotMetadata"].push_back(nullptr);
  edited["HotUpdateAssemblies"][0]["Size"] = 6442450944;
  edited["Extra"] = {1, {{"x", 2}}};
  out.Add("null-item-and-large-size", edited.dump());
  edited = ToJson(sample);
  edited["RuntimeInitializeItems"][0]["MetadataToken"] = 2147483648.0;
  out.Add("token-out-of-range", edited.dump());
  edited["RuntimeInitializeItems"][0]["MetadataToken"] = 1.5;
  out.Add("fractional-token", edited.dump());
  edited = ToJson(sample);
  edited["CodePackBlob"] = "CodePack/Blob";
  out.Add("blob-not-object", edited.dump());
  out.Add("schema-2", R"({"SchemaVersion":2,"Required":null,"CodePackBlob":null})");
  out.Add("non-utf8", "{\"CodePackVersion\":\"1.\xff\xc0\",\"EntryTypeName\":\"\\ud800\"}");
  out.Add("list", "[]");
  out.Add("deep", std::string(70, '[') + std::string(70, ']'));
}

}  // namespace

CORVANE_FUZZ_TARGET(code_pack_manifest, Seeds) {
  try {
    const auto manifest = ParseCodePackManifest(corvane::fuzz::AsText(data));
    if (!manifest) return;
    FUZZ_CHECK(ParseCodePackManifest(ToJson(*manifest).dump()) == manifest);
  } catch (const host::InvalidDataException&) {
  } catch (const host::ArgumentException&) {
  }
}
