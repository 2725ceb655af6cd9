/*
 * Feeds supplementary metadata images to the interpreter by plugging a stage object into the
 * shared helpers detail::LoadPerItem and detail::LoadFromBlob. The stage supplies what is special
 * to metadata: which items get an asset load, and which interpreter answers count as a commit. The
 * loader builds one stage in its constructor and shares it with each load it starts.
 */
#include "hotcode/hot_code_aot_metadata_loader.h"

#include <fmt/format.h>

#include <utility>

#include "host/engine/time.h"
#include "host/errors.h"
#include "host/text.h"

namespace corvane::hotcode {
namespace {

using host::code::AotImageLoadCode;
using Item = HotCodeAotMetadataItem;

class MetadataStage final : public detail::ImageStage<Item> {
 public:
  explicit MetadataStage(std::shared_ptr<IHotCodeInterpreter> interpreter)
      : interpreter_(std::move(interpreter)) {}

  detail::PrefetchedAsset<Item> Prefetch(const std::optional<Item>& item,
                                         HotCodeLoadReport& report) override {
    // A blank item is skipped, which counts as committed rather than failed. The null test must
    // come first, since the second operand dereferences the item.
    if (!item || host::text::IsBlank(item->Address)) {
      report.Append("aot metadata skipped: empty address");
      return detail::PrefetchedAsset<Item>::Skipped(item);
    }
    return detail::StartPrefetch(*item, report);
  }

  bool Commit(const Item& item, std::span<const std::uint8_t> image, HotCodeLoadReport& report,
              std::int64_t& ticks) override {
    const std::int64_t start = host::engine::Stopwatch::GetTimestamp();
    const AotImageLoadCode code = interpreter_->LoadMetadataForAOTAssembly(
        image, static_cast<host::code::AotImageMode>(item.Mode));
    // Set before the answer is judged, so a refused image has its time filled in too.
    ticks = host::engine::Stopwatch::GetTimestamp() - start;
    const std::string name = host::code::AotImageLoadCodeName(code);
    // An image that is already loaded passes, so loading the same pack twice in one process still
    // succeeds.
    if (code != AotImageLoadCode::OK && code != AotImageLoadCode::HOMOLOGOUS_ASSEMBLY_HAS_LOADED) {
      report.Append(fmt::format("aot metadata failed: {}, code={}", item.AssemblyName, name));
      return false;
    }
    report.AddAotMetadata(item.AssemblyName, name);
    return true;
  }

 private:
  std::shared_ptr<IHotCodeInterpreter> interpreter_;
};

}  // namespace

HotCodeAotMetadataLoader::HotCodeAotMetadataLoader(
    std::shared_ptr<IHotCodeInterpreter> interpreter) {
  if (!interpreter) throw host::ArgumentNullException("interpreter");
  stage_ = std::make_shared<MetadataStage>(std::move(interpreter));
}

host::tasks::Task<bool> HotCodeAotMetadataLoader::LoadAsync(
    std::vector<std::optional<Item>> items, std::shared_ptr<HotCodeLoadReport> report,
    HotCodeProgress progress) const {
  return detail::LoadPerItem(stage_, std::move(items), std::move(report), std::move(progress));
}

host::tasks::Task<bool> HotCodeAotMetadataLoader::LoadFromBlobAsync(
    std::shared_ptr<const host::assets::TextAsset> blob, std::vector<std::optional<Item>> items,
    std::shared_ptr<HotCodeLoadReport> report, HotCodeProgress progress) const {
  return detail::LoadFromBlob(stage_, std::move(blob), std::move(items), std::move(report),
                              std::move(progress));
}

}  // namespace corvane::hotcode
