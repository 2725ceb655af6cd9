/*
 * Loads hot-update assemblies through the shared image-stage helpers and records them in a
 * registry that answers lookups by name. Each load first seeds the registry from the running
 * domain, so that the stage can pass over what is already there; each commit then adds the
 * assembly it loaded. The loader and its stage share one registry object, which is how a commit
 * inside a running load becomes visible to the lookup methods.
 */
#include "hotcode/hot_code_assembly_loader.h"

#include <fmt/format.h>

#include <utility>

#include "host/engine/time.h"
#include "host/errors.h"
#include "host/text.h"

namespace corvane::hotcode {

using host::code::Assembly;
using Item = HotCodeAssemblyItem;

struct HotCodeAssemblyLoader::Registry {
  struct Entry {
    // Not owned: the registry stores the pointer it is given and never frees it.
    const Assembly* assembly;
    bool loaded_from_code_pack;
  };

  // Null when the name is not registered. The pointer stays valid while the registry lives, since
  // entries are never erased and growth of an unordered_map doesn't move its elements.
  const Entry* Find(std::string_view name) const {
    const auto it = entries.find(name);
    return it == entries.end() ? nullptr : &it->second;
  }
  // Sets the name's entry; a new name goes to the end of the order.
  void Set(const std::string& name, const Assembly* assembly, bool loaded_from_code_pack) {
    // try_emplace leaves an existing entry untouched, which is why the other branch has to
    // overwrite it. The name keeps its first place in the order then.
    const auto [it, added] = entries.try_emplace(name, Entry{assembly, loaded_from_code_pack});
    if (added) {
      order.push_back(name);
    } else {
      it->second = Entry{assembly, loaded_from_code_pack};
    }
  }

  // Together with equal_to<> this lets find take a string_view without building a string for each
  // lookup.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> entries;
  // Holds each key of entries exactly once. The snapshot relies on that and dereferences Find
  // without a check, so both must change together.
  std::vector<std::string> order;
};

namespace {

class AssemblyStage final : public detail::ImageStage<Item> {
 public:
  AssemblyStage(std::shared_ptr<IHotCodeInterpreter> interpreter,
                std::shared_ptr<HotCodeAssemblyLoader::Registry> registry)
      : interpreter_(std::move(interpreter)), registry_(std::move(registry)) {}

  detail::PrefetchedAsset<Item> Prefetch(const std::optional<Item>& item,
                                         HotCodeLoadReport& report) override {
    if (!item || host::text::IsBlank(item->AssemblyName)) {
      report.Append("hot update assembly skipped: empty assembly name");
      return detail::PrefetchedAsset<Item>::Skipped(item);
    }
    // Asked before the address is checked: an item that is registered already needs no asset, so a
    // blank address doesn't fail it.
    if (AlreadyLoaded(*item, report)) return detail::PrefetchedAsset<Item>::Skipped(item);
    if (host::text::IsBlank(item->Address)) {
      report.Append("hot update assembly address empty: " + item->AssemblyName);
      return detail::PrefetchedAsset<Item>::Failed(item);
    }
    return detail::StartPrefetch(*item, report);
  }

  bool AlreadyLoaded(const Item& item, HotCodeLoadReport& report) override {
    // More than a query: a hit also writes the report line, so asking twice about one item would
    // report it twice.
    if (!registry_->Find(item.AssemblyName)) return false;
    report.AddAssembly(item.AssemblyName, "already loaded");
    return true;
  }

  // Stricter than Prefetch, which skips an item without a name: here it is refused. The address is
  // not checked, as the bytes come from the blob.
  bool AcceptsBlobItem(const std::optional<Item>& item, HotCodeLoadReport& report) override {
    if (item && !host::text::IsBlank(item->AssemblyName)) return true;
    report.Append("hot update assembly blob item invalid: empty assembly name");
    return false;
  }

  bool Commit(const Item& item, std::span<const std::uint8_t> image, HotCodeLoadReport& report,
              std::int64_t& ticks) override {
    const std::int64_t start = host::engine::Stopwatch::GetTimestamp();
    // Returns a reference and no code, so there is no answer to test. If it throws, the registry
    // is left unchanged.
    const Assembly& assembly = interpreter_->LoadAssembly(image);
    ticks = host::engine::Stopwatch::GetTimestamp() - start;
    // The domain holds it now, whatever it is called: the registry says so under its own name.
    registry_->Set(assembly.Name(), &assembly, true);
    // Registered under another name than the item's, it would be loaded again on every later
    // load, and nothing that looks it up by the item's name would find it.
    if (assembly.Name() != item.AssemblyName) {
      report.Append(fmt::format("hot update assembly name mismatch: item={}, image={}",
                                item.AssemblyName, assembly.Name()));
      // The load fails, but the entry set above stays. For an item A whose image is named B, the
      // registry now holds B from the pack and still no A.
      return false;
    }
    report.AddAssembly(item.AssemblyName, "loaded");
    return true;
  }

