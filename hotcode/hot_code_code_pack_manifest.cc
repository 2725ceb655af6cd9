/*
 * Turns the manifest's JSON text into plain structs. Fields are read over default-constructed
 * values, and the ReadItem overloads let one list template fill each record type. Only the JSON
 * shape is judged here: blank names, sizes and offsets that do not fit the blob pass through, and
 * ValidateCodePackBlob refuses them later.
 */
#include "hotcode/hot_code_code_pack_manifest.h"

#include "host/json/json.h"

namespace corvane::hotcode {
namespace {

using host::json::FindMember;
using host::json::Read;
using host::json::ThrowInvalidValue;
using host::json::Value;

void ReadItem(const Value& j, HotCodeCodePackBlob& blob) {
  Read(j, "Address", blob.Address);
  Read(j, "Size", blob.Size);
  Read(j, "Md5", blob.Md5);
}

void ReadItem(const Value& j, HotCodeAotMetadataItem& item) {
  Read(j, "Address", item.Address);
  Read(j, "AssemblyName", item.AssemblyName);
  Read(j, "Mode", item.Mode);
  Read(j, "Size", item.Size);
  Read(j, "Md5", item.Md5);
  Read(j, "BlobOffset", item.BlobOffset);
  Read(j, "BlobLength", item.BlobLength);
}

void ReadItem(const Value& j, HotCodeAssemblyItem& item) {
  Read(j, "Address", item.Address);
  Read(j, "AssemblyName", item.AssemblyName);
  Read(j, "Size", item.Size);
  Read(j, "Md5", item.Md5);
  Read(j, "BlobOffset", item.BlobOffset);
  Read(j, "BlobLength", item.BlobLength);
}

void ReadItem(const Value& j, HotCodeRuntimeInitializeItem& item) {
  Read(j, "AssemblyName", item.AssemblyName);
  Read(j, "AssemblyMd5", item.AssemblyMd5);
  Read(j, "DeclaringTypeFullName", item.DeclaringTypeFullName);
  Read(j, "MethodName", item.MethodName);
  Read(j, "MetadataToken", item.MetadataToken);
  Read(j, "LoadType", item.LoadType);
  Read(j, "InvocationOrder", item.InvocationOrder);
}

// A list of records; a null entry stays an absent item.
template <class Item>
void ReadList(const Value& j, std::string_view key, std::vector<std::optional<Item>>& out) {
  // Without the key the list is left as it was, which is empty for a new manifest.
  const Value* v = FindMember(j, key);
  if (!v) return;
  if (!v->is_array()) ThrowInvalidValue(key);
  out.clear();
  out.reserve(v->size());
  for (const Value& entry : *v) {
    if (entry.is_null()) {
      // Keeps the entry's position: a list of null and one object yields two items, the first
      // absent.
      out.emplace_back();
      continue;
    }
    if (!entry.is_object()) ThrowInvalidValue(key);
    // Creates the item in place with its defaults, then fills it, so keys missing from the entry
    // keep those defaults.
    ReadItem(entry, out.emplace_back().emplace());
  }
}

}  // namespace

std::optional<HotCodeCodePackManifest> ParseCodePackManifest(std::string_view text) {
  const Value j = host::json::Parse(text);
  // Valid JSON of another kind gives nullopt, while malformed text raises from the parse above.
  if (!j.is_object()) return std::nullopt;
  HotCodeCodePackManifest manifest;
  Read(j, "SchemaVersion", manifest.SchemaVersion);
  Read(j, "CodePackVersion", manifest.CodePackVersion);
  Read(j, "Required", manifest.Required);
  Read(j, "EntryAssemblyName", manifest.EntryAssemblyName);
  Read(j, "EntryTypeName", manifest.EntryTypeName);
  if (const Value* blob = FindMember(j, "CodePackBlob")) {
    if (!blob->is_object()) ThrowInvalidValue("CodePackBlob");
    // An empty object still creates a record, with size 0 and a blank MD5, which differs from
    // having no record.
    ReadItem(*blob, manifest.CodePackBlob.emplace());
  }
  ReadList(j, "AotMetadata", manifest.AotMetadata);
  ReadList(j, "RuntimeInitializeItems", manifest.RuntimeInitializeItems);
  ReadList(j, "HotUpdateAssemblies", manifest.HotUpdateAssemblies);
  return manifest;
}

}  // namespace corvane::hotcode
