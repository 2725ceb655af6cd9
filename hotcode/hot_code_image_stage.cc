/*
 * Brings code images in, either from one asset per item or from slices of a single blob, and
 * passes their bytes to an ImageStage that commits them. LoadPerItem starts all prefetches, polls
 * them frame by frame and commits in item order only when every one succeeded; LoadFromBlob
 * already has its bytes and goes straight to the commits. Both end with false at the first failed
 * commit without undoing earlier ones, and both wait for the next frame when the commits have used
 * up the frame's budget. Failures of a load or commit become report lines.
 */
#include "hotcode/hot_code_image_stage.h"

#include <fmt/format.h>

#include <exception>
#include <limits>
#include <utility>

#include "host/assets/assets.h"
#include "host/bytes/bytes.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "host/text.h"

namespace corvane::hotcode::detail {
namespace {

using host::engine::Stopwatch;
using host::engine::Time;

struct PrefetchResult {
  bool Success = false;
  int CompletedCount = 0;
};

// An absent item leaves the name blank; the line is written all the same.
template <class Item>
void AppendException(const std::optional<Item>& item, std::exception_ptr error,
                     HotCodeLoadReport& report) {
  report.Append(fmt::format("{} exception: {}, error={}", ImageWords<Item>::Subject,
                            item ? item->AssemblyName : std::string(), host::ErrorMessage(error)));
}

// The callers log before they look at the commit's answer, so a slow commit that was refused is
// also listed, while one that threw is not. The cast to double comes before the division, which
// keeps fractions of a millisecond.
template <class Item>
void LogSlow(const Item& item, std::int64_t ticks) {
  if (ticks < kSlowWarningTicks) return;
  host::log::Warning(
      fmt::format("[HotCode.Perf] stage={} status=SLOW assembly={}, size={}, "
                  "costMs={:.2f}",
                  ImageWords<Item>::Stage, item.AssemblyName, item.Size,
                  static_cast<double>(ticks) * 1000.0 / Stopwatch::Frequency));
}

void Report(const HotCodeProgress& progress, float value) {
  if (progress) progress(value);
}

// The per-frame budget of the commits: their ticks summed per engine frame.
class FrameBudget {
 public:
  FrameBudget() : frame_(Time::frameCount()) {}

  // Counts one commit; true when the loader should wait for the next frame.
  bool Spend(std::int64_t ticks, int committed, int total) {
    // Ticks add up only within one engine frame. If the frame number has moved since the last
    // call, the sum starts again from this commit alone.
    const std::int64_t now = Time::frameCount();
    if (now == frame_) {
      spent_ += ticks;
    } else {
      spent_ = ticks;
      frame_ = now;
    }
    // Checked after the commit, so a single long one can overrun the budget but is never split.
    // With a budget of 100 ticks, commits of 60 and 50 in one frame sum to 110 and ask for a wait
    // after the second. The last commit asks for none, as nothing follows it.
    return committed < total && spent_ >= kFrameBudgetTicks;
  }
  // To be called after each wait, so that the next commit starts with an empty sum.
  void Waited() {
    frame_ = Time::frameCount();
    spent_ = 0;
  }

