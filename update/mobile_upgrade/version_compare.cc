/*
 * Decides which update step the app needs by comparing four versions, and keeps the installed one
 * on disk. CheckAppState runs as a routine: it compares app and target first, then waits for the
 * packaged version, then goes down a chain of checks whose order settles the outcome. The versions
 * are cached in the comparer, so a later change at their source is seen only by a new comparer,
 * while SetResVersion renews cache and file together. The platform subclasses change the app
 * check, the packaged address or, on desktop, the whole decision.
 */
#include "update/mobile_upgrade/version_compare.h"

#include <cstdint>

#include "host/engine/application.h"
#include "host/fs/fs.h"
#include "host/http/url.h"
#include "host/http/web_request.h"
#include "host/log/log.h"
#include "update/mobile_upgrade/mobile_upgrade_helper.h"

namespace corvane::update::mobile_upgrade {
namespace {

// A version file is a few bytes; anything larger is not one.
constexpr std::uint64_t kMaxVersionFileBytes = 1024;

// The helper is asked only when the caller gives no root, so an explicit folder works without
// ReadOrWriteRootPath.
std::filesystem::path Root(const std::optional<std::filesystem::path>& root) {
  if (root) return *root;
  return Require(MobileUpgradeHelper::Instance().ReadOrWriteRootPath, "ReadOrWriteRootPath")();
}

}  // namespace

Version AbsVersionCompare::ApplicationVersion() {
  if (!application_version_)
    application_version_ = Version::Parse(host::engine::Application::version());
  return *application_version_;
}

Version AbsVersionCompare::GmVersion() {
  // A failed parse throws before the assignment, so nothing is cached and the next call asks the
  // host again.
  if (!gm_version_)
    gm_version_ = Version::Parse(Require(MobileUpgradeHelper::Instance().GmVersion, "GmVersion")());
  return *gm_version_;
}

Version AbsVersionCompare::ResVersion() {
  if (!res_version_) res_version_ = ReadVersion("ResVersion");
  return *res_version_;
}

void AbsVersionCompare::SetResVersion(Version version) {
  res_version_ = version;
  WriteVersion("ResVersion", version);
}

Version AbsVersionCompare::ReadVersion(std::string_view versionKey,
                                       std::optional<std::filesystem::path> rootPath) {
  const std::filesystem::path path = Root(rootPath) / versionKey;
  if (!host::fs::FileExists(path)) return Version(0, 0, 0);
  std::optional<Version> version;
  // The size is checked before the read, so an oversized file is not loaded; it leaves `version`
  // empty and ends in the same error branch as unreadable text.
  if (host::fs::FileSize(path) <= kMaxVersionFileBytes)
    version = Version::TryParse(host::fs::ReadAllText(path));
  if (!version) {
    host::log::Error(std::string(kLogTag) + " ReadVersion: " + path.string() +
                     " holds no version of two to four numbers; counted as 0.0.0");
    return Version(0, 0, 0);
  }
  return *version;
}

void AbsVersionCompare::WriteVersion(std::string_view versionKey, const Version& version,
                                     std::optional<std::filesystem::path> rootPath) {
  const std::filesystem::path folder = Root(rootPath);
  host::fs::CreateDirectories(folder);
  const std::string text = version.ToString();
  host::log::Info("写入 " + std::string(versionKey) + " 版本号：" + text);
  host::fs::WriteAtomic(folder / versionKey, text);
}

// Takes the flagged parts from the given version and the others from the installed one: installed
// 1.4.7 with given 3.9.12 and Major | Build becomes 3.4.12.
void AbsVersionCompare::RefreshResVersion(VersionType versionType, std::optional<Version> version) {
  const Version given = version ? *version : GmVersion();
  if (versionType == VersionType::All) {
    SetResVersion(given);
    return;
  }
  const Version res = ResVersion();
  auto pick = [&](VersionType flag, std::int32_t from_given, std::int32_t from_res) {
    // An absent part is -1, which the Version constructor rejects, so FormatBit turns it into 0:
    // taking Build from target 2.5 writes 0.
    return VersionExtension::FormatBit(HasFlag(versionType, flag) ? from_given : from_res);
  };
  SetResVersion(Version(pick(VersionType::Major, given.Major(), res.Major()),
                        pick(VersionType::Minor, given.Minor(), res.Minor()),
                        pick(VersionType::Build, given.Build(), res.Build())));
}

// Only Major counts: app 1.9.0 against target 2.0.0 is true, app 3.0.0 against 2.3.8 is false.
bool AbsVersionCompare::CheckUpdateApp() {
  return ApplicationVersion().Major() < GmVersion().Major();
}

// A packaged version not loaded yet also counts as empty, so the answer means something only after
// LoadPackResVersion has ended.
bool AbsVersionCompare::CheckEmpty() {
  return VersionExtension::IsNullOrEmpty(ResVersion()) &&
         VersionExtension::IsNullOrEmpty(pack_res_version_);
}

bool AbsVersionCompare::CheckUnZipAssets() { return VersionExtension::IsNullOrEmpty(ResVersion()); }

// The limit itself is still a patch: target build 8 against installed 3 is a gap of 5 and false,
// against 2 it is 6 and true. An installed build that is ahead gives a negative gap.
bool AbsVersionCompare::CheckCompletePatch() {
  // In 64 bits: an absent Build is -1, and the difference of two 32-bit values may not fit.
  return std::int64_t{GmVersion().Build()} - ResVersion().Build() > MAX_PATCH_GAP;
}

host::tasks::Routine AbsVersionCompare::CheckAppState(std::shared_ptr<AppStateResult> result) {
  // The routine holds an owning pointer, so the comparer lives until it ends. This requires a
  // comparer owned by a shared_ptr; otherwise shared_from_this throws.
  return RunCheckAppState(shared_from_this(), std::move(result));
}

host::tasks::Routine AbsVersionCompare::LoadPackResVersion() {
  return RunLoadPackResVersion(shared_from_this());
}

// The first matching check wins; when none matches, appState keeps the value it came with.
host::tasks::Routine AbsVersionCompare::RunCheckAppState(std::shared_ptr<AbsVersionCompare> self,
                                                         std::shared_ptr<AppStateResult> result) {
  // Settled before the packaged version is requested, so PackResVersion() stays absent in this
  // case.
  if (self->CheckUpdateApp()) {
    result->appState = AppState::STATE_UPDATE_APP;
    co_return;
  }
  co_yield self->LoadPackResVersion();
  const Version res = self->ResVersion();
  const Version gm = self->GmVersion();
  // Must precede CheckUnZipAssets, which is also true when nothing is installed and would hide the
  // empty case.
  if (self->CheckEmpty()) {
    result->appState = AppState::EMPTY_APP;
  } else if (self->CheckUnZipAssets()) {
    result->appState = AppState::STATE_EXTRACT;
  } else if (res.Minor() != gm.Minor()) {
    // Minor is compared for any difference and ahead of Build: installed 1.2.8 against target
    // 1.3.8 ends here although the builds agree.
    result->appState = AppState::STATE_UPDATE_LIB;
  } else if (self->CheckCompletePatch()) {
    result->appState = AppState::STATE_UPDATE_COMPLETE_RES;
  } else if (res.Build() != gm.Build()) {
    result->appState = AppState::STATE_UPDATE_PATCH;
  }
}

host::tasks::Routine AbsVersionCompare::RunLoadPackResVersion(
    std::shared_ptr<AbsVersionCompare> self) {
  if (self->pack_res_version_) co_return;
  auto request = host::http::WebRequest::Get(self->PackResVersionPath());
  co_yield request->SendWebRequest();
  std::optional<std::string> text;
  if (request->Result() == host::http::WebRequestResult::Success) text = request->Text();
  // A failed request is stored as 0.0.0 rather than left absent, so it is not sent again and
  // CheckEmpty reads it as empty.
  self->pack_res_version_ = text ? Version::Parse(*text) : Version(0, 0, 0);
}

std::string AbsVersionCompare::PackResVersionPath() { return PackagedAddress("file://"); }

std::string AbsVersionCompare::PackagedAddress(std::string_view url_prefix) {
  const auto& platform = Require(MobileUpgradeHelper::Instance().PlatformName, "PlatformName");
  const std::filesystem::path path =
      host::engine::Application::streamingAssetsPath() / platform() / "PackResVersion";
  const std::string text = path.string();
  if (text.starts_with(url_prefix)) return text;
  // Escaped, so a folder name with "%" or "#" still names the file.
  return host::http::ToFileUrl(path);
}

std::string AndVersionCompare::PackResVersionPath() { return PackagedAddress("jar:file://"); }

std::string IosVersionCompare::PackResVersionPath() { return PackagedAddress("file://"); }

bool IosVersionCompare::CheckUpdateApp() {
  return AbsVersionCompare::CheckUpdateApp() || ApplicationVersion().Minor() < GmVersion().Minor();
}

host::tasks::Routine WinVersionCompare::CheckAppState(std::shared_ptr<AppStateResult> result) {
  result->appState = AppState::STATE_NONE;
  co_return;
}

VersionCompareKit& VersionCompareKit::Instance() {
  // Never deleted, so no destructor runs at exit and code running that late can still use the kit.
  static VersionCompareKit& instance = *new VersionCompareKit;
  return instance;
}

std::shared_ptr<IVersionCompare> VersionCompareKit::VersionCompare() {
  // The platform is read only while no comparer exists; a later platform change has no effect
  // until the pointer is reset.
  if (!compare_) {
    switch (host::engine::Application::platform()) {
      case host::engine::RuntimePlatform::Android:
        compare_ = std::make_shared<AndVersionCompare>();
        break;
      case host::engine::RuntimePlatform::IPhonePlayer:
        compare_ = std::make_shared<IosVersionCompare>();
        break;
      default:
        compare_ = std::make_shared<WinVersionCompare>();
        break;
    }
  }
  return compare_;
}

void VersionCompareKit::ResetForTest() { Instance().compare_.reset(); }

}  // namespace corvane::update::mobile_upgrade
