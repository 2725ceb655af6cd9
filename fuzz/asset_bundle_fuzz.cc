// The plaintext bundle archive: bytes that are no bundle give no bundle (never an error); a
// loaded bundle hands out every text and bytes entry exactly as stored, and the system's writer
// makes a bundle of those entries that loads the same.
#include <algorithm>
#include <memory>

#include "fuzz/fuzz_target.h"
#include "host/assets/asset_bundle.h"
#include "host/assets/asset_bundle_writer.h"
#include "host/checksum.h"
#include "host/errors.h"
#include "host/text.h"

namespace {

using corvane::fuzz::Bytes;
namespace assets = corvane::host::assets;
namespace host = corvane::host;

void Seeds(corvane::fuzz::Seeds& out) {
  out.Add("entries", assets::AssetBundleWriter()
                         .AddText("Config/Main", "{\"a\":1}")
                         .AddBytes("Data/Blob", {0, 1, 2, 255})
                         .AddTemplate("UI/Panel", {"Panel", true, true, {}, {{"Title"}}})
                         .AddText("Empty", "")
                         .ToBytes());
  out.Add("one-text", assets::AssetBundleWriter().AddText("\xe5\x90\x8d", "text").ToBytes());
  out.Add("empty", assets::AssetBundleWriter().ToBytes());
  assets::AssetBundleWriter many;
  for (int i = 0; i < 40; ++i) many.AddBytes("n" + std::to_string(i), Bytes(i % 3, 7));
  out.Add("many", many.ToBytes());
}

struct Loaded {
  std::string name;
  assets::AssetBundleEntryKind kind;
  Bytes bytes;
};

// Every entry but the templates (those need the engine), as the bundle hands them out.
std::vector<Loaded> ReadAll(assets::AssetBundle& bundle, corvane::fuzz::Input data) {
  std::vector<Loaded> all;
  for (const std::string& name : bundle.GetAllAssetNames()) {
    const auto* entry = bundle.FindEntry(name);
    FUZZ_CHECK(entry != nullptr && entry->name == name);
    FUZZ_CHECK(entry->offset <= data.size() && entry->length <= data.size() - entry->offset);
    const auto stored = data.subspan(entry->offset, entry->length);
    FUZZ_CHECK(host::Crc32(stored) == entry->crc);
    if (entry->kind == assets::AssetBundleEntryKind::Template) continue;
    const auto text = bundle.LoadTextAsset(name);
    FUZZ_CHECK(text != nullptr);
    FUZZ_CHECK(
        std::equal(text->bytes().begin(), text->bytes().end(), stored.begin(), stored.end()));
    all.push_back({name, entry->kind, Bytes(stored.begin(), stored.end())});
  }
  return all;
}

}  // namespace

CORVANE_FUZZ_TARGET(asset_bundle, Seeds) {
  auto bundle = assets::AssetBundle::LoadFromStream(
      std::make_shared<host::MemoryStream>(Bytes(data.begin(), data.end())));
  if (!bundle) return;
  const std::vector<Loaded> entries = ReadAll(*bundle, data);

  assets::AssetBundleWriter writer;
  for (const Loaded& e : entries) {
    try {
      if (e.kind == assets::AssetBundleEntryKind::Text) {
        writer.AddText(e.name, corvane::fuzz::AsText(e.bytes));
      } else {
        writer.AddBytes(e.name, e.bytes);
      }
    } catch (const host::ArgumentException&) {
      // The writer takes no blank names; the reader does not care.
      FUZZ_CHECK(host::text::IsBlank(e.name));
      return;
    }
  }
  const Bytes written = writer.ToBytes();
  auto again = assets::AssetBundle::LoadFromStream(std::make_shared<host::MemoryStream>(written));
  FUZZ_CHECK(again != nullptr);
  const std::vector<Loaded> reread = ReadAll(*again, written);
  FUZZ_CHECK(reread.size() == entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    FUZZ_CHECK(reread[i].name == entries[i].name && reread[i].kind == entries[i].kind &&
               reread[i].bytes == entries[i].bytes);
  }
  bundle->Unload(false);
  FUZZ_CHECK(bundle->GetAllAssetNames().empty() && !bundle->IsLoaded());
}
