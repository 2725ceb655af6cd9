// The mobile-upgrade library's services from its host: the 17 delegates the embedding app fills
// (downloads, versions, addresses, folders, texts, and the channel for the library's messages),
// the preparation that hooks the library's cross-thread queue into its loop object, and the
// host's download reports.
// Threading: the delegates are set and called on the main thread; OnLoaded and OnFail may come
// from any thread; StartGameEvent may be changed from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "update/mobile_upgrade/action_event.h"

namespace corvane::update::mobile_upgrade {

// The same members and values as the download kit's enumerations, but types of this library.
enum class FileDownloadState : std::int32_t {
  STATE_NONE = 0,
  STATE_LOADING = 1,
  STATE_POSTPROCESSING = 2,
  STATE_OK = 3,
  STATE_FAILED = 4,
};
enum class DownLoadException : std::int32_t {
  DefaultException = 0,
  MD5InconsistentException = 1,
};

// What a message to the host carries: a progress fraction or a tip text.
using MessagePayload = std::variant<float, std::string>;

// The prefix of the library's log lines.
inline constexpr std::string_view kLogTag = "com.zelt.ostrel.mobileupgrade";

class MobileUpgradeHelper {
 public:
  // The one instance, for the whole process.
  static MobileUpgradeHelper& Instance();

  // What the library calls when the app may start.
  ActionEvent StartGameEvent;

  // The host delegates, in the order CheckBridge walks them.
  std::function<void(std::string command, MessagePayload payload)> MessageHandle;
  // Start downloading `url` into the folder `localPath` under the URL's last path segment
  // (unescaped), verified against `md5`; answered with OnLoaded(url) or OnFail(url, ...).
  std::function<void(std::string localPath, std::string url, std::string md5)> DownLoadHandle;
  std::function<bool()> IsDownLoading;
  std::function<float()> GetDownloadProgress;  // 0..1
  std::function<float()> GetDownloadSpeed;     // bytes per second
  std::function<FileDownloadState()> GetDownloadState;
  std::function<std::string()> CdnRootPath;
  std::function<std::string()> GmVersion;
  std::function<std::string(std::string fileName)> GetDownLoadFileMd5;
  std::function<std::string()> ApkUrl;
  std::function<std::string()> SoLibUrl;
  std::function<std::string()> PatchUrl;
  // JSON replacing the upgrade texts; empty for none.
  std::function<std::string()> LanguageConfig;
  std::function<std::string()> PlatformName;
  std::function<std::string()> ReadOrWriteRootPath;
  std::function<std::string()> ABReadOrWritePath;
  std::function<std::string()> ExtractABPath;

  // Adds the cross-thread queue's pump to the loop object's per-frame actions (creating the
  // object when needed) and sets SupportServer. Each call adds the pump again. The delegates are
  // not checked.
  void Prepare();
  // The host's download reports; any thread.
  void OnLoaded(std::string_view url);
  void OnFail(std::string_view url, DownLoadException downLoadException, std::string desc);

  bool SupportServer() const noexcept { return support_server_.load(); }
  void SetSupportServer(bool value) noexcept { support_server_.store(value); }

  // Makes `onComplete` the one subscriber of StartGameEvent (ArgumentNullException when empty),
  // checks the delegates (CheckBridge) and starts the upgrade check on the loop object. Prepare
  // is the host's to call first.
  void ExecuteUpgradeCheck(std::function<void()> onComplete);
  // Calls StartGameEvent, then ShutDownServer.
  void StartGame();
  // Destroys the loop component (stopping its routines) and the Android and iOS context
  // components, and clears SupportServer.
  void ShutDownServer();

  // Raises a general error naming the first delegate, in declaration order, that is not set:
  // "com.zelt.ostrel.mobileupgrade error, you have not regitered <name> yet, but as is not
  // allowed!!!".
  void CheckBridge() const;
  // The same error for one delegate; the library raises it when it needs a delegate that is not
  // set.
  [[noreturn]] static void ThrowNotRegistered(std::string_view name);

  // Clears the delegates, the start event and SupportServer.
  static void ResetForTest();

 private:
  MobileUpgradeHelper() = default;
  std::atomic<bool> support_server_ = false;
};

// `delegate` when set; otherwise the not-registered error naming it.
template <class F>
const F& Require(const F& delegate, std::string_view name) {
  if (!delegate) MobileUpgradeHelper::ThrowNotRegistered(name);
  return delegate;
}

}  // namespace corvane::update::mobile_upgrade
