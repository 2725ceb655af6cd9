/*
 * Turns the JSON text of a content description into a checked ContentDescription, or throws at the
 * first bad member with its full path. Parsing goes from the root down through sets, bundles,
 * assets and scenes; at each level a Reader wraps the object, refuses unknown members and supplies
 * the path for errors. Checks that need more than one member follow once both the packaged set and
 * the targets are read, because a target's keys are looked up in the packaged bundles.
 */
#include "tools/content_description.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <set>

#include "host/assets/asset_bundle.h"
#include "host/assets/content_catalog.h"
#include "host/errors.h"
#include "host/json/json.h"
#include "host/text.h"
#include "security/resource_security_crypto.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::tools {

namespace {

namespace json = host::json;
using host::InvalidDataException;
using Runtime = startup::StartupShellConfigRuntime;

constexpr std::size_t kMaxPlatformLength = 32;
constexpr std::size_t kMaxBundleNameLength = 64;
constexpr std::size_t kMaxLocatorIdLength = 256;
// The asset route rewrites this word in every internal id into the resource version in use.
constexpr std::string_view kRouteVersionWord = "version";

// `problem` completes a sentence begun by the path, as in "Content description:
// targets[0].bundles[1].name is missing."
[[noreturn]] void Fail(std::string_view where, std::string_view problem) {
  throw InvalidDataException(fmt::format("Content description: {} {}", where, problem));
}

// The root's path is empty, so its members read "platform" and not ".platform".
std::string Member(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}
std::string Item(std::string_view array, std::size_t index) {
  return fmt::format("{}[{}]", array, index);
}

// Reads members through the shared reader's strict rules, naming the member in every error.
class Reader {
 public:
  // The object is kept by reference and must outlive the Reader. `known` is used only during
  // construction.
  Reader(const json::Value& object, std::string where,
         std::initializer_list<std::string_view> known)
      : object_(object), where_(std::move(where)) {
    // This comes before the member loop so that a root of `[]` is reported as not being an object.
    if (!object_.is_object()) Fail(Name(), "must be an object.");
    for (const auto& [key, value] : object_.items())
      if (std::find(known.begin(), known.end(), key) == known.end())
        Fail(Member(where_, key), "is not a known member.");
  }

  const std::string& Name() const {
    // Static because Name returns a reference, which a local string would not outlive.
    static const std::string root = "(root)";
    return where_.empty() ? root : where_;
  }
  std::string Path(std::string_view key) const { return Member(where_, key); }
  const json::Value* Find(std::string_view key) const { return json::Find(object_, key); }

  // Returns false for an absent member without touching `out`, so a default set beforehand stays.
  // The shared reader's error is replaced by one carrying the full path, since that reader is
  // handed only the key.
  template <typename T>
  bool Read(std::string_view key, T& out) const {
    if (!Find(key)) return false;
    try {
      json::Read(object_, key, out);
    } catch (const InvalidDataException&) {
      Fail(Path(key), "has a value of the wrong kind or out of range.");
    }
    return true;
  }
  template <typename T>
  void Require(std::string_view key, T& out) const {
    if (!Read(key, out)) Fail(Path(key), "is missing.");
  }
  // The member as an array (empty when absent).
  const json::Value* Array(std::string_view key) const {
    // Null means absent, while an empty array comes back non-null. Callers must test the pointer
    // before using it.
    const json::Value* v = Find(key);
    if (v && !v->is_array()) Fail(Path(key), "must be an array.");
    return v;
  }

