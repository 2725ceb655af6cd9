// Single-file downloads on the shared workers: each request fetches a whole file into memory,
// checks its MD5 when one is given, writes it to its path when it has one (a fresh temporary file
// replaced into place, so the path always holds a whole file) and is retried up to three times,
// each attempt on the next worker in turn. Results reach the caller only through CallUpdate, the
// per-frame pump, where the callbacks run. Request records are reused once they have reported.
// Threading: every operation but handleSingleFile on the owner's thread; handleSingleFile on a
// worker. A worker stores a request's data (and writes its file) before it publishes the
// request's new state; the pump reads the state first.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "update/download/download_bean.h"
#include "update/download/download_types.h"
#include "update/download/thread_bean.h"

namespace corvane::update::download {

enum class DownloadResultType : std::int32_t {
  None = 0,
  Loading = 1,
  Err = 2,
  Retry = 3,
  Over = 4,
  Recycle = 5,
};

// One request as the caller made it.
class SingleFileDownloadBean : public std::enable_shared_from_this<SingleFileDownloadBean> {
 public:
  SingleFileDownloadBean(std::string path, std::string url, OnLoadedBytes callback,
                         OnDownLoadError onErr, std::string md5, bool isPriority = true);

  void reUse(std::string path, std::string url, OnLoadedBytes onLoaded, OnDownLoadError onErr,
             std::string md5Str, bool isPriority = true);
  // A new attempt of this request, in `group`.
  std::shared_ptr<SingleFileBean> toThreadBean(std::shared_ptr<JobGroup> group);

  // Worker side.
  void WriteFunc(std::span<const std::uint8_t> bytes);
  void OnDownloadOver();
  void DownLoadErr();
  void OnDownLoadChanged(std::int64_t speed);

  // Pump side: reports a finished attempt and returns the new state.
  DownloadResultType Update();
  void retry();
  DownloadResultType release();

  DownloadResultType TYPE() const noexcept { return type_.load(std::memory_order_acquire); }
  bool IsPriority() const noexcept { return is_priority_; }
  // The length of the delivered file; kept until the record is reused.
  std::int64_t DownLoadLen() const noexcept { return down_load_len_; }
  std::int64_t DownloadSpeed() const noexcept {
    return download_speed_.load(std::memory_order_relaxed);
  }
  int RetryTimes() const noexcept { return retry_times_; }

 private:
  std::string path_;
  std::string url_;
  OnLoadedBytes callback_;
  OnDownLoadError on_err_;
  std::vector<std::uint8_t> data_;
  std::atomic<std::int64_t> download_speed_{0};
  int retry_times_ = 0;
  std::string md5_;
  bool is_priority_ = true;
  std::int64_t down_load_len_ = 0;
  std::atomic<DownloadResultType> type_{DownloadResultType::Loading};
};

class SingleFileDownloadHandler {
 public:
  SingleFileDownloadHandler(std::vector<ThreadBean*> threadBeans, DownloadSettings settings = {});
  ~SingleFileDownloadHandler();
  SingleFileDownloadHandler(const SingleFileDownloadHandler&) = delete;
  SingleFileDownloadHandler& operator=(const SingleFileDownloadHandler&) = delete;

  // An empty path downloads into memory only; an empty MD5 skips the check.
  void CallDownload(std::string path, std::string url, OnLoadedBytes onLoaded,
                    OnDownLoadError onErr, std::string md5Str, bool isPriority = true);
  void CallUpdate();
  // One attempt of a request; run by a worker for every job of type SINGLEFILE.
  void handleSingleFile(const std::shared_ptr<DownloadBean>& job, int index);

  bool IsDownLoading() const noexcept { return !game_down_beans_.empty(); }
  // Delivered bytes plus the bytes of the attempts in progress; 0 when nothing is in progress.
  std::int64_t getDownloadLen() const;
  // Succeeded attempts over requests made; 0 before the first request.
  float getProgress() const;
  // Stops and waits for the attempts in progress; the requests in progress never report.
  void Dispose();

 private:
  void callSingleFile(std::shared_ptr<DownloadBean> job, bool isPriority);

  int cur_thread_index_ = 0;
  std::vector<ThreadBean*> thread_beans_;
  DownloadSettings settings_;
  std::shared_ptr<JobGroup> group_ = std::make_shared<JobGroup>();
  std::uint64_t generation_ = 0;  // changes with every Dispose, so a pump can tell
  std::vector<std::shared_ptr<SingleFileDownloadBean>> game_down_beans_;
  std::vector<std::shared_ptr<SingleFileDownloadBean>> tmp_game_down_beans_;
  std::deque<std::shared_ptr<SingleFileDownloadBean>> game_down_bean_recycles_;
  std::int64_t total_download_len_ = 0;
  int total_load_count_ = 0;
  std::atomic<int> total_loaded_count_{0};
};

}  // namespace corvane::update::download
