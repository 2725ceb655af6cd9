// The version comparer: reads, caches and writes the four versions the library decides by (the
// app package's own, the target the host names, the resources installed in writable storage in
// the "ResVersion" file, the resources packaged with the app) and turns them into an AppState.
// One comparer per process, for the platform, in VersionCompareKit.
// Threading: main thread; the routines run on the library's loop object.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/tasks/routine.h"
#include "update/mobile_upgrade/version.h"

namespace corvane::update::mobile_upgrade {

class IVersionCompare {
 public:
  virtual ~IVersionCompare() = default;
  virtual Version ApplicationVersion() = 0;
  // Absent until LoadPackResVersion has run.
  virtual std::optional<Version> PackResVersion() const = 0;
  virtual Version GmVersion() = 0;
  virtual Version ResVersion() = 0;
  virtual void SetResVersion(Version version) = 0;
  // `version` absent: the target version.
  virtual void RefreshResVersion(VersionType versionType, std::optional<Version> version) = 0;
  virtual host::tasks::Routine CheckAppState(std::shared_ptr<AppStateResult> result) = 0;
  virtual host::tasks::Routine LoadPackResVersion() = 0;
};

class AbsVersionCompare : public IVersionCompare,
                          public std::enable_shared_from_this<AbsVersionCompare> {
 public:
  static constexpr std::int16_t MAX_PATCH_GAP = 5;

  // The engine's application version, parsed on first use (FormatException when it is not two
  // to four dotted numbers).
  Version ApplicationVersion() override;
  std::optional<Version> PackResVersion() const override { return pack_res_version_; }
  // The host's GmVersion(), parsed on first use and kept for the process.
  Version GmVersion() override;
  // ReadVersion("ResVersion") on first use, then the cached value.
  Version ResVersion() override;
  // Caches the value and writes it to "ResVersion".
  void SetResVersion(Version version) override;
  void RefreshResVersion(VersionType versionType, std::optional<Version> version) override;
  host::tasks::Routine CheckAppState(std::shared_ptr<AppStateResult> result) override;
  // GETs PackResVersionPath() once (the engine's web request reads packaged file addresses);
  // the text parsed on success, 0.0.0 on any other outcome.
  host::tasks::Routine LoadPackResVersion() override;

  // The address of the packaged "PackResVersion".
  virtual std::string PackResVersionPath();
  virtual bool CheckCompletePatch();
  virtual bool CheckUpdateApp();
  virtual bool CheckUnZipAssets();
  virtual bool CheckEmpty();

  // `rootPath` (the host's ReadOrWriteRootPath() when absent) joined with `versionKey`, read as
  // a version; 0.0.0 when the file is absent, and also, with an error line, when its text is no
  // version this library reads (the startup shell may store "1.3.0-hotfix").
  static Version ReadVersion(std::string_view versionKey,
                             std::optional<std::filesystem::path> rootPath = std::nullopt);
  // Writes the version's text (no line end, no byte-order mark) to the file atomically, creating
  // the folder when missing; errors reach the caller.
  static void WriteVersion(std::string_view versionKey, const Version& version,
                           std::optional<std::filesystem::path> rootPath = std::nullopt);

 protected:
  // The packaged streaming-data folder joined with PlatformName() and "PackResVersion" as a
  // file address, unless it already starts with `url_prefix`.
  std::string PackagedAddress(std::string_view url_prefix);

 private:
  static host::tasks::Routine RunCheckAppState(std::shared_ptr<AbsVersionCompare> self,
                                               std::shared_ptr<AppStateResult> result);
  static host::tasks::Routine RunLoadPackResVersion(std::shared_ptr<AbsVersionCompare> self);

  std::optional<Version> application_version_;
  std::optional<Version> pack_res_version_;
  std::optional<Version> res_version_;
  std::optional<Version> gm_version_;
};

class AndVersionCompare : public AbsVersionCompare {
 public:
  // Kept when it starts with "jar:file://"; otherwise a "file://" address.
  std::string PackResVersionPath() override;
};

class IosVersionCompare : public AbsVersionCompare {
 public:
  // Kept when it starts with "file://"; otherwise a "file://" address.
  std::string PackResVersionPath() override;
  // Also true when the app's Minor is lower than the target's.
  bool CheckUpdateApp() override;
};

class WinVersionCompare : public AbsVersionCompare {
 public:
  // Ends at once with STATE_NONE; no version is read.
  host::tasks::Routine CheckAppState(std::shared_ptr<AppStateResult> result) override;
};

class VersionCompareKit {
 public:
  static VersionCompareKit& Instance();
  // The platform's comparer, made on first use: Android, iOS, or the desktop one elsewhere.
  std::shared_ptr<IVersionCompare> VersionCompare();
  static void ResetForTest();

 private:
  VersionCompareKit() = default;
  std::shared_ptr<IVersionCompare> compare_;
};

}  // namespace corvane::update::mobile_upgrade
