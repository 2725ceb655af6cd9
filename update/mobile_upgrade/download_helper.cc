/*
 * Pairs each download request with the host's later report, using the URL as the key. A request
 * enters the table before the host is asked, so a report that arrives during the call already
 * finds it. A report moves the entry out under the lock and calls back after releasing it.
 */
#include "update/mobile_upgrade/download_helper.h"

#include "host/log/log.h"

namespace corvane::update::mobile_upgrade {
namespace {

constexpr std::string_view kRepeated =
    "com.zelt.ostrel.mobileupgrade: Don't invoke download-request repeatly!!!";

}  // namespace

DownloadHelper& DownloadHelper::Instance() {
  static DownloadHelper& instance = *new DownloadHelper;
  return instance;
}

void DownloadHelper::RequestDownload(std::string localPath, std::string url,
                                     std::function<void()> onLoaded,
                                     std::function<void(DownLoadException, std::string)> onFail,
                                     std::string md5) {
  bool repeated;
  {
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing entry as it is, so the first requester keeps its callbacks.
    // `onFail` is copied, not moved, because the repeated branch below still calls it.
    repeated = !requests_.try_emplace(url, DownloadRequest{std::move(onLoaded), onFail}).second;
  }
  if (repeated) {
    host::log::Error(kRepeated);
    if (onFail) onFail(DownLoadException::DefaultException, std::string(kRepeated));
    return;
  }
  try {
    const auto& handle = Require(MobileUpgradeHelper::Instance().DownLoadHandle, "DownLoadHandle");
    // `url` is passed as a copy because the handler below needs it to take the entry out again.
    handle(std::move(localPath), url, std::move(md5));
  } catch (...) {
    std::lock_guard lock(mutex_);
    requests_.erase(url);
    throw;
  }
}

void DownloadHelper::OnLoaded(std::string_view url) {
  // The entry is gone before the callback runs, so the callback may request the same URL again,
  // and a second report finds nothing.
  DownloadRequest request;
  {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(url);
    if (it == requests_.end()) return;
    request = std::move(it->second);
    requests_.erase(it);
  }
  if (request.OnLoaded) request.OnLoaded();
}

void DownloadHelper::OnFail(std::string_view url, DownLoadException downLoadException,
                            std::string desc) {
  DownloadRequest request;
  {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(url);
    if (it == requests_.end()) return;
    request = std::move(it->second);
    requests_.erase(it);
  }
  if (request.OnFail) request.OnFail(downLoadException, std::move(desc));
}

void DownloadHelper::ResetForTest() {
  std::map<std::string, DownloadRequest, std::less<>> dropped;
  // Declared after `dropped`, so the lock is released first and the callbacks are destroyed
  // outside it.
  std::lock_guard lock(mutex_);
  dropped.swap(requests_);
}

}  // namespace corvane::update::mobile_upgrade
