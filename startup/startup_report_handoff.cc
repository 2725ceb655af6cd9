/*
 * Keeps one trace and one checkpoint store in a process-wide slot behind a mutex. Publishing swaps
 * both in under one lock, and the two readers share a helper that copies both out and, when
 * consuming, empties the slot before the lock is released, so a reader cannot see half of a newer
 * pair.
 */
#include "startup/startup_report_handoff.h"

#include <mutex>

namespace corvane::startup {
namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<const StartupReportTrace> trace;
  std::shared_ptr<IStartupReportCheckpointStore> checkpoint_store;
};

// Built on the first call, so it does not depend on the order of static initialization.
Slot& GetSlot() {
  static Slot slot;
  return slot;
}

bool Take(std::shared_ptr<const StartupReportTrace>& trace,
          std::shared_ptr<IStartupReportCheckpointStore>& checkpoint_store, bool consume) {
  Slot& slot = GetSlot();
  std::lock_guard lock(slot.mutex);
  trace = slot.trace;
  checkpoint_store = slot.checkpoint_store;
  // The outputs are overwritten before this test, so a failed take leaves nulls in them and not
  // the caller's earlier pointers.
  if (!trace) return false;
  if (consume) {
    slot.trace = nullptr;
    slot.checkpoint_store = nullptr;
  }
  return true;
}

}  // namespace

void StartupReportHandoff::Publish(
    std::shared_ptr<const StartupReportTrace> trace,
    std::shared_ptr<IStartupReportCheckpointStore> checkpoint_store) {
  if (!trace) checkpoint_store = nullptr;
  Slot& slot = GetSlot();
  std::lock_guard lock(slot.mutex);
  // The old values are released after the lock, in case their destructors reach back here.
  slot.trace.swap(trace);
  slot.checkpoint_store.swap(checkpoint_store);
}

bool StartupReportHandoff::TryGet(
    std::shared_ptr<const StartupReportTrace>& trace,
    std::shared_ptr<IStartupReportCheckpointStore>& checkpoint_store) {
  return Take(trace, checkpoint_store, false);
}

bool StartupReportHandoff::Consume(
    std::shared_ptr<const StartupReportTrace>& trace,
    std::shared_ptr<IStartupReportCheckpointStore>& checkpoint_store) {
  return Take(trace, checkpoint_store, true);
}

}  // namespace corvane::startup
