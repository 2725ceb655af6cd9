// The startup report handed to the game: the steps of this process's report trace, the
// checkpoint that summarises a session, the checkpoint state kept across app starts, and the
// store through which that state is read and written. The records are plain values (a copy is a
// deep copy); their field names are the keys of the checkpoint file.
// Threading: the records are plain values; stores are used on the main thread.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/tasks/task.h"

namespace corvane::startup {

struct StartupReportStep {
  // Upper-case step code, such as "SHELL_AWAKE".
  std::string StepId;
  // Milliseconds since 1970-01-01 UTC.
  std::int64_t OccurredAtUnixMs = 0;
  std::string Message;
  // Component that recorded the step ("StartupShell" or "HotCode").
  std::string Source;

  bool operator==(const StartupReportStep&) const = default;
};

struct StartupReportTrace {
  // 32 lower-case hexadecimal digits once set.
  std::string SessionId;
  std::int64_t StartedAtUnixMs = 0;
  // Oldest first.
  std::vector<StartupReportStep> Steps;

  bool operator==(const StartupReportTrace&) const = default;
};

struct StartupReportCheckpoint {
  std::string SessionId;
  // Step code of the last step recorded in the session.
  std::string LastStepId;
  // The session start until a step is recorded.
  std::int64_t LastStepAtUnixMs = 0;
  std::int64_t StartedAtUnixMs = 0;
  std::string AppVersion;
  // The code pack's version once its manifest has been read.
  std::string HotUpdateVersion;
  // Source of the last step.
  std::string Source;
  // Set only by the game, when it considers the start complete.
  bool Completed = false;

  bool operator==(const StartupReportCheckpoint&) const = default;
};

struct StartupReportCheckpointState {
  std::int32_t SchemaVersion = 1;
  std::optional<StartupReportCheckpoint> CurrentCheckpoint;
  // Earlier sessions that never completed, oldest first (the shell keeps at most 8).
  std::vector<StartupReportCheckpoint> PendingIncompleteCheckpoints;
  // Incomplete sessions dropped from the pending list, in total over all starts.
  std::int32_t EvictedIncompleteCheckpointCount = 0;

  bool operator==(const StartupReportCheckpointState&) const = default;
};

// Keys in field order. Reading: a missing or null key keeps the field's default, except that a
// null pending list or pending entry raises InvalidDataException with the message of the
// validity rule it breaks; a value of the wrong type or out of range raises InvalidDataException.
void to_json(nlohmann::ordered_json& j, const StartupReportCheckpoint& checkpoint);
void from_json(const nlohmann::json& j, StartupReportCheckpoint& checkpoint);
void to_json(nlohmann::ordered_json& j, const StartupReportCheckpointState& state);
void from_json(const nlohmann::json& j, StartupReportCheckpointState& state);

// What a read of a checkpoint state found null where the validity rules need a value.
struct StartupReportCheckpointStateNulls {
  bool PendingList = false;
  bool PendingEntry = false;
};
// As from_json, but a null pending list (read as empty) or pending entry (left out) is noted in
// `nulls` instead of raised, so the validity rules can be applied in their order.
void ReadCheckpointState(const nlohmann::json& j, StartupReportCheckpointState& state,
                         StartupReportCheckpointStateNulls& nulls);

// Where the checkpoint state is kept. Implemented by the shell (the local file store and the
// coordinated store the game receives); a plain interface, so code loaded at run time may call
// or implement it.
class IStartupReportCheckpointStore {
 public:
  virtual ~IStartupReportCheckpointStore();

  // Completes with the stored state, or with none when nothing is stored.
  virtual host::tasks::Task<std::optional<StartupReportCheckpointState>> LoadAsync() = 0;
  // Stores the state (none where the caller has no state); completes when done.
  virtual host::tasks::Task<void> SaveAsync(std::optional<StartupReportCheckpointState> state) = 0;
};

}  // namespace corvane::startup
