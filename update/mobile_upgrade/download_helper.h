// The table of the library's download requests to the host, by URL: a request stores its two
// callbacks and asks the host's DownLoadHandle; the host's report for the URL takes the entry
// out and calls one of them.
// Threading: thread-safe (the host may report from any thread); callbacks and the host are
// called outside the table's lock, on the reporting thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "update/mobile_upgrade/mobile_upgrade_helper.h"

namespace corvane::update::mobile_upgrade {

struct DownloadRequest {
  std::function<void()> OnLoaded;
  std::function<void(DownLoadException, std::string)> OnFail;
};

class DownloadHelper {
 public:
  static DownloadHelper& Instance();

  // A URL already in flight writes the error line "com.zelt.ostrel.mobileupgrade: Don't invoke
  // download-request repeatly!!!" and fails at once through `onFail` (DefaultException, the same
  // text); the host is not asked again. Otherwise stores the callbacks and calls the host's
  // DownLoadHandle(localPath, url, md5); when that raises (or is not set), the entry is taken
  // out again and the error reaches the caller.
  void RequestDownload(std::string localPath, std::string url, std::function<void()> onLoaded,
                       std::function<void(DownLoadException, std::string)> onFail, std::string md5);
  // A URL not in the table (never requested, or answered before) is ignored.
  void OnLoaded(std::string_view url);
  void OnFail(std::string_view url, DownLoadException downLoadException, std::string desc);

  void ResetForTest();

 private:
  DownloadHelper() = default;
  std::mutex mutex_;
  std::map<std::string, DownloadRequest, std::less<>> requests_;
};

}  // namespace corvane::update::mobile_upgrade