 private:
  std::int64_t frame_;
  std::int64_t spent_ = 0;
};

// Offers every pending entry its completion once; the prefetched count grows by those that
// ended. True while some entry still waits.
template <class Item>
bool PollPrefetch(std::vector<PrefetchedAsset<Item>>& entries, int& prefetched, bool& all_succeeded,
                  HotCodeLoadReport& report) {
  bool pending = false;
  // Worked out afresh on each poll from the entries that have ended so far. While this function
  // returns true the value is provisional; it is final once nothing is pending.
  all_succeeded = true;
  for (PrefetchedAsset<Item>& entry : entries) {
    if (!entry.IsCompleted()) {
      // TryComplete answers true only on the call that ends the entry, so an entry is counted once
      // however often it is polled.
      if (entry.TryComplete(report)) {
        ++prefetched;
      } else {
        pending = true;
      }
    }
    // A separate test and not an else branch, so an entry that ended just now is judged in the
    // same poll.
    if (entry.IsCompleted() && !entry.Succeeded()) all_succeeded = false;
  }
  return pending;
}

// The item's slice of the blob, read in place; false, reported, when the item is absent or its
// range does not lie inside the blob. The item's Size was compared by the blob's validation.
template <class Item>
bool TrySliceBlob(std::span<const std::uint8_t> blob, const std::optional<Item>& item,
                  HotCodeLoadReport& report, std::span<const std::uint8_t>& slice) {
  // Cleared first, so a refused item leaves no earlier slice behind.
  slice = {};
  const auto blob_length = static_cast<std::int64_t>(blob.size());
  // The end is tested by subtraction, because offset plus length could overflow 64 bits. For a
  // blob of 100 bytes, offset 90 with length 10 passes (100 - 90 >= 10) and length 11 does not. An
  // offset beyond the blob is refused before the subtraction, and a length of 0 is refused too.
  if (item && item->BlobOffset >= 0 && item->BlobLength >= 1 &&
      item->BlobLength <= std::numeric_limits<std::int32_t>::max() &&
      blob_length >= item->BlobOffset && blob_length - item->BlobOffset >= item->BlobLength) {
    host::bytes::ByteReader reader(blob);
    reader.Skip(static_cast<std::size_t>(item->BlobOffset));
    slice = reader.ReadBytes(static_cast<std::size_t>(item->BlobLength));
    if (!reader.Failed()) return true;
  }
  report.Append(
      fmt::format("{} blob range invalid: assembly={}, offset={}, length={}, blobLength={}",
                  ImageWords<Item>::Subject, item ? item->AssemblyName : std::string(),
                  item ? std::to_string(item->BlobOffset) : std::string(),
                  item ? std::to_string(item->BlobLength) : std::string(), blob_length));
  return false;
}

HotCodeLoadReport& RequireReport(const std::shared_ptr<HotCodeLoadReport>& report) {
  if (!report) throw host::ArgumentNullException("report");
  return *report;
}

}  // namespace

// A list without items counts as finished. With 4 of 4 prefetched and 1 committed, the result is
// the whole prefetch weight plus a quarter of the commit weight.
float ComputeProgress(int prefetched, int committed, int total) {
  if (total <= 0) return 1.0f;
  const auto t = static_cast<float>(total);
  return static_cast<float>(prefetched) * kPrefetchProgressWeight / t +
         static_cast<float>(committed) * kCommitProgressWeight / t;
}

// The exchange leaves the source with an empty handle, so just one entry owns the load and the
// moved-from one has nothing to release.
template <class Item>
PrefetchedAsset<Item>::PrefetchedAsset(PrefetchedAsset&& other) noexcept
    : item_(std::move(other.item_)),
      handle_(std::exchange(other.handle_, {})),
      asset_(std::move(other.asset_)),
      needs_commit_(other.needs_commit_),
      completed_(other.completed_),
      succeeded_(other.succeeded_) {}

template <class Item>
PrefetchedAsset<Item>& PrefetchedAsset<Item>::operator=(PrefetchedAsset&& other) noexcept {
  // Without this test, assigning an entry to itself would release its own handle. Otherwise the
  // load held so far is given back before the new one replaces it.
  if (this != &other) {
    Release();
    item_ = std::move(other.item_);
    handle_ = std::exchange(other.handle_, {});
    asset_ = std::move(other.asset_);
    needs_commit_ = other.needs_commit_;
    completed_ = other.completed_;
    succeeded_ = other.succeeded_;
  }
  return *this;
}

template <class Item>
bool PrefetchedAsset<Item>::TryComplete(HotCodeLoadReport& report) {
  // A handle that someone else released has ended too, without an asset.
  const bool valid = handle_.IsValid();
  // False has two meanings, still loading or ended earlier, so callers check IsCompleted first.
  if (completed_ || (valid && !handle_.IsDone())) return false;
  completed_ = true;
  if (valid && handle_.Status() == host::assets::AsyncOperationStatus::Succeeded) {
    // A load can succeed and still deliver no asset; that case falls through to the failure line
    // below.
    asset_ = handle_.Result();
    if (asset_) {
      succeeded_ = true;
      return true;
    }
  }
  std::string line = fmt::format("{} load failed: {}", ImageWords<Item>::Subject,
                                 item_ ? ImageWords<Item>::Identity(*item_) : std::string());
  // An invalid handle is not asked for its error, so the line then carries the identity alone.
  if (valid) {
    if (const std::exception_ptr error = handle_.OperationException()) {
      line += ", error=" + host::ErrorMessage(error);
    }
  }
  report.Append(line);
  return true;
}

// Can be called more than once: the handle is emptied at the end, even when releasing it threw, so
// there is no second attempt. An exception is logged, since it must not leave a noexcept function.
template <class Item>
void PrefetchedAsset<Item>::Release() noexcept {
  if (handle_.IsValid()) {
    try {
      host::assets::Assets::Release(handle_);
    } catch (...) {
      host::log::Exception(std::current_exception());
    }
  }
  handle_ = {};
  asset_.reset();
}

// A load that cannot start gives a Failed entry instead of an exception. The remaining items are
// still prefetched, and the stage is refused later, when the poll finds this entry ended without
// success.
template <class Item>
PrefetchedAsset<Item> StartPrefetch(const Item& item, HotCodeLoadReport& report) {
  TextHandle handle;
  try {
    handle = host::assets::Assets::LoadAssetAsync<host::assets::TextAsset>(item.Address);
  } catch (...) {
    AppendException(std::optional<Item>(item), std::current_exception(), report);
    return PrefetchedAsset<Item>::Failed(item);
  }
  if (!handle.IsValid()) {
    report.Append(fmt::format("{} handle invalid: {}", ImageWords<Item>::Subject,
                              ImageWords<Item>::Identity(item)));
    return PrefetchedAsset<Item>::Failed(item);
  }
  return PrefetchedAsset<Item>::Pending(item, std::move(handle));
}

// The arguments are taken by value because the coroutine lives on across frames: its own copies
// keep the stage, items and report alive after the caller's call has returned.
template <class Item>
host::tasks::Task<bool> LoadPerItem(std::shared_ptr<ImageStage<Item>> stage,
                                    std::vector<std::optional<Item>> items,
                                    std::shared_ptr<HotCodeLoadReport> report_ptr,
                                    HotCodeProgress progress) {
  using Words = ImageWords<Item>;
  HotCodeLoadReport& report = RequireReport(report_ptr);
  // Nothing to load is a success and reports full progress.
  if (items.empty()) {
    report.Append(fmt::format("{}: none", Words::Subject));
    Report(progress, 1.0f);
    co_return true;
  }
  const int total = static_cast<int>(items.size());
  // Destroyed on every way out of the call, which releases every handle still held.
  std::vector<PrefetchedAsset<Item>> entries;
  entries.reserve(items.size());
  int prefetched = 0;
  int committed = 0;
  Report(progress, 0.0f);
  for (const std::optional<Item>& item : items) {
    PrefetchedAsset<Item>& entry = entries.emplace_back(stage->Prefetch(item, report));
    // A failed start comes back already ended and is counted here, since the poll counts only
    // entries that end later. An entry that needs no commit counts as committed from the outset;
    // otherwise the commit loop, which skips it, could not reach the total.
    if (entry.IsCompleted()) ++prefetched;
    if (!entry.NeedsCommit()) ++committed;
  }
  Report(progress, ComputeProgress(prefetched, committed, total));

  // Every load is waited for, also after one has failed, so all of them end before any is
  // acted on.
  auto prefetch_watch = host::engine::Stopwatch::StartNew();
  PrefetchResult prefetch;
  int last_reported = prefetched;
  // Polls before it waits, so loads that have already ended cost no extra frame. Progress is
  // reported only when the count has changed, not on each frame.
  for (;;) {
    const bool pending = PollPrefetch(entries, prefetched, prefetch.Success, report);
    if (prefetched != last_reported) {
      last_reported = prefetched;
      Report(progress, ComputeProgress(prefetched, committed, total));
    }
    if (!pending) break;
    co_await host::tasks::NextFrame();
  }
  prefetch.CompletedCount = prefetched;
  prefetch_watch.Stop();
  host::log::Info(
      fmt::format("[HotCode.Perf] stage={} status=PREFETCH_END success={}, loaded={}/{}, costMs={}",
                  Words::Stage, host::text::BoolText(prefetch.Success), prefetch.CompletedCount,
                  total, prefetch_watch.ElapsedMilliseconds()));
  // No commit has run yet at this point, so one failed load means that none of the items is
  // committed.
  if (!prefetch.Success) co_return false;

  FrameBudget budget;
  auto commit_watch = host::engine::Stopwatch::StartNew();
  for (PrefetchedAsset<Item>& entry : entries) {
    if (!entry.NeedsCommit()) continue;
    // An entry that needs a commit and arrived always has its item.
    const Item& item = *entry.GetItem();
    // Asked right before the commit, so an image that an earlier commit of this loop brought in
    // can be noticed as well. The item counts as committed and its asset goes back unused.
    if (stage->AlreadyLoaded(item, report)) {
      ++committed;
      Report(progress, ComputeProgress(prefetched, committed, total));
      entry.Release();
      continue;
    }
    const std::shared_ptr<host::assets::TextAsset> asset = entry.Asset();
    if (!asset || asset->bytes().empty()) {
      report.Append(fmt::format("{} empty: {}", Words::Subject, Words::Identity(item)));
      co_return false;
    }
    std::int64_t ticks = 0;
    bool accepted = false;
    std::exception_ptr error;
    try {
      // An exception from Commit is turned into a report line and false, so the caller sees a
      // refusal and not an error. Commit has the report itself; a plain refusal therefore gets no
      // line from this loop.
      accepted = stage->Commit(item, asset->bytes(), report, ticks);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      AppendException(entry.GetItem(), error, report);
      co_return false;
    }
    LogSlow(item, ticks);
    if (!accepted) co_return false;
    ++committed;
    Report(progress, ComputeProgress(prefetched, committed, total));
    // Released before any wait, so a committed asset's memory goes back at once.
    entry.Release();
    if (budget.Spend(ticks, committed, total)) {
      co_await host::tasks::NextFrame();
      budget.Waited();
    }
  }
  // The watch keeps running during the waits, so this cost is elapsed time over several frames,
  // not the sum of the commits' ticks.
  commit_watch.Stop();
  host::log::Info(
      fmt::format("[HotCode.Perf] stage={} status=COMMIT_END success=True, committed={}/{}, "
                  "costMs={}",
                  Words::Stage, committed, total, commit_watch.ElapsedMilliseconds()));
  Report(progress, 1.0f);
  co_return true;
}

template <class Item>
host::tasks::Task<bool> LoadFromBlob(std::shared_ptr<ImageStage<Item>> stage,
                                     std::shared_ptr<const host::assets::TextAsset> blob,
                                     std::vector<std::optional<Item>> items,
                                     std::shared_ptr<HotCodeLoadReport> report_ptr,
                                     HotCodeProgress progress) {
  using Words = ImageWords<Item>;
  HotCodeLoadReport& report = RequireReport(report_ptr);
  // Tested before the blob, so an empty list succeeds even when there is no blob.
  if (items.empty()) {
    report.Append(fmt::format("{}: none", Words::Subject));
    Report(progress, 1.0f);
    co_return true;
  }
  if (!blob || blob->bytes().empty()) {
    report.Append(fmt::format("{} blob empty", Words::Subject));
    co_return false;
  }
  // A view, not a copy. The coroutine's own `blob` pointer keeps the bytes in place across the
  // waits below.
  const std::span<const std::uint8_t> bytes = blob->bytes();
  const int total = static_cast<int>(items.size());
  FrameBudget budget;
  int committed = 0;
  auto commit_watch = host::engine::Stopwatch::StartNew();
  Report(progress, 0.0f);
  for (const std::optional<Item>& item : items) {
    // The stage sees the optional itself and may refuse an absent item here. If it lets one
    // through, TrySliceBlob refuses it, so `*item` at the commit has a value.
    if (!stage->AcceptsBlobItem(item, report)) co_return false;
    // Comes before slicing, so an image that is already loaded passes without its blob range being
    // looked at.
    if (item && stage->AlreadyLoaded(*item, report)) {
      ++committed;
      Report(progress, static_cast<float>(committed) / static_cast<float>(total));
      continue;
    }
    std::span<const std::uint8_t> slice;
    if (!TrySliceBlob(bytes, item, report, slice)) co_return false;
    std::int64_t ticks = 0;
    bool accepted = false;
    std::exception_ptr error;
    try {
      accepted = stage->Commit(*item, slice, report, ticks);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      AppendException(item, error, report);
      co_return false;
    }
    LogSlow(*item, ticks);
    if (!accepted) co_return false;
    ++committed;
    // There is no prefetch share here, so progress is the plain fraction: 2 of 8 gives 0.25.
    Report(progress, static_cast<float>(committed) / static_cast<float>(total));
    if (budget.Spend(ticks, committed, total)) {
      co_await host::tasks::NextFrame();
      budget.Waited();
    }
  }
  commit_watch.Stop();
  host::log::Info(
      fmt::format("[HotCode.Perf] stage={} status=BLOB_COMMIT_END success=True, committed={}/{}, "
                  "costMs={}",
                  Words::Stage, committed, total, commit_watch.ElapsedMilliseconds()));
  Report(progress, 1.0f);
  co_return true;
}

// The template bodies exist only in this source file, so other files can link just the
// instantiations listed here. A further item type needs its own line below, next to its
// ImageWords.
#define CORVANE_HOTCODE_IMAGE_STAGE(Item)                                                \
  template class PrefetchedAsset<Item>;                                                  \
  template PrefetchedAsset<Item> StartPrefetch<Item>(const Item&, HotCodeLoadReport&);   \
  template host::tasks::Task<bool> LoadPerItem<Item>(                                    \
      std::shared_ptr<ImageStage<Item>>, std::vector<std::optional<Item>>,               \
      std::shared_ptr<HotCodeLoadReport>, HotCodeProgress);                              \
  template host::tasks::Task<bool> LoadFromBlob<Item>(                                   \
      std::shared_ptr<ImageStage<Item>>, std::shared_ptr<const host::assets::TextAsset>, \
      std::vector<std::optional<Item>>, std::shared_ptr<HotCodeLoadReport>, HotCodeProgress);
CORVANE_HOTCODE_IMAGE_STAGE(HotCodeAotMetadataItem)
CORVANE_HOTCODE_IMAGE_STAGE(HotCodeAssemblyItem)
#undef CORVANE_HOTCODE_IMAGE_STAGE

}  // namespace corvane::hotcode::detail
