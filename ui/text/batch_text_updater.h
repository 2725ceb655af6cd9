// OptimizedBatchTextUpdater: a persistent component that shows and disposes the updaters handed
// to it by deferred sets, at most MaxUpdatesPerFrame successful ones a frame, in queue order.
// The game's scenes place it; the first one created stays (kept across scene loads), later ones
// destroy their own object while it lives.
// Threading: main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "host/engine/component.h"

namespace corvane::ui::text {

class RichTextUpdater;

class OptimizedBatchTextUpdater final
    : public host::engine::ComponentOf<OptimizedBatchTextUpdater> {
 public:
  static constexpr std::int32_t kDefaultMaxUpdatesPerFrame = 10;

  OptimizedBatchTextUpdater() = default;
  // Copies the setting, not the queue.
  OptimizedBatchTextUpdater(const OptimizedBatchTextUpdater& other)
      : ComponentOf(other), max_updates_per_frame_(other.max_updates_per_frame_) {}

  // The registered batch updater while it lives, else null.
  static OptimizedBatchTextUpdater* Instance();
  // Where a deferred set queues: Instance(), or, when the registered one has been destroyed, a
  // new one made in its place (with its setting) so queued updaters are never swallowed. Null
  // when none was ever registered.
  static OptimizedBatchTextUpdater* ForDeferredSet();
  // Forgets the registered batch updater; for tests, after the engine is reset.
  static void ResetForTest();

  // Appends to the queue; null is ignored; the same updater may be queued more than once (only
  // its first entry applies).
  void QueueUpdate(RichTextUpdater* updater);
  // Applies every queued updater now, whatever the limit, logging each failure, then empties
  // the queue.
  void FlushAll();
  std::int32_t PendingCount() const noexcept {
    return static_cast<std::int32_t>(pending_updates_.size());
  }

  std::int32_t maxUpdatesPerFrame() const noexcept { return max_updates_per_frame_; }
  void SetMaxUpdatesPerFrame(std::int32_t value) noexcept { max_updates_per_frame_ = value; }

 protected:
  void Awake() override;
  void Update() override;
  // Gives the queued updaters back to the pool without showing them.
  void OnDestroy() override;

 private:
  struct Entry {
    RichTextUpdater* updater;
    std::uint64_t lease;  // the updater's lease when it was queued
  };
  // UpdateText then Dispose; ObjectDisposedException for a disposed updater or a stale entry.
  static void Apply(const Entry& entry);

  std::vector<Entry> pending_updates_;
  std::int32_t max_updates_per_frame_ = kDefaultMaxUpdatesPerFrame;
  std::int32_t current_frame_updates_ = 0;
};

}  // namespace corvane::ui::text
