/*
 * Converts single checkpoints and the whole checkpoint state to and from JSON, with the same key
 * names in both directions. Writing fills an ordered object, so the order of the assignments is
 * the order of the keys in the output. A whole state is read by ReadCheckpointState, which only
 * notes nulls in the pending list; from_json for the state runs it and turns those notes into
 * exceptions.
 */
#include "startup/startup_report_records.h"

#include <nlohmann/json.hpp>

#include "host/errors.h"
#include "host/json/json.h"

namespace corvane::startup {
namespace {

using host::json::Read;
using nlohmann::json;

}  // namespace

IStartupReportCheckpointStore::~IStartupReportCheckpointStore() = default;

void to_json(nlohmann::ordered_json& j, const StartupReportCheckpoint& c) {
  j = nlohmann::ordered_json::object();
  j["SessionId"] = c.SessionId;
  j["LastStepId"] = c.LastStepId;
  j["LastStepAtUnixMs"] = c.LastStepAtUnixMs;
  j["StartedAtUnixMs"] = c.StartedAtUnixMs;
  j["AppVersion"] = c.AppVersion;
  j["HotUpdateVersion"] = c.HotUpdateVersion;
  j["Source"] = c.Source;
  j["Completed"] = c.Completed;
}

void from_json(const json& j, StartupReportCheckpoint& c) {
  Read(j, "SessionId", c.SessionId);
  Read(j, "LastStepId", c.LastStepId);
  Read(j, "LastStepAtUnixMs", c.LastStepAtUnixMs);
  Read(j, "StartedAtUnixMs", c.StartedAtUnixMs);
  Read(j, "AppVersion", c.AppVersion);
  Read(j, "HotUpdateVersion", c.HotUpdateVersion);
  Read(j, "Source", c.Source);
  Read(j, "Completed", c.Completed);
}

void to_json(nlohmann::ordered_json& j, const StartupReportCheckpointState& s) {
  j = nlohmann::ordered_json::object();
  j["SchemaVersion"] = s.SchemaVersion;
  if (s.CurrentCheckpoint) {
    j["CurrentCheckpoint"] = *s.CurrentCheckpoint;
  } else {
    // An absent checkpoint is written as an explicit null, which the reader takes as no
    // checkpoint.
    j["CurrentCheckpoint"] = nullptr;
  }
  j["PendingIncompleteCheckpoints"] = s.PendingIncompleteCheckpoints;
  j["EvictedIncompleteCheckpointCount"] = s.EvictedIncompleteCheckpointCount;
}

void ReadCheckpointState(const json& j, StartupReportCheckpointState& s,
                         StartupReportCheckpointStateNulls& nulls) {
  Read(j, "SchemaVersion", s.SchemaVersion);
  if (const json* current = host::json::FindMember(j, "CurrentCheckpoint")) {
    if (!current->is_object()) host::json::ThrowInvalidValue("CurrentCheckpoint");
    s.CurrentCheckpoint = current->get<StartupReportCheckpoint>();
  }
  // Looked up with find so that a missing key and a null stay distinct: missing leaves the list as
  // it was, null empties it and sets the flag.
  const auto pending = j.find("PendingIncompleteCheckpoints");
  if (pending != j.end()) {
    s.PendingIncompleteCheckpoints.clear();
    if (pending->is_null()) {
      nulls.PendingList = true;
    } else {
      if (!pending->is_array()) host::json::ThrowInvalidValue("PendingIncompleteCheckpoints");
      s.PendingIncompleteCheckpoints.reserve(pending->size());
      for (const json& entry : *pending) {
        // A null entry is skipped and the others kept: [A, null, B] gives A and B with
        // PendingEntry set.
        if (entry.is_null()) {
          nulls.PendingEntry = true;
          continue;
        }
        if (!entry.is_object()) host::json::ThrowInvalidValue("PendingIncompleteCheckpoints");
        s.PendingIncompleteCheckpoints.push_back(entry.get<StartupReportCheckpoint>());
      }
    }
  }
  Read(j, "EvictedIncompleteCheckpointCount", s.EvictedIncompleteCheckpointCount);
}

void from_json(const json& j, StartupReportCheckpointState& s) {
  StartupReportCheckpointStateNulls nulls;
  ReadCheckpointState(j, s, nulls);
  // Checked after the whole state has been read, so a wrongly typed later field is reported first
  // and s is already filled when this throws.
  if (nulls.PendingList) throw host::InvalidDataException("启动检查点 Pending 状态无效。");
  if (nulls.PendingEntry) throw host::InvalidDataException("启动检查点 Pending 条目无效。");
}

}  // namespace corvane::startup
