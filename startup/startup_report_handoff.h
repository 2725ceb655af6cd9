// The one-slot hand-off through which the startup report reaches game code that the entry does
// not reach directly: the code-pack loader publishes the trace snapshot and the checkpoint store
// right before the game entry runs; game code takes them with TryGet or Consume.
// Threading: any thread; the slot is guarded by a lock.
#pragma once

#include <memory>

#include "startup/startup_report_records.h"

namespace corvane::startup {

class StartupReportHandoff {
 public:
  // Stores the trace, and the store only together with a trace (no trace clears both).
  static void Publish(std::shared_ptr<const StartupReportTrace> trace,
                      std::shared_ptr<IStartupReportCheckpointStore> checkpoint_store);
  // Yields both stored values; true when a trace is stored. Leaves the slot as it is.
  static bool TryGet(std::shared_ptr<const StartupReportTrace>& trace,
                     std::shared_ptr<IStartupReportCheckpointStore>& checkpoint_store);
  // Like TryGet; when it returns true the slot is emptied.
  static bool Consume(std::shared_ptr<const StartupReportTrace>& trace,
                      std::shared_ptr<IStartupReportCheckpointStore>& checkpoint_store);
};

}  // namespace corvane::startup
