#include "startup/startup_report_records.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "host/errors.h"

namespace corvane::startup {
namespace {

using nlohmann::json;

[[noreturn]] void ThrowWrongType(std::string_view key) {
  throw host::InvalidDataException(fmt::format("Invalid JSON value for '{}'.", key));
}

// The value at `key`, or null when it is missing or null.
const json* Find(const json& j, std::string_view key) {
  if (!j.is_object()) ThrowWrongType("(root)");
  const auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

void Read(const json& j, std::string_view key, std::string& out) {
  const json* v = Find(j, key);
  if (!v) return;
  if (!v->is_string()) ThrowWrongType(key);
  out = v->get_ref<const std::string&>();
}

void Read(const json& j, std::string_view key, bool& out) {
  const json* v = Find(j, key);
  if (!v) return;
  if (!v->is_boolean()) ThrowWrongType(key);
  out = v->get<bool>();
}

// Whole numbers only, within the field's range: a float or an overflow is a wrong value, never
// a silent conversion.
template <typename T>
void Read(const json& j, std::string_view key, T& out) {
  const json* v = Find(j, key);
  if (!v) return;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) ThrowWrongType(key);
    out = static_cast<T>(u);
  } else if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
      ThrowWrongType(key);
    }
    out = static_cast<T>(i);
  } else {
    ThrowWrongType(key);
  }
}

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
    j["CurrentCheckpoint"] = nullptr;
  }
  j["PendingIncompleteCheckpoints"] = s.PendingIncompleteCheckpoints;
  j["EvictedIncompleteCheckpointCount"] = s.EvictedIncompleteCheckpointCount;
}

void from_json(const json& j, StartupReportCheckpointState& s) {
  Read(j, "SchemaVersion", s.SchemaVersion);
  if (const json* current = Find(j, "CurrentCheckpoint")) {
    if (!current->is_object()) ThrowWrongType("CurrentCheckpoint");
    s.CurrentCheckpoint = current->get<StartupReportCheckpoint>();
  }
  const auto pending = j.find("PendingIncompleteCheckpoints");
  if (pending != j.end()) {
    if (pending->is_null()) throw host::InvalidDataException("启动检查点 Pending 状态无效。");
    if (!pending->is_array()) ThrowWrongType("PendingIncompleteCheckpoints");
    s.PendingIncompleteCheckpoints.clear();
    s.PendingIncompleteCheckpoints.reserve(pending->size());
    for (const json& entry : *pending) {
      if (entry.is_null()) throw host::InvalidDataException("启动检查点 Pending 条目无效。");
      if (!entry.is_object()) ThrowWrongType("PendingIncompleteCheckpoints");
      s.PendingIncompleteCheckpoints.push_back(entry.get<StartupReportCheckpoint>());
    }
  }
  Read(j, "EvictedIncompleteCheckpointCount", s.EvictedIncompleteCheckpointCount);
}

}  // namespace corvane::startup