 private:
  const json::Value& object_;
  std::string where_;
};

// Compares ASCII ranges directly, so the result does not depend on the locale and bytes of
// non-ASCII UTF-8 characters are refused.
bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// The name becomes a file name stem, so path separators are kept out by the character set and a
// leading dot by its own test: "../b" fails, "news.v2" passes.
void CheckBundleName(const std::string& name, const std::string& where) {
  // The empty test must come first, because front() on an empty string is undefined.
  if (name.empty() || name.size() > kMaxBundleNameLength || name.front() == '.' ||
      !std::all_of(name.begin(), name.end(), IsNameCharacter))
    Fail(where, fmt::format("must be 1 to {} letters, digits, '_', '-' or '.' (not first).",
                            kMaxBundleNameLength));
  // Any occurrence counts, not just the whole word, so "versioned" is refused too.
  if (name.find(kRouteVersionWord) != std::string::npos)
    Fail(where, "must not contain \"version\": the asset route rewrites that word.");
}

void CheckAddress(const std::string& address, const std::string& where) {
  if (host::text::IsBlank(address) || address.size() > host::assets::kMaxAssetBundleNameBytes)
    Fail(where,
         fmt::format("must be 1 to {} bytes, not blank.", host::assets::kMaxAssetBundleNameBytes));
}

// Looks only at the path's text and does not touch the disk. Parts are compared whole: "a..b"
// passes, while "ui/../a.txt" is refused even though it would end up inside the folder.
void CheckSourceFile(const std::string& file, const std::string& where) {
  const std::filesystem::path path(file);
  if (file.empty() || path.has_root_path())
    Fail(where, "must be a path relative to the source folder.");
  for (const auto& part : path)
    if (part == "..") Fail(where, "must not leave the source folder.");
}

// Members are read and checked in a fixed order (address, kind, file), so an asset with several
// mistakes reports the first of these.
ContentAsset ReadAsset(const json::Value& j, const std::string& where) {
  const Reader r(j, where, {"address", "kind", "file"});
  ContentAsset asset;
  r.Require("address", asset.address);
  CheckAddress(asset.address, r.Path("address"));
  std::string kind;
  r.Require("kind", kind);
  if (kind == "text") {
    asset.kind = ContentAssetKind::Text;
  } else if (kind == "bytes") {
    asset.kind = ContentAssetKind::Bytes;
  } else if (kind == "template") {
    asset.kind = ContentAssetKind::Template;
  } else {
    Fail(r.Path("kind"), "must be \"text\", \"bytes\" or \"template\".");
  }
  r.Require("file", asset.file);
  CheckSourceFile(asset.file, r.Path("file"));
  return asset;
}

ContentBundle ReadBundle(const json::Value& j, const std::string& where) {
  const Reader r(j, where, {"name", "assets"});
  ContentBundle bundle;
  r.Require("name", bundle.name);
  CheckBundleName(bundle.name, r.Path("name"));
  const json::Value* assets = r.Array("assets");
  // An absent list and an empty one give the same error, and the null test protects the
  // dereferences below.
  if (!assets || assets->empty()) Fail(r.Path("assets"), "must list at least one asset.");
  if (assets->size() > host::assets::kMaxAssetBundleEntries)
    Fail(r.Path("assets"),
         fmt::format("may list at most {} assets.", host::assets::kMaxAssetBundleEntries));
  for (std::size_t i = 0; i < assets->size(); ++i)
    bundle.assets.push_back(ReadAsset((*assets)[i], Item(r.Path("assets"), i)));
  return bundle;
}

ContentScene ReadScene(const json::Value& j, const std::string& where) {
  const Reader r(j, where, {"address", "scene"});
  ContentScene scene;
  r.Require("address", scene.address);
  CheckAddress(scene.address, r.Path("address"));
  r.Require("scene", scene.scene);
  if (host::text::IsBlank(scene.scene)) Fail(r.Path("scene"), "must not be blank.");
  return scene;
}

ContentSet ReadSet(const json::Value& j, const std::string& where, bool packaged) {
  // The two kinds of set differ in their last member. Leaving the other kind's member out of the
  // list makes `profile` in a target, or `packagedBundles` in the packaged set, fail as unknown.
  const Reader r(j, where,
                 packaged ? std::initializer_list<std::string_view>{"resourceVersion", "bundles",
                                                                    "scenes", "profile"}
                          : std::initializer_list<std::string_view>{"resourceVersion", "bundles",
                                                                    "scenes", "packagedBundles"});
  ContentSet set;
  std::string version;
  r.Require("resourceVersion", version);
  // Accepts only text that normalizing leaves unchanged, so " 1.0.0" is refused rather than
  // trimmed. Later checks compare versions as strings and rely on this single spelling.
  if (!Runtime::TryNormalizeResourceVersion(version, set.resourceVersion) ||
      set.resourceVersion != version)
    Fail(r.Path("resourceVersion"),
         "must be a resource version: three numbers, then an optional suffix.");
  if (const json::Value* bundles = r.Array("bundles"))
    for (std::size_t i = 0; i < bundles->size(); ++i)
      set.bundles.push_back(ReadBundle((*bundles)[i], Item(r.Path("bundles"), i)));
  if (const json::Value* scenes = r.Array("scenes"))
    for (std::size_t i = 0; i < scenes->size(); ++i)
      set.scenes.push_back(ReadScene((*scenes)[i], Item(r.Path("scenes"), i)));
  // Both members are optional; when absent, `profile` stays false and `packagedBundles` stays
  // empty.
  if (packaged) {
    r.Read("profile", set.profile);
  } else {
    r.Read("packagedBundles", set.packagedBundles);
  }
  return set;
}

// Every key of a set's catalog (bundle names, asset and scene addresses) names one location.
void CheckKeys(const ContentDescription& description, const ContentSet& set,
               const std::string& where) {
  // The set starts empty for each catalog, so the packaged content and a target may use the same
  // address, unless the target also keeps the packaged bundle that holds it.
  std::set<std::string, std::less<>> keys;
  // The second holder of a key is the one reported, so the order of the loops below decides which
  // entry gets the blame.
  const auto claim = [&](const std::string& key, const std::string& at) {
    if (!keys.insert(key).second) Fail(at, fmt::format("repeats the key \"{}\".", key));
  };
  // Kept bundles claim their keys first, so a clash with the target's own content is reported at
  // the target's own entry. For the packaged set this list is empty and the loop does nothing.
  for (std::size_t i = 0; i < set.packagedBundles.size(); ++i) {
    const std::string at = Item(Member(where, "packagedBundles"), i);
    const ContentBundle* bundle = description.FindPackagedBundle(set.packagedBundles[i]);
    if (!bundle) Fail(at, "names no packaged bundle.");
    claim(bundle->name, at);
    // Errors point at the entry in `packagedBundles`, the place in this set that brought the asset
    // in.
    for (const ContentAsset& asset : bundle->assets) claim(asset.address, at);
  }
  for (std::size_t i = 0; i < set.bundles.size(); ++i) {
    const std::string at = Item(Member(where, "bundles"), i);
    // Bundle names share one key space with addresses: a bundle "b" holding an asset with address
    // "b" is refused.
    claim(set.bundles[i].name, at);
    for (std::size_t k = 0; k < set.bundles[i].assets.size(); ++k)
      claim(set.bundles[i].assets[k].address, Item(Member(at, "assets"), k));
  }
  for (std::size_t i = 0; i < set.scenes.size(); ++i)
    claim(set.scenes[i].address, Item(Member(where, "scenes"), i));
}

}  // namespace

