#include "hotcode/hot_code_code_pack_manifest.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "host/errors.h"
#include "host/text.h"

namespace corvane::hotcode {
namespace {

using Value = nlohmann::json;

constexpr int kMaxDepth = 64;

[[noreturn]] void ThrowInvalidValue(std::string_view key) {
  throw host::InvalidDataException(fmt::format("Invalid JSON value for '{}'.", key));
}

Value Parse(std::string_view text) {
  const std::string valid = host::text::ToValidUtf8(text);
  const auto bounded = [](int depth, Value::parse_event_t, Value&) {
    if (depth > kMaxDepth) throw host::ArgumentException("JSON nests too deeply.");
    return true;
  };
  try {
    return Value::parse(valid, bounded);
  } catch (const Value::parse_error& e) {
    throw host::ArgumentException(fmt::format("JSON parse error at byte {}.", e.byte));
  }
}

// The member, or null when it is absent or null.
const Value* FindMember(const Value& j, std::string_view key) {
  const auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

void Read(const Value& j, std::string_view key, std::string& out) {
  const Value* v = FindMember(j, key);
  if (!v) return;
  if (!v->is_string()) ThrowInvalidValue(key);
  out = v->get<std::string>();
}

void Read(const Value& j, std::string_view key, bool& out) {
  const Value* v = FindMember(j, key);
  if (!v) return;
  if (!v->is_boolean()) ThrowInvalidValue(key);
  out = v->get<bool>();
}

template <std::integral T>
void Read(const Value& j, std::string_view key, T& out) {
  const Value* v = FindMember(j, key);
  if (!v) return;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (!std::in_range<T>(u)) ThrowInvalidValue(key);
    out = static_cast<T>(u);
  } else if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    if (!std::in_range<T>(i)) ThrowInvalidValue(key);
    out = static_cast<T>(i);
  } else {
    ThrowInvalidValue(key);
  }
}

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
  const Value* v = FindMember(j, key);
  if (!v) return;
  if (!v->is_array()) ThrowInvalidValue(key);
  out.clear();
  out.reserve(v->size());
  for (const Value& entry : *v) {
    if (entry.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!entry.is_object()) ThrowInvalidValue(key);
    ReadItem(entry, out.emplace_back().emplace());
  }
}

}  // namespace

std::optional<HotCodeCodePackManifest> ParseCodePackManifest(std::string_view text) {
  const Value j = Parse(text);
  if (!j.is_object()) return std::nullopt;
  HotCodeCodePackManifest manifest;
  Read(j, "SchemaVersion", manifest.SchemaVersion);
  Read(j, "CodePackVersion", manifest.CodePackVersion);
  Read(j, "Required", manifest.Required);
  Read(j, "EntryAssemblyName", manifest.EntryAssemblyName);
  Read(j, "EntryTypeName", manifest.EntryTypeName);
  if (const Value* blob = FindMember(j, "CodePackBlob")) {
    if (!blob->is_object()) ThrowInvalidValue("CodePackBlob");
    ReadItem(*blob, manifest.CodePackBlob.emplace());
  }
  ReadList(j, "AotMetadata", manifest.AotMetadata);
  ReadList(j, "RuntimeInitializeItems", manifest.RuntimeInitializeItems);
  ReadList(j, "HotUpdateAssemblies", manifest.HotUpdateAssemblies);
  return manifest;
}

}  // namespace corvane::hotcode
