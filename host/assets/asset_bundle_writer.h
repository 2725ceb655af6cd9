// Writes the asset bundle format that AssetBundle reads (see asset_bundle.h): the build and the
// tests make bundles with it.
// Threading: any thread; one writer per thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets/asset_bundle.h"
#include "host/assets/instance_template.h"

namespace corvane::host::assets {

class AssetBundleWriter {
 public:
  // ArgumentException for a blank name, a name of more than kMaxAssetBundleNameBytes bytes, a
  // name added before, or more than kMaxAssetBundleEntries entries.
  AssetBundleWriter& AddText(std::string name, std::string_view text);
  AssetBundleWriter& AddBytes(std::string name, std::vector<std::uint8_t> bytes);
  AssetBundleWriter& AddTemplate(std::string name, const TemplateNode& root);

  std::vector<std::uint8_t> ToBytes() const;
  // Written atomically (temporary file, flush, replace); folders are created.
  void WriteTo(const std::filesystem::path& path) const;

 private:
  struct Pending {
    std::string name;
    AssetBundleEntryKind kind;
    std::vector<std::uint8_t> data;
  };
  AssetBundleWriter& Add(std::string name, AssetBundleEntryKind kind,
                         std::vector<std::uint8_t> data);
  std::vector<Pending> entries_;
};

}  // namespace corvane::host::assets
