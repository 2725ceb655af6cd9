// Internal to hotcode: what the metadata loader and the assembly loader share. Both put images
// into the interpreter in one of two modes, report each item and spread their commits over
// frames; they differ in their words and in a few steps, which each loader gives as an
// `ImageStage`.
//
// Per-item mode starts every item's asset load at once, polls them once a frame until all have
// ended, then commits the images in list order, releasing each asset right after its commit.
// Blob mode commits slices of the validated blob in list order. In both, the commit time is
// measured around the interpreter call alone and summed per engine frame; once the sum reaches
// the budget and items remain, the loader waits one frame. Every asset handle is released by the
// end of the call on every path (the entries own their handles).
// Threading: main thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets/async_operation_handle.h"
#include "host/assets/text_asset.h"
#include "host/engine/time.h"
#include "host/tasks/task.h"
#include "hotcode/hot_code_code_pack_manifest.h"
#include "hotcode/hot_code_load_report.h"

namespace corvane::hotcode {

// Takes the stage's progress in 0..1.
using HotCodeProgress = std::function<void(float)>;

namespace detail {

inline constexpr std::int64_t kFrameBudgetMs = 8;
inline constexpr std::int64_t kSlowWarningMs = 16;
inline constexpr std::int64_t kFrameBudgetTicks =
    std::max<std::int64_t>(1, host::engine::Stopwatch::Frequency* kFrameBudgetMs / 1000);
inline constexpr std::int64_t kSlowWarningTicks =
    std::max<std::int64_t>(1, host::engine::Stopwatch::Frequency* kSlowWarningMs / 1000);
inline constexpr float kPrefetchProgressWeight = 0.5f;
inline constexpr float kCommitProgressWeight = 0.5f;

// The words of a loader's report and log lines.
template <class Item>
struct ImageWords;
template <>
struct ImageWords<HotCodeAotMetadataItem> {
  static constexpr std::string_view Subject = "aot metadata";
  static constexpr std::string_view Stage = "AotMetadata";
  // What the handle, load and empty lines name.
  static const std::string& Identity(const HotCodeAotMetadataItem& item) { return item.Address; }
};
template <>
struct ImageWords<HotCodeAssemblyItem> {
  static constexpr std::string_view Subject = "hot update assembly";
  static constexpr std::string_view Stage = "AssemblyLoad";
  static const std::string& Identity(const HotCodeAssemblyItem& item) { return item.AssemblyName; }
};

// 1 when there are no items; otherwise half for arrived assets and half for committed ones.
float ComputeProgress(int prefetched, int committed, int total);

using TextHandle = host::assets::AsyncOperationHandle<std::shared_ptr<host::assets::TextAsset>>;

// One item of per-item mode and its asset load. Owns its handle: releasing it (or destroying the
// entry) gives the reference back.
template <class Item>
class PrefetchedAsset {
 public:
  static PrefetchedAsset Pending(std::optional<Item> item, TextHandle handle) {
    return PrefetchedAsset(std::move(item), std::move(handle), true, false, false);
  }
  static PrefetchedAsset Skipped(std::optional<Item> item) {
    return PrefetchedAsset(std::move(item), {}, false, true, true);
  }
  static PrefetchedAsset Failed(std::optional<Item> item) {
    return PrefetchedAsset(std::move(item), {}, true, true, false);
  }

  PrefetchedAsset(PrefetchedAsset&& other) noexcept;
  PrefetchedAsset& operator=(PrefetchedAsset&& other) noexcept;
  PrefetchedAsset(const PrefetchedAsset&) = delete;
  PrefetchedAsset& operator=(const PrefetchedAsset&) = delete;
  ~PrefetchedAsset() { Release(); }

  const std::optional<Item>& GetItem() const noexcept { return item_; }
  const std::shared_ptr<host::assets::TextAsset>& Asset() const noexcept { return asset_; }
  bool NeedsCommit() const noexcept { return needs_commit_; }
  bool IsCompleted() const noexcept { return completed_; }
  bool Succeeded() const noexcept { return succeeded_; }

  // False while the load runs (or when the entry has completed before). Otherwise marks the
  // entry completed, keeps the asset when it arrived or reports the failed load, and is true.
  bool TryComplete(HotCodeLoadReport& report);
  // Gives the handle back (when still valid) and drops the asset.
  void Release() noexcept;

 private:
  PrefetchedAsset(std::optional<Item> item, TextHandle handle, bool needs_commit, bool completed,
                  bool succeeded)
      : item_(std::move(item)),
        handle_(std::move(handle)),
        needs_commit_(needs_commit),
        completed_(completed),
        succeeded_(succeeded) {}

  std::optional<Item> item_;
  TextHandle handle_;
  std::shared_ptr<host::assets::TextAsset> asset_;
  bool needs_commit_;
  bool completed_;
  bool succeeded_;
};

// Starts loading the item's asset: a pending entry, or a failed one (reported) when the load
// cannot start.
template <class Item>
PrefetchedAsset<Item> StartPrefetch(const Item& item, HotCodeLoadReport& report);

// What one loader does differently.
template <class Item>
class ImageStage {
 public:
  virtual ~ImageStage() = default;

  // Per-item mode: the entry of one item (skipped, failed or started), reported.
  virtual PrefetchedAsset<Item> Prefetch(const std::optional<Item>& item,
                                         HotCodeLoadReport& report) = 0;
  // True, reported, when the item's image needs no commit because it is loaded already.
  virtual bool AlreadyLoaded(const Item& /*item*/, HotCodeLoadReport& /*report*/) { return false; }
  // Blob mode: false, reported, for an item refused before its slice is looked at.
  virtual bool AcceptsBlobItem(const std::optional<Item>& /*item*/, HotCodeLoadReport& /*report*/) {
    return true;
  }
  // Hands the image to the interpreter, `ticks` measured around that call alone; false,
  // reported, when the result refuses the item. Errors of the interpreter propagate.
  virtual bool Commit(const Item& item, std::span<const std::uint8_t> image,
                      HotCodeLoadReport& report, std::int64_t& ticks) = 0;
};

template <class Item>
host::tasks::Task<bool> LoadPerItem(std::shared_ptr<ImageStage<Item>> stage,
                                    std::vector<std::optional<Item>> items,
                                    std::shared_ptr<HotCodeLoadReport> report,
                                    HotCodeProgress progress);

template <class Item>
host::tasks::Task<bool> LoadFromBlob(std::shared_ptr<ImageStage<Item>> stage,
                                     std::shared_ptr<const host::assets::TextAsset> blob,
                                     std::vector<std::optional<Item>> items,
                                     std::shared_ptr<HotCodeLoadReport> report,
                                     HotCodeProgress progress);

}  // namespace detail
}  // namespace corvane::hotcode
