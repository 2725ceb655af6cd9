// The code-pack manifest as the build pipeline writes it, for the seeds of the code-pack targets
// and for their round trips: every field under its key, an absent list item as null.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "hotcode/hot_code_code_pack_manifest.h"

namespace corvane::fuzz {

// An initializer list made only of pairs that start with a string becomes a JSON object, and
// ordered_json keeps the keys in the order given here.
inline nlohmann::ordered_json ToJson(const hotcode::HotCodeCodePackBlob& blob) {
  return {{"Address", blob.Address}, {"Size", blob.Size}, {"Md5", blob.Md5}};
}

inline nlohmann::ordered_json ToJson(const hotcode::HotCodeAotMetadataItem& item) {
  return {{"Address", item.Address},
          {"AssemblyName", item.AssemblyName},
          {"Mode", item.Mode},
          {"Size", item.Size},
          {"Md5", item.Md5},
          {"BlobOffset", item.BlobOffset},
          {"BlobLength", item.BlobLength}};
}

inline nlohmann::ordered_json ToJson(const hotcode::HotCodeAssemblyItem& item) {
  return {{"Address", item.Address},
          {"AssemblyName", item.AssemblyName},
          {"Size", item.Size},
          {"Md5", item.Md5},
          {"BlobOffset", item.BlobOffset},
          {"BlobLength", item.BlobLength}};
}

inline nlohmann::ordered_json ToJson(const hotcode::HotCodeRuntimeInitializeItem& item) {
  return {{"AssemblyName", item.AssemblyName},
          {"AssemblyMd5", item.AssemblyMd5},
          {"DeclaringTypeFullName", item.DeclaringTypeFullName},
          {"MethodName", item.MethodName},
          {"MetadataToken", item.MetadataToken},
          {"LoadType", item.LoadType},
          {"InvocationOrder", item.InvocationOrder}};
}

// The item overloads must stay declared above this template: the items live in the hotcode
// namespace, so argument-dependent lookup would not find a ToJson declared later in this one.
template <class Item>
nlohmann::ordered_json ToJson(const std::vector<std::optional<Item>>& items) {
  // Starting from array() makes an empty vector come out as [] rather than null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // An absent item keeps its place as null. Dropping it would shorten the list, and the manifest
  // parsed from the text would no longer equal the one written.
  for (const auto& item : items) list.push_back(item ? ToJson(*item) : nullptr);
  return list;
}

inline nlohmann::ordered_json ToJson(const hotcode::HotCodeCodePackManifest& manifest) {
  nlohmann::ordered_json j = {{"SchemaVersion", manifest.SchemaVersion},
                              {"CodePackVersion", manifest.CodePackVersion},
                              {"Required", manifest.Required},
                              {"EntryAssemblyName", manifest.EntryAssemblyName},
                              {"EntryTypeName", manifest.EntryTypeName}};
  // An absent blob record leaves the key out altogether, whereas an empty list below is still
  // written under its key.
  if (manifest.CodePackBlob) j["CodePackBlob"] = ToJson(*manifest.CodePackBlob);
  j["AotMetadata"] = ToJson(manifest.AotMetadata);
  j["RuntimeInitializeItems"] = ToJson(manifest.RuntimeInitializeItems);
  j["HotUpdateAssemblies"] = ToJson(manifest.HotUpdateAssemblies);
  return j;
}

// A schema-3 manifest of two metadata images and two assemblies, 40 bytes of blob in all.
inline hotcode::HotCodeCodePackManifest SampleManifest() {
  // Callers get their own copy, so a seed can edit one field and leave the other seeds alone.
  hotcode::HotCodeCodePackManifest m;
  m.SchemaVersion = 3;
  m.CodePackVersion = "1.4.2";
  m.Required = true;
  // Md5 stays empty because no blob bytes exist here; a caller that needs a match sets it from its
  // own blob.
  m.CodePackBlob = hotcode::HotCodeCodePackBlob{"CodePack/Blob", 40, ""};
  // The items tile the blob without gaps: the metadata takes bytes 0-7 and 8-11, the assemblies
  // 12-31 and 32-39, so 8 + 4 + 20 + 8 = 40. Each Size equals its BlobLength. Changing one offset
  // or length means moving the later items and the blob size too.
  m.AotMetadata = {hotcode::HotCodeAotMetadataItem{"CodePack/mscorlib", "mscorlib", 1, 8, "", 0, 8},
                   hotcode::HotCodeAotMetadataItem{"CodePack/System", "System", 0, 4, "", 8, 4}};
  m.HotUpdateAssemblies = {
      hotcode::HotCodeAssemblyItem{"CodePack/Game", "Game", 20, "", 12, 20},
      hotcode::HotCodeAssemblyItem{"CodePack/Smoke", "Corvane.HotUpdate.Smoke", 8, "", 32, 8}};
  m.RuntimeInitializeItems = {hotcode::HotCodeRuntimeInitializeItem{"Game", "", "GameBusiness.Boot",
                                                                    "Start", 0x06000001, 2, 0}};
  return m;
}

}  // namespace corvane::fuzz
