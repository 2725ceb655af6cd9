// Keeps the startup report's checkpoint state across app starts in
// "startup-report-checkpoint.json" in the persistent data folder, as one line of compact JSON
// (UTF-8, no byte-order mark). A save goes through a temporary file that is created
// exclusively, flushed to the device and then replaces the file, whose previous valid content
// becomes the backup; a load falls back from the file to the backup and then to a complete
// temporary file, so an interrupted save never loses the last valid state.
// Threading: main thread (the report trace writes from its persistence loop only).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "startup/startup_report_records.h"

namespace corvane::startup {

class StartupReportLocalFileCheckpointStore final : public IStartupReportCheckpointStore {
 public:
  static constexpr std::int32_t CurrentSchemaVersion = 1;
  static constexpr std::string_view FileName = "startup-report-checkpoint.json";
  static constexpr std::string_view TemporarySuffix = ".tmp";
  static constexpr std::string_view BackupSuffix = ".bak";

  // The paths are fixed here, under the persistent data folder as it is now.
  StartupReportLocalFileCheckpointStore();

  // Completes at once with the stored state or with none; logs one warning per fallback taken.
  // Changes no file.
  host::tasks::Task<std::optional<StartupReportCheckpointState>> LoadAsync() override;
  // Writes the state and completes at once. Raises its errors synchronously: InvalidDataException
  // for an invalid state (nothing is written), or the file error.
  host::tasks::Task<void> SaveAsync(std::optional<StartupReportCheckpointState> state) override;

  // Raises InvalidDataException with the message of the first rule the state breaks.
  static void Validate(const std::optional<StartupReportCheckpointState>& state);
  // Compact one-line JSON, keys in field order.
  static std::string Serialize(const StartupReportCheckpointState& state);
  // Raises InvalidDataException for text that is no checkpoint state (not validated).
  static StartupReportCheckpointState Parse(std::string_view text);

  const std::filesystem::path& FilePath() const noexcept { return file_path_; }
  const std::filesystem::path& TemporaryFilePath() const noexcept { return temporary_file_path_; }
  const std::filesystem::path& BackupFilePath() const noexcept { return backup_file_path_; }

 private:
  void Save(const std::optional<StartupReportCheckpointState>& state);
  void RecoverInterruptedSave();
  void WriteTemporaryFile(std::string_view text);
  void CommitTemporaryFile();

  std::filesystem::path file_path_;
  std::filesystem::path temporary_file_path_;
  std::filesystem::path backup_file_path_;
};

}  // namespace corvane::startup
