// Commits the code pack's supplementary metadata images (the manifest's AotMetadata items) to the
// interpreter, item by item from their own assets or from slices of the validated code-pack
// blob, within a per-frame budget. Each accepted image is one report line; a refusal ends the
// stage with false and its line. Nothing raises for bad data. No state of its own.
// Threading: main thread; the awaitable loads resume in the per-frame update.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/assets/text_asset.h"
#include "host/tasks/task.h"
#include "hotcode/hot_code_code_pack_manifest.h"
#include "hotcode/hot_code_image_stage.h"
#include "hotcode/hot_code_interpreter.h"
#include "hotcode/hot_code_load_report.h"

namespace corvane::hotcode {

class HotCodeAotMetadataLoader {
 public:
  // Commit time per frame after which the loader waits for the next frame.
  static constexpr std::int64_t FrameBudgetMs = detail::kFrameBudgetMs;
  static constexpr float PrefetchProgressWeight = detail::kPrefetchProgressWeight;
  static constexpr float CommitProgressWeight = detail::kCommitProgressWeight;
  // One commit this long or longer is logged as slow.
  static constexpr std::int64_t SlowMetadataWarningMs = detail::kSlowWarningMs;
  static constexpr std::int64_t FrameBudgetTicks = detail::kFrameBudgetTicks;
  static constexpr std::int64_t SlowMetadataWarningTicks = detail::kSlowWarningTicks;

  explicit HotCodeAotMetadataLoader(
      std::shared_ptr<IHotCodeInterpreter> interpreter = IHotCodeInterpreter::Default());

  // Per-item mode: loads every item's asset at once, then commits the images in list order.
  // An image counts as committed when the interpreter answers OK or
  // HOMOLOGOUS_ASSEMBLY_HAS_LOADED. `progress` (may be empty) receives 0..1.
  host::tasks::Task<bool> LoadAsync(std::vector<std::optional<HotCodeAotMetadataItem>> items,
                                    std::shared_ptr<HotCodeLoadReport> report,
                                    HotCodeProgress progress = {}) const;
  // Blob mode: commits each item's slice of the blob, which ValidateCodePackBlob accepted.
  host::tasks::Task<bool> LoadFromBlobAsync(
      std::shared_ptr<const host::assets::TextAsset> blob,
      std::vector<std::optional<HotCodeAotMetadataItem>> items,
      std::shared_ptr<HotCodeLoadReport> report, HotCodeProgress progress = {}) const;

 private:
  std::shared_ptr<detail::ImageStage<HotCodeAotMetadataItem>> stage_;
};

}  // namespace corvane::hotcode
