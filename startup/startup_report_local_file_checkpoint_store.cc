/*
 * Reads and writes the checkpoint state as JSON in three sibling files: the file itself, a backup
 * and a temporary file. Reading one file turns any failure into a reason text, which lets a load
 * try the next file and lets a save ask whether a copy is still good. A save validates and
 * serializes first, then settles a leftover temporary file, writes a new one and commits it by
 * replacement. That order matters, because writing the temporary file destroys whatever it held
 * before.
 */
#include "startup/startup_report_local_file_checkpoint_store.h"

#include <nlohmann/json.hpp>
#include <set>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/json/json.h"
#include "host/log/log.h"
#include "host/text.h"

namespace corvane::startup {
namespace {

namespace fs = host::fs;
using State = StartupReportCheckpointState;

// A start time of zero or below counts as not started, so a default checkpoint has no session.
bool HasSession(const StartupReportCheckpoint& checkpoint) {
  return !host::text::IsBlank(checkpoint.SessionId) && checkpoint.StartedAtUnixMs > 0;
}

State ParseState(std::string_view text, StartupReportCheckpointStateNulls& nulls) {
  nlohmann::json j;
  try {
    j = host::json::Parse(text);
  } catch (const host::ArgumentException& e) {
    // Parser errors are rethrown as the type that the validity rules use, so callers of Parse
    // handle one type for bad content.
    throw host::InvalidDataException(e.Message());
  }
  State state;
  ReadCheckpointState(j, state, nulls);
  return state;
}

// The rules in their order; a null pending list or entry breaks the rule that needs it.
void ValidateState(const std::optional<State>& state,
                   const StartupReportCheckpointStateNulls& nulls) {
  if (!state ||
      state->SchemaVersion != StartupReportLocalFileCheckpointStore::CurrentSchemaVersion) {
    throw host::InvalidDataException("启动检查点 Schema 无效。");
  }
  if (!state->CurrentCheckpoint || !HasSession(*state->CurrentCheckpoint)) {
    throw host::InvalidDataException("启动检查点 Current 状态无效。");
  }
  if (nulls.PendingList || state->EvictedIncompleteCheckpointCount < 0) {
    throw host::InvalidDataException("启动检查点 Pending 状态无效。");
  }
  if (nulls.PendingEntry) throw host::InvalidDataException("启动检查点 Pending 条目无效。");
  // Seeded with the current session, so one insert test catches both a pending entry that repeats
  // the current id and two equal pending ids. The views point into the state, which outlives the
  // set. Comparison is by bytes: "c" and "C" are different sessions.
  std::set<std::string_view> sessions{state->CurrentCheckpoint->SessionId};
  for (const StartupReportCheckpoint& pending : state->PendingIncompleteCheckpoints) {
    if (!HasSession(pending) || !sessions.insert(pending.SessionId).second) {
      throw host::InvalidDataException("启动检查点 Pending 条目无效。");
    }
  }
}

// One file: its valid state, or none with the reason (empty when the file does not exist).
std::optional<State> ReadStateFile(const fs::Path& path, std::string& error) {
  error.clear();
  if (!fs::FileExists(path)) return std::nullopt;
  try {
    const std::string text = fs::ReadAllText(path);
    if (host::text::IsBlank(text)) throw host::InvalidDataException("文件为空。");
    StartupReportCheckpointStateNulls nulls;
    std::optional<State> state = ParseState(text, nulls);
    ValidateState(state, nulls);
    return state;
  } catch (...) {
    // File errors end up here along with bad content, so an unreadable file counts as having no
    // valid state and the caller moves on.
    error = host::ErrorMessage(std::current_exception());
    return std::nullopt;
  }
}

bool ReadsValid(const fs::Path& path) {
  std::string error;
  return ReadStateFile(path, error).has_value();
}

}  // namespace

StartupReportLocalFileCheckpointStore::StartupReportLocalFileCheckpointStore()
    : file_path_(fs::PersistentDataPath() / FileName),
      temporary_file_path_(file_path_.string() + std::string(TemporarySuffix)),
      backup_file_path_(file_path_.string() + std::string(BackupSuffix)) {}

void StartupReportLocalFileCheckpointStore::Validate(const std::optional<State>& state) {
  // An in-memory state cannot carry the JSON nulls, so the null rules are passed as not broken.
  ValidateState(state, {});
}

std::string StartupReportLocalFileCheckpointStore::Serialize(const State& state) {
  // Text the game handed in may hold broken UTF-8; it is written replaced, not refused.
  return nlohmann::ordered_json(state).dump(-1, ' ', false,
                                            nlohmann::ordered_json::error_handler_t::replace);
}

State StartupReportLocalFileCheckpointStore::Parse(std::string_view text) {
  StartupReportCheckpointStateNulls nulls;
  State state = ParseState(text, nulls);
  // A null list or entry has no place in the returned state, so it is refused here; the other
  // validity rules are left to Validate.
  if (nulls.PendingList) throw host::InvalidDataException("启动检查点 Pending 状态无效。");
  if (nulls.PendingEntry) throw host::InvalidDataException("启动检查点 Pending 条目无效。");
  return state;
}

host::tasks::Task<std::optional<State>> StartupReportLocalFileCheckpointStore::LoadAsync() {
  std::string primary_error;
  std::string backup_error;
  std::string temporary_error;
  std::optional<State> state = ReadStateFile(file_path_, primary_error);
  if (!state) {
    state = ReadStateFile(backup_file_path_, backup_error);
    if (state) {
      host::log::Warning("[StartupReport] 正式检查点不可用，已从备份恢复。primary=" +
                         primary_error);
    }
  }
  if (!state) {
    state = ReadStateFile(temporary_file_path_, temporary_error);
    if (state) {
      host::log::Warning("[StartupReport] 正式检查点和备份不可用，已从完整临时文件恢复。primary=" +
                         primary_error + ", backup=" + backup_error);
    }
  }
  // A missing file leaves its reason empty, so a first start with none of the three files stays
  // silent.
  if (!state && (!primary_error.empty() || !backup_error.empty() || !temporary_error.empty())) {
    host::log::Warning(
        "[StartupReport] 读取启动检查点失败，继续本次启动。primary=" + primary_error +
        ", backup=" + backup_error + ", temporary=" + temporary_error);
  }
  return host::tasks::FromResult(std::move(state));
}

host::tasks::Task<void> StartupReportLocalFileCheckpointStore::SaveAsync(
    std::optional<State> state) {
  Save(state);
  return host::tasks::CompletedTask();
}

void StartupReportLocalFileCheckpointStore::Save(const std::optional<State>& state) {
  // Runs before the file system is touched, so a refused state leaves the files as they were. It
  // also rules out an empty optional, which makes the dereference below valid.
  Validate(state);
  const std::string text = Serialize(*state);
  if (host::text::IsBlank(text)) {
    throw host::InvalidDataException("启动检查点序列化结果为空。");
  }
  const fs::Path folder = file_path_.parent_path();
  if (!folder.empty() && !fs::DirectoryExists(folder)) fs::CreateDirectories(folder);
  // Must come before the new write, which deletes the temporary file even if that is the last
  // valid copy.
  RecoverInterruptedSave();
  WriteTemporaryFile(text);
  CommitTemporaryFile();
}

void StartupReportLocalFileCheckpointStore::RecoverInterruptedSave() {
  if (!fs::FileExists(temporary_file_path_)) return;
  // Only the last valid copy is worth keeping; anything else is a half-written leftover.
  if (ReadsValid(temporary_file_path_) && !ReadsValid(file_path_) &&
      !ReadsValid(backup_file_path_)) {
    // With an unusable file and no valid backup, the leftover becomes the file, and the save in
    // progress then turns it into the backup.
    CommitTemporaryFile();
  } else {
    fs::DeleteFile(temporary_file_path_);
  }
}

void StartupReportLocalFileCheckpointStore::WriteTemporaryFile(std::string_view text) {
  if (text.empty()) throw host::InvalidDataException("启动检查点原子写入数据为空。");
  try {
    // CreateExclusive needs the name to be free.
    fs::DeleteFile(temporary_file_path_);
    fs::File file = fs::File::CreateExclusive(temporary_file_path_);
    file.Write(text);
    // The content has to be on the device before the rename; otherwise a power loss could leave
    // the final name pointing at incomplete data.
    file.FlushToDevice();
    file.Close();
  } catch (...) {
    try {
      if (fs::FileExists(temporary_file_path_)) fs::DeleteFile(temporary_file_path_);
    } catch (...) {
      // The next save discards the leftover; the write error is the one to report.
    }
    throw;
  }
}

void StartupReportLocalFileCheckpointStore::CommitTemporaryFile() {
  if (!fs::FileExists(temporary_file_path_)) {
    throw host::FileNotFoundException("启动检查点临时文件不存在。");
  }
  bool replaced = false;
  if (fs::FileExists(file_path_)) {
    if (ReadsValid(file_path_)) {
      // Frees the backup name for either branch below. The current file is still valid at this
      // point, so an interruption here costs only the older state.
      if (fs::FileExists(backup_file_path_)) fs::DeleteFile(backup_file_path_);
      try {
        fs::Replace(temporary_file_path_, file_path_, &backup_file_path_);
        replaced = true;
      } catch (const host::PlatformNotSupportedException&) {
        // The old file takes the backup name, and replaced stays false so that the move below
        // fills the gap. If the process stops between the two moves, a load finds the old state in
        // the backup.
        fs::Move(file_path_, backup_file_path_);
      }
    } else {
      // An invalid file never becomes the backup.
      fs::DeleteFile(file_path_);
    }
  }
  if (!replaced) fs::Move(temporary_file_path_, file_path_);
  // Makes the renames themselves durable. The new state is already in place, so an error raised
  // here reports a failed save although a load may return the new state.
  fs::FlushDirectory(file_path_.parent_path());
}

}  // namespace corvane::startup
