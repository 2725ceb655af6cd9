// Loads the code pack's hot-update assemblies (the manifest's HotUpdateAssemblies items) into the
// interpreter, item by item from their own assets or from slices of the validated code-pack
// blob, within a per-frame budget, and keeps the registry of loaded assemblies through which the
// game (as its assembly resolver), the on-load initializers and the plug-in scans find them.
//
// The registry maps an assembly's simple name (ordinal, case-sensitive) to the assembly and
// whether this loader loaded it from the code pack; it is seeded from the running domain at the
// start of each load and only grows. It lives as long as the loader, which the code-pack loader
// keeps for the process, so a second load in the process reports the pack's assemblies as
// "already loaded". An item is loaded under its AssemblyName, and the image it carries must have
// that name: an image that names itself otherwise is a failed load of the item.
// Threading: main thread, the registry reads included.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/assets/text_asset.h"
#include "host/code/reflection.h"
#include "host/tasks/task.h"
#include "hotcode/hot_code_code_pack_manifest.h"
#include "hotcode/hot_code_image_stage.h"
#include "hotcode/hot_code_interpreter.h"
#include "hotcode/hot_code_load_report.h"
#include "startup/startup_hot_update_context.h"

namespace corvane::hotcode {

class HotCodeAssemblyLoader final : public startup::IStartupHotUpdateAssemblyResolver {
 public:
  static constexpr std::int64_t FrameBudgetMs = detail::kFrameBudgetMs;
  static constexpr float PrefetchProgressWeight = detail::kPrefetchProgressWeight;
  static constexpr float CommitProgressWeight = detail::kCommitProgressWeight;
  static constexpr std::int64_t SlowAssemblyWarningMs = detail::kSlowWarningMs;
  static constexpr std::int64_t FrameBudgetTicks = detail::kFrameBudgetTicks;
  static constexpr std::int64_t SlowAssemblyWarningTicks = detail::kSlowWarningTicks;

  explicit HotCodeAssemblyLoader(
      std::shared_ptr<IHotCodeInterpreter> interpreter = IHotCodeInterpreter::Default());

  // Per-item mode: seeds the registry, loads every item's asset at once, then loads the images
  // in list order; an item whose name is registered already is reported "already loaded" and
  // not loaded again. `progress` (may be empty) receives 0..1.
  host::tasks::Task<bool> LoadAsync(std::vector<std::optional<HotCodeAssemblyItem>> items,
                                    std::shared_ptr<HotCodeLoadReport> report,
                                    HotCodeProgress progress = {});
  // Blob mode: seeds the registry, then loads each item's slice of the blob, which
  // ValidateCodePackBlob accepted.
  host::tasks::Task<bool> LoadFromBlobAsync(std::shared_ptr<const host::assets::TextAsset> blob,
                                            std::vector<std::optional<HotCodeAssemblyItem>> items,
                                            std::shared_ptr<HotCodeLoadReport> report,
                                            HotCodeProgress progress = {});

  // --- The registry ---

  bool TryGetLoadedAssembly(std::string_view assembly_name,
                            const host::code::Assembly*& assembly) const override;
  // False with no type when the type name is blank or the assembly is not registered; otherwise
  // whether it has a type of that full name.
  bool TryGetLoadedType(std::string_view assembly_name, std::string_view type_name,
                        const host::code::Type*& type) const override;
  // A copy of the registered assemblies, in the order their names were first added.
  std::vector<const host::code::Assembly*> GetLoadedAssembliesSnapshot() const override;
  // As above; `loaded_from_code_pack` is true only for an assembly this loader loaded from pack
  // bytes (false when the name is not found).
  bool TryGetLoadedAssembly(std::string_view assembly_name, const host::code::Assembly*& assembly,
                            bool& loaded_from_code_pack) const;
  // Adds each assembly of the running domain whose name is not registered yet (not from the
  // pack); entries already present stay as they are.
  void CacheLoadedAssemblies();

  // Internal: shared with the loads in progress, so none outlives what it writes to.
  struct Registry;

 private:
  std::shared_ptr<IHotCodeInterpreter> interpreter_;
  std::shared_ptr<Registry> registry_;
  std::shared_ptr<detail::ImageStage<HotCodeAssemblyItem>> stage_;
};

}  // namespace corvane::hotcode
