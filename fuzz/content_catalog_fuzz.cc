// The JSON content catalog: text that is no catalog raises InvalidDataException; a parsed catalog
// writes back to text that parses to the same catalog, and its locator is built or refused with
// InvalidDataException (unknown dependency, cycle, chain too deep) in time linear in the text.
#include "fuzz/fuzz_target.h"
#include "host/assets/content_catalog.h"
#include "host/errors.h"

namespace {

namespace assets = corvane::host::assets;
namespace host = corvane::host;

void Seeds(corvane::fuzz::Seeds& out) {
  auto catalog = assets::ContentCatalogData::CreateDefault();
  catalog.AddBundle("ui", "{RuntimePath}/ui.bundle", {"ui", "", 12345, 30, 4096})
      .AddBundle("http", "https://cdn.example.com/a.bundle")
      .AddBundledAsset("UI/Main", "Main", "GameObject", {"ui", "http"})
      .AddBundledAsset("Text/\xe4\xb8\xad", "Text", "TextAsset", {"ui"});
  out.Add("default", catalog.ToJson());
  // A chain one past the bound, and one at it.
  auto chain = assets::ContentCatalogData::CreateDefault();
  chain.AddBundle("k0", "b0");
  for (int i = 1; i <= assets::kMaxDependencyDepth + 1; ++i)
    chain.AddBundledAsset("k" + std::to_string(i), "n", "TextAsset", {"k" + std::to_string(i - 1)});
  out.Add("deep-chain", chain.ToJson());
  // Many locations under one key, each depended on by many.
  auto wide = assets::ContentCatalogData::CreateDefault();
  for (int i = 0; i < 30; ++i) wide.AddBundle("shared", "b" + std::to_string(i));
  for (int i = 0; i < 30; ++i) wide.AddBundledAsset("a" + std::to_string(i), "n", "", {"shared"});
  out.Add("many-keys", wide.ToJson());
  out.Add("cycle",
          R"({"locatorId":"C","locations":[{"keys":["a"],"internalId":"a","dependencies":["b"]},)"
          R"({"keys":["b"],"internalId":"b","dependencies":["a"]}]})");
  out.Add(
      "numbers",
      R"({"locations":[{"keys":["a"],"internalId":"a","data":{"bundleName":"a","crc":4294967295,)"
      R"("timeout":1e300,"bundleSize":-0.5}}]})");
  out.Add("nested", std::string(80, '[') + std::string(80, ']'));
}

}  // namespace

CORVANE_FUZZ_TARGET(content_catalog, Seeds) {
  assets::ContentCatalogData catalog;
  try {
    catalog = assets::ContentCatalogData::Parse(corvane::fuzz::AsText(data));
  } catch (const host::InvalidDataException&) {
    return;
  }
  const std::string written = catalog.ToJson();
  FUZZ_CHECK(assets::ContentCatalogData::Parse(written) == catalog);
  try {
    const auto locator = catalog.CreateLocator();
    FUZZ_CHECK(locator->LocatorId() == catalog.LocatorId);
    for (const auto& entry : catalog.Locations)
      for (const auto& key : entry.Keys) {
        const auto keys = locator->Keys();
        FUZZ_CHECK(std::find(keys.begin(), keys.end(), key) != keys.end());
      }
  } catch (const host::InvalidDataException&) {
  }
}
