/*
 * Queues text updaters and, each frame, shows and disposes them in order up to a limit. One
 * registration, kept outside the component, remembers the live instance and its setting, so a
 * deferred set can recreate a destroyed one. Each entry carries the lease its updater had when
 * queued, and a mismatch means the pool has since given that updater to someone else.
 */
#include "ui/text/batch_text_updater.h"

#include <exception>
#include <string>

#include "host/engine/component_registry.h"
#include "host/engine/game_object.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "ui/text/rich_text_updater.h"

namespace corvane::ui::text {

namespace {

[[maybe_unused]] const bool kRegistered =
    host::engine::ComponentRegistry::Register<OptimizedBatchTextUpdater>(
        "OptimizedBatchTextUpdater");

// The flag outlives the instance, which tells a destroyed batch updater from one that was never
// placed; only ResetForTest clears it.
struct Registration {
  host::engine::Ref<OptimizedBatchTextUpdater> instance;
  bool ever_registered = false;
  std::int32_t max_updates_per_frame = OptimizedBatchTextUpdater::kDefaultMaxUpdatesPerFrame;
};
Registration& TheRegistration() {
  static Registration& registration = *new Registration;
  return registration;
}

std::string MessageOf(const std::exception& error) {
  if (const auto* own = dynamic_cast<const host::Exception*>(&error)) return own->Message();
  return error.what();
}

}  // namespace

OptimizedBatchTextUpdater* OptimizedBatchTextUpdater::Instance() {
  return TheRegistration().instance.get();
}

OptimizedBatchTextUpdater* OptimizedBatchTextUpdater::ForDeferredSet() {
  Registration& registration = TheRegistration();
  if (OptimizedBatchTextUpdater* live = registration.instance.get()) return live;
  if (!registration.ever_registered) return nullptr;
  auto* replacement = host::engine::GameObject::Create("OptimizedBatchTextUpdater")
                          ->AddComponent<OptimizedBatchTextUpdater>();
  // The setting was saved by OnDestroy, since the destroyed component can no longer be asked.
  replacement->max_updates_per_frame_ = registration.max_updates_per_frame;
  return replacement;
}

void OptimizedBatchTextUpdater::ResetForTest() { TheRegistration() = Registration{}; }

void OptimizedBatchTextUpdater::Awake() {
  Registration& registration = TheRegistration();
  if (registration.instance && registration.instance.get() != this) {
    Destroy(gameObject());
    return;
  }
  registration.instance = this;
  registration.ever_registered = true;
  DontDestroyOnLoad(gameObject());
}

void OptimizedBatchTextUpdater::QueueUpdate(RichTextUpdater* updater) {
  if (updater == nullptr) return;
  pending_updates_.push_back(Entry{updater, updater->lease_});
}

// If UpdateText throws, Dispose is not reached.
void OptimizedBatchTextUpdater::Apply(const Entry& entry) {
  RichTextUpdater& updater = *entry.updater;
  // A stale entry reads as disposed: the updater now serves whoever took it from the pool.
  if (updater.lease_ != entry.lease || updater.is_disposed_) {
    throw host::ObjectDisposedException(
        "Cannot access a disposed object.\nObject name: 'RichTextUpdater'.");
  }
  updater.UpdateText();
  updater.Dispose();
}

// A failed or stale entry leaves the queue without using up the limit. With a limit of 2 and a
// queue of A, stale, B, C, the loop applies A and B, stops at index 3 and leaves C. A limit of 0
// or less applies nothing.
void OptimizedBatchTextUpdater::Update() {
  current_frame_updates_ = 0;
  std::size_t index = 0;
  for (; index < pending_updates_.size() && current_frame_updates_ < max_updates_per_frame_;
       ++index) {
    try {
      Apply(pending_updates_[index]);
      ++current_frame_updates_;
    } catch (const host::ObjectDisposedException&) {
    } catch (const std::exception& error) {
      host::log::Error("Error executing text update: " + MessageOf(error));
    }
  }
  pending_updates_.erase(pending_updates_.begin(),
                         pending_updates_.begin() + static_cast<std::ptrdiff_t>(index));
}

void OptimizedBatchTextUpdater::FlushAll() {
  // Indexing and rereading the size keep the loop valid when an update queues another, which is
  // then flushed too.
  for (std::size_t index = 0; index < pending_updates_.size(); ++index) {
    try {
      Apply(pending_updates_[index]);
    } catch (const std::exception& error) {
      host::log::Error("Error flushing text update: " + MessageOf(error));
    }
  }
  pending_updates_.clear();
}

void OptimizedBatchTextUpdater::OnDestroy() {
  Registration& registration = TheRegistration();
  // A duplicate destroyed by Awake is not the registered instance, so its setting must not
  // overwrite the saved one.
  if (registration.instance.get() == this)
    registration.max_updates_per_frame = max_updates_per_frame_;
  // Disposing a stale entry would take the updater away from its new holder.
  for (const Entry& entry : pending_updates_)
    if (entry.updater->lease_ == entry.lease) entry.updater->Dispose();
  pending_updates_.clear();
}

}  // namespace corvane::ui::text