// The pointer refers to an element of `packaged->bundles` and holds only while that vector is
// unchanged. In a parsed description at most one bundle can match, since CheckKeys refuses
// repeated names.
const ContentBundle* ContentDescription::FindPackagedBundle(std::string_view name) const {
  if (!packaged) return nullptr;
  for (const ContentBundle& bundle : packaged->bundles)
    if (bundle.name == name) return &bundle;
  return nullptr;
}

ContentDescription ParseContentDescription(std::string_view text) {
  // Kept in a local for the whole function, because the Readers and the array pointers refer into
  // it.
  const json::Value root = json::Parse(text);
  const Reader r(root, "",
                 {"platform", "keyEpoch", "chunkSize", "locatorId", "packaged", "targets"});
  ContentDescription d;
  r.Require("platform", d.platform);
  if (d.platform.empty() || d.platform.size() > kMaxPlatformLength ||
      !std::all_of(d.platform.begin(), d.platform.end(),
                   [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
    Fail("platform",
         fmt::format("must be 1 to {} lowercase letters or digits.", kMaxPlatformLength));
  r.Require("keyEpoch", d.keyEpoch);
  if (d.keyEpoch <= 0) Fail("keyEpoch", "must be 1 or more.");
  // The default goes in before the read, which leaves it alone when the member is absent. The
  // range is then tested only for a value the description gave.
  d.chunkSize = security::ResourceSecurityCrypto::DefaultBundleChunkSize;
  if (r.Read("chunkSize", d.chunkSize) &&
      (d.chunkSize < 1 || d.chunkSize > security::ResourceSecurityCrypto::MaxBundleChunkSize))
    Fail("chunkSize",
         fmt::format("must be 1 to {}.", security::ResourceSecurityCrypto::MaxBundleChunkSize));
  d.locatorId = std::string(host::assets::kMainCatalogLocatorId);
  if (r.Read("locatorId", d.locatorId) &&
      (host::text::IsBlank(d.locatorId) || d.locatorId.size() > kMaxLocatorIdLength))
    Fail("locatorId", fmt::format("must be 1 to {} bytes, not blank.", kMaxLocatorIdLength));

  // A value that is not an object is refused by the Reader inside ReadSet, so Find needs no type
  // test here.
  if (const json::Value* packaged = r.Find("packaged"))
    d.packaged = ReadSet(*packaged, "packaged", true);
  if (const json::Value* targets = r.Array("targets"))
    for (std::size_t i = 0; i < targets->size(); ++i)
      d.targets.push_back(ReadSet((*targets)[i], Item("targets", i), false));
  // An empty `targets` array counts the same as an absent one.
  if (!d.packaged && d.targets.empty()) Fail("(root)", "has neither packaged nor targets.");

  // Must run after ReadSet has filled `d.packaged`, through which CheckKeys resolves bundle names.
  if (d.packaged) CheckKeys(d, *d.packaged, "packaged");
  // Targets are matched against one another by their text, unlike the comparison with the packaged
  // version below.
  std::set<std::string, std::less<>> versions;
  for (std::size_t i = 0; i < d.targets.size(); ++i) {
    const std::string where = Item("targets", i);
    const std::string& version = d.targets[i].resourceVersion;
    if (!versions.insert(version).second)
      Fail(Member(where, "resourceVersion"), "repeats another target's version.");
    // Different texts can still compare equal: "1.0.0-hotfix" against a packaged "1.0.0" gives 0
    // and is refused. Without a packaged set there is nothing to compare with.
    int comparison = 0;
    if (d.packaged &&
        Runtime::TryCompareResourceVersions(version, d.packaged->resourceVersion, comparison) &&
        comparison == 0)
      Fail(Member(where, "resourceVersion"),
           "compares equal to the packaged version, so no start would ever load it.");
    CheckKeys(d, d.targets[i], where);
  }
  return d;
}

}  // namespace corvane::tools