 private:
  std::shared_ptr<IHotCodeInterpreter> interpreter_;
  std::shared_ptr<HotCodeAssemblyLoader::Registry> registry_;
};

}  // namespace

HotCodeAssemblyLoader::HotCodeAssemblyLoader(std::shared_ptr<IHotCodeInterpreter> interpreter)
    : interpreter_(std::move(interpreter)), registry_(std::make_shared<Registry>()) {
  // Tests the member, because the parameter has been moved from. The stage is built only after
  // this check, as it copies the pointer.
  if (!interpreter_) throw host::ArgumentNullException("interpreter");
  stage_ = std::make_shared<AssemblyStage>(interpreter_, registry_);
}

host::tasks::Task<bool> HotCodeAssemblyLoader::LoadAsync(std::vector<std::optional<Item>> items,
                                                         std::shared_ptr<HotCodeLoadReport> report,
                                                         HotCodeProgress progress) {
  // Must run before the items are looked at: without it, an assembly the domain already holds
  // would be loaded a second time.
  CacheLoadedAssemblies();
  return detail::LoadPerItem(stage_, std::move(items), std::move(report), std::move(progress));
}

host::tasks::Task<bool> HotCodeAssemblyLoader::LoadFromBlobAsync(
    std::shared_ptr<const host::assets::TextAsset> blob, std::vector<std::optional<Item>> items,
    std::shared_ptr<HotCodeLoadReport> report, HotCodeProgress progress) {
  CacheLoadedAssemblies();
  return detail::LoadFromBlob(stage_, std::move(blob), std::move(items), std::move(report),
                              std::move(progress));
}

bool HotCodeAssemblyLoader::TryGetLoadedAssembly(std::string_view assembly_name,
                                                 const Assembly*& assembly) const {
  bool loaded_from_code_pack = false;
  return TryGetLoadedAssembly(assembly_name, assembly, loaded_from_code_pack);
}

bool HotCodeAssemblyLoader::TryGetLoadedAssembly(std::string_view assembly_name,
                                                 const Assembly*& assembly,
                                                 bool& loaded_from_code_pack) const {
  const Registry::Entry* entry = registry_->Find(assembly_name);
  // Both outputs are written on a miss too, as null and false, so a caller never keeps a stale
  // value from an earlier lookup.
  assembly = entry ? entry->assembly : nullptr;
  loaded_from_code_pack = entry && entry->loaded_from_code_pack;
  return entry != nullptr;
}

bool HotCodeAssemblyLoader::TryGetLoadedType(std::string_view assembly_name,
                                             std::string_view type_name,
                                             const host::code::Type*& type) const {
  // Cleared first, so each early return leaves the caller with null.
  type = nullptr;
  if (host::text::IsBlank(type_name)) return false;
  const Assembly* assembly = nullptr;
  if (!TryGetLoadedAssembly(assembly_name, assembly) || assembly == nullptr) return false;
  type = assembly->GetType(type_name);
  return type != nullptr;
}

std::vector<const Assembly*> HotCodeAssemblyLoader::GetLoadedAssembliesSnapshot() const {
  std::vector<const Assembly*> snapshot;
  snapshot.reserve(registry_->order.size());
  // Walks the order list because the map's own iteration order is unspecified.
  for (const std::string& name : registry_->order) {
    snapshot.push_back(registry_->Find(name)->assembly);
  }
  return snapshot;
}

void HotCodeAssemblyLoader::CacheLoadedAssemblies() {
  for (const Assembly* assembly : interpreter_->GetAssemblies()) {
    // An assembly without a name could not be looked up, so it gets no entry.
    if (assembly == nullptr || assembly->Name().empty()) continue;
    // The test keeps the pack flag alive. If the domain lists an assembly that an earlier load
    // took from the pack, calling Set for it would turn its flag to false.
    if (!registry_->Find(assembly->Name())) registry_->Set(assembly->Name(), assembly, false);
  }
}

}  // namespace corvane::hotcode
