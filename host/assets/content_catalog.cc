/*
 * Converts content catalogs between JSON text, plain data and a locator that finds locations by
 * key. Parsing checks only the shape of the document; whether dependencies exist, form a cycle or
 * chain too deep is decided when the locator is built. That step indexes the keys, walks the
 * dependencies depth first so that each location is made after those it needs, then files the
 * finished locations under their keys. The writing helpers append entries whose provider ids match
 * those of the default catalog.
 */
#include "host/assets/content_catalog.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "host/assets/asset_bundle_provider.h"
#include "host/assets/bundled_asset_provider.h"
#include "host/code/reflection.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/http/url.h"
#include "host/json/json.h"

namespace corvane::host::assets {

namespace {

using nlohmann::json;

// Provider data may be a string or any other JSON value, which is kept as its compact text: the
// object {"a": 1} becomes {"a":1}. Written back it is a string, and reading that gives the same
// text again.
std::string DataText(const json& value) {
  if (value.is_null()) return {};
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Each read refuses a value of the wrong kind and a number its field cannot hold.
ObjectInitializationData ReadInitialization(const json& j) {
  ObjectInitializationData data;
  host::json::Read(j, "id", data.Id);
  host::json::Read(j, "type", data.ObjectType);
  if (const json* d = host::json::Find(j, "data")) data.Data = DataText(*d);
  return data;
}

json WriteInitialization(const ObjectInitializationData& data) {
  return json{{"id", data.Id}, {"type", data.ObjectType}, {"data", data.Data}};
}

ContentCatalogEntry ReadEntry(const json& j) {
  ContentCatalogEntry entry;
  host::json::Read(j, "keys", entry.Keys);
  host::json::Read(j, "internalId", entry.InternalId);
  host::json::Read(j, "providerId", entry.ProviderId);
  host::json::Read(j, "resourceType", entry.ResourceType);
  host::json::Read(j, "dependencies", entry.Dependencies);
  if (const json* d = host::json::FindMember(j, "data")) {
    // The options exist as soon as the member does, even when it holds no fields; without it Data
    // stays empty.
    AssetBundleRequestOptions& options = entry.Data.emplace();
    host::json::Read(*d, "bundleName", options.BundleName);
    host::json::Read(*d, "hash", options.Hash);
    host::json::Read(*d, "crc", options.Crc);
    host::json::Read(*d, "timeout", options.Timeout);
    host::json::Read(*d, "bundleSize", options.BundleSize, std::int64_t{0});
  }
  return entry;
}

// The list of objects at `key` (absent or null: none); anything else is no catalog.
const json& ReadList(const json& j, std::string_view key) {
  // Static because the function returns a reference, which must outlive the call when the list is
  // absent.
  static const json empty = json::array();
  const json* list = host::json::Find(j, key);
  if (!list) return empty;
  if (!list->is_array()) host::json::ThrowInvalidValue(key);
  // Checked before the list is returned, so the entry readers can rely on getting objects.
  for (const json& item : *list)
    if (!item.is_object()) host::json::ThrowInvalidValue(key);
  return *list;
}

json WriteEntry(const ContentCatalogEntry& entry) {
  json j{{"keys", entry.Keys},
         {"internalId", entry.InternalId},
         {"providerId", entry.ProviderId},
         {"resourceType", entry.ResourceType}};
  // Left out when empty, as is the data below; reading then leaves both at their defaults, so the
  // entry compares equal after a round trip.
  if (!entry.Dependencies.empty()) j["dependencies"] = entry.Dependencies;
  if (entry.Data) {
    const auto& d = *entry.Data;
    j["data"] = json{{"bundleName", d.BundleName},
                     {"hash", d.Hash},
                     {"crc", d.Crc},
                     {"timeout", d.Timeout},
                     {"bundleSize", d.BundleSize}};
  }
  return j;
}

// The asset system's own types and the types of loaded code keep their names; anything else
// cannot be resolved yet and stands as the root type.
std::string ResolveType(const std::string& name, std::map<std::string, bool>& known) {
  if (asset_types::IsBuiltIn(name)) return name;
  // Misses are remembered as well as hits, so the assemblies are searched once per name. The map
  // lives for one locator build, so a type loaded later is found by the next build.
  auto [it, fresh] = known.try_emplace(name, false);
  if (fresh)
    for (const code::Assembly* assembly : code::GetAssemblies())
      if (assembly->GetType(name)) {
        it->second = true;
        break;
      }
  return it->second ? name : std::string(asset_types::Object);
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the token is not
  // expanded again. The token must not be empty, since an empty one matches everywhere and the
  // loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

ContentCatalogData ContentCatalogData::Parse(std::string_view text) {
  auto refuse = [](const Exception& e) {
    return InvalidDataException("The content catalog is not valid: " + e.Message());
  };
  json j;
  try {
    j = host::json::Parse(text);
  } catch (const ArgumentException& e) {
    throw refuse(e);
  }
  // Thrown outside both try blocks, so this message does not get the prefix that refuse adds.
  if (!j.is_object()) throw InvalidDataException("A content catalog must be a JSON object.");
  try {
    ContentCatalogData data;
    host::json::Read(j, "locatorId", data.LocatorId);
    host::json::Read(j, "providerIds", data.ProviderIds);
    for (const json& e : ReadList(j, "resourceProviderData"))
      data.ResourceProviderData.push_back(ReadInitialization(e));
    if (const json* e = host::json::Find(j, "instanceProviderData"))
      data.InstanceProviderData = ReadInitialization(*e);
    if (const json* e = host::json::Find(j, "sceneProviderData"))
      data.SceneProviderData = ReadInitialization(*e);
    for (const json& e : ReadList(j, "locations")) data.Locations.push_back(ReadEntry(e));
    return data;
  } catch (const InvalidDataException& e) {
    throw refuse(e);
  }
}

std::string ContentCatalogData::ToJson() const {
  json j{{"locatorId", LocatorId}, {"providerIds", ProviderIds}};
  json providers = json::array();
  for (const auto& p : ResourceProviderData) providers.push_back(WriteInitialization(p));
  j["resourceProviderData"] = std::move(providers);
  if (InstanceProviderData) j["instanceProviderData"] = WriteInitialization(*InstanceProviderData);
  if (SceneProviderData) j["sceneProviderData"] = WriteInitialization(*SceneProviderData);
  json locations = json::array();
  for (const auto& entry : Locations) locations.push_back(WriteEntry(entry));
  j["locations"] = std::move(locations);
  // The library keeps object members sorted by name, so equal catalogs give identical text
  // whatever the order of the assignments above. It throws when a string is not valid UTF-8.
  return j.dump(2);
}

void ContentCatalogData::WriteTo(const std::filesystem::path& path) const {
  // A bare file name has an empty parent, for which there is no folder to create.
  if (path.has_parent_path()) fs::CreateDirectories(path.parent_path());
  fs::WriteAtomic(path, ToJson());
}

std::shared_ptr<ResourceLocationMap> ContentCatalogData::CreateLocator(
    std::string_view provider_suffix) const {
  // Indices are stored in catalog order. Several locations may share a key, and a dependency on
  // that key means all of them.
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_key;
  for (std::size_t i = 0; i < Locations.size(); ++i)
    for (const auto& key : Locations[i].Keys) by_key[key].push_back(i);

  const std::string runtime_path = RuntimePath();
  std::map<std::string, bool> known_types;
  std::vector<LocationPtr> built(Locations.size());
  // 0: not visited, 1: on the path, 2: built. Iterative, so a long chain cannot exhaust the
  // stack.
  std::vector<std::uint8_t> state(Locations.size(), 0);
  // Bounded, so loading and releasing a location never recurse deeply.
  std::vector<int> depth(Locations.size(), 0);
  // Each location's expanded dependency list, built once when the walk first reaches it, so
  // the cost is linear in the lists' total length.
  std::vector<std::vector<std::size_t>> deps_of(Locations.size());
  // A key stands for every location under it, so the lists can grow as the product of the
  // text's sizes: their total is bounded.
  std::size_t links = 0;
  // With "ui" on entries 0 and 1, a dependency on "ui" adds both indices and counts two links. The
  // total is checked before the indices are inserted, so an oversized list is refused before it
  // takes memory. Repeats are kept: a location reached through two keys appears twice.
  auto expand = [&](std::size_t i) {
    std::vector<std::size_t>& out = deps_of[i];
    for (const auto& key : Locations[i].Dependencies) {
      auto it = by_key.find(key);
      if (it == by_key.end())
        throw InvalidDataException("The catalog names an unknown dependency. key=" + key);
      links += it->second.size();
      if (links > kMaxDependencyLinks)
        throw InvalidDataException("The catalog's dependencies are too many. limit=" +
                                   std::to_string(kMaxDependencyLinks));
      out.insert(out.end(), it->second.begin(), it->second.end());
    }
  };
  // Starting from every entry makes the catalog's order irrelevant: a dependency listed later is
  // built on demand and skipped when its own turn comes.
  for (std::size_t root = 0; root < Locations.size(); ++root) {
    if (state[root] == 2) continue;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{root, 0}};  // entry, next dependency
    state[root] = 1;
    expand(root);
    while (!stack.empty()) {
      // These references point into the stack, and the emplace_back below may move its elements.
      // Nothing may use them after that push, which is why the loop continues and fetches them
      // anew. The reference to deps stays good because deps_of itself never grows.
      auto& [index, next] = stack.back();
      const std::vector<std::size_t>& deps = deps_of[index];
      if (next < deps.size()) {
        // Advanced before the push, so that the walk goes on with the following dependency once
        // this one is built.
        const std::size_t dep = deps[next++];
        // Still on the current path, so the entry depends on itself, directly or through others. A
        // location shared by two branches is already in state 2 and passes.
        if (state[dep] == 1)
          throw InvalidDataException("The catalog's dependencies form a cycle. key=" +
                                     (Locations[dep].Keys.empty() ? Locations[dep].InternalId
                                                                  : Locations[dep].Keys.front()));
        if (state[dep] == 0) {
          state[dep] = 1;
          expand(dep);
          stack.emplace_back(dep, 0);
        }
        continue;
      }
      // All dependencies are in state 2 here, so no pointer taken from built is null.
      const std::size_t done = index;
      const ContentCatalogEntry& entry = Locations[done];
      std::vector<LocationPtr> resolved;
      resolved.reserve(deps.size());
      for (std::size_t dep : deps) {
        resolved.push_back(built[dep]);
        // One more than the deepest dependency: for an asset on bundle A, which needs bundle B, B
        // has 0, A has 1 and the asset 2.
        depth[done] = std::max(depth[done], depth[dep] + 1);
      }
      if (depth[done] > kMaxDependencyDepth)
        throw InvalidDataException("The catalog's dependencies chain too deep. limit=" +
                                   std::to_string(kMaxDependencyDepth));
      // Only the internal id has its token expanded; an entry without keys uses the unexpanded id
      // as its primary key. The suffix is added to the provider id here, so the catalog data stays
      // unchanged and can build locators with other suffixes.
      built[done] = std::make_shared<ResourceLocation>(
          ReplaceAll(entry.InternalId, kRuntimePathToken, runtime_path),
          entry.ProviderId + std::string(provider_suffix),
          entry.Keys.empty() ? entry.InternalId : entry.Keys.front(),
          ResolveType(entry.ResourceType, known_types), std::move(resolved), entry.Data);
      state[done] = 2;
      // Frees the list early; deps refers to it, so this must come after the loop that resolves
      // the dependencies.
      deps_of[done] = {};
      stack.pop_back();
    }
  }

  auto locator = std::make_shared<ResourceLocationMap>(LocatorId);
  // A separate pass in catalog order, since the walk builds in dependency order. Locations under
  // one key are thus added as the catalog lists them, and an entry without keys is added under
  // none.
  for (std::size_t i = 0; i < Locations.size(); ++i)
    for (const auto& key : Locations[i].Keys) locator->Add(key, built[i]);
  return locator;
}

ContentCatalogData ContentCatalogData::CreateDefault(std::string locator_id) {
  ContentCatalogData data;
  data.LocatorId = std::move(locator_id);
  for (const std::string& type :
       {code::TypeName<AssetBundleProvider>(), code::TypeName<BundledAssetProvider>()}) {
    // The type name doubles as the provider id, which is what AddBundle and AddBundledAsset write
    // into their entries.
    data.ProviderIds.push_back(type);
    data.ResourceProviderData.push_back({type, type, {}});
  }
  data.InstanceProviderData = ObjectInitializationData{{}, code::TypeName<InstanceProvider>(), {}};
  data.SceneProviderData = ObjectInitializationData{{}, code::TypeName<SceneProvider>(), {}};
  return data;
}

ContentCatalogData& ContentCatalogData::AddBundle(std::string key, std::string internal_id,
                                                  AssetBundleRequestOptions options) {
  // Must run before the key is moved into the entry below.
  if (options.BundleName.empty()) options.BundleName = key;
  // The values follow the field order of ContentCatalogEntry; several neighbours are strings, so
  // reordering those fields would swap them without a compile error.
  Locations.push_back({{std::move(key)},
                       std::move(internal_id),
                       code::TypeName<AssetBundleProvider>(),
                       std::string(asset_types::AssetBundle),
                       {},
                       std::move(options)});
  return *this;
}

ContentCatalogData& ContentCatalogData::AddBundledAsset(std::string address, std::string name,
                                                        std::string type,
                                                        std::vector<std::string> bundle_keys) {
  // The bundle keys are not looked up here, so an asset may be added before its bundles; an
  // unknown key surfaces in CreateLocator.
  Locations.push_back({{std::move(address)},
                       std::move(name),
                       code::TypeName<BundledAssetProvider>(),
                       std::move(type),
                       std::move(bundle_keys),
                       std::nullopt});
  return *this;
}

std::string RuntimePath() { return http::ToFileUrl(fs::PackagedDataPath() / kRuntimeFolderName); }

}  // namespace corvane::host::assets
