// One large file at a time, downloaded in ranged parts into part files beside the target: a probe
// learns the length, each worker fetches one part in requests of at most 10 MiB, resuming from
// what an earlier attempt left on disk (when it was started for the same length), and the join
// appends the parts into a temporary file, checks its MD5 and renames it into place, so an
// existing target is always a whole one. Results reach the caller only through CallUpdate, the
// per-frame pump, where the callbacks run.
// Threading: Init, BeginLoadLargeFile, CallUpdate, the progress figures and Dispose run on the
// owner's thread; the probe and the join on the download's own thread; part jobs on the workers.
// Each part file is written by its one worker, the target by the download's thread. A failure's
// kind and text are stored before the state or part state that announces them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/fs/fs.h"
#include "update/download/download_bean.h"
#include "update/download/download_types.h"
#include "update/download/thread_bean.h"

namespace corvane::update::download {

enum class LargeFileState : std::int32_t { WAITELOAD = 0, LOADING = 1, ERR = 2, SUC = 3 };

// One part on disk: "<target>_tmp_<index>" holds the bytes [begin, begin + FileLen()).
class LargeFileInfoBean {
 public:
  // Reads what the part file already holds; a part file longer than its part is not trusted and
  // is deleted.
  LargeFileInfoBean(const host::fs::Path& target, int index, std::int64_t begin, std::int64_t size);

  // Worker side: appends the bytes (opening the file at the first write), then counts them.
  void writeLargeFile(std::span<const std::uint8_t> bytes);
  void onDownLoadOver();
  void onDownLoadErr();
  void onDownLoadChanged(std::int64_t) {}
  // Closes the part file, if open, keeping the part's state.
  void CloseFile() noexcept;
  void remove();

  std::int64_t RealBeginPos() const noexcept { return begin_ + FileLen(); }
  std::int64_t FileLen() const noexcept { return file_len_.load(std::memory_order_relaxed); }
  std::int64_t Begin() const noexcept { return begin_; }
  std::int64_t Size() const noexcept { return size_; }
  const host::fs::Path& FilePath() const noexcept { return save_path_; }
  LargeFileState State() const noexcept { return state_.load(std::memory_order_acquire); }
  bool canDownload() const noexcept { return State() == LargeFileState::WAITELOAD; }
  bool NoSuc() const noexcept { return State() != LargeFileState::SUC; }
  bool HasErr() const noexcept { return State() == LargeFileState::ERR; }

 private:
  std::atomic<LargeFileState> state_{LargeFileState::WAITELOAD};
  host::fs::Path save_path_;
  std::optional<host::fs::File> file_stream_;
  std::int64_t begin_;
  std::int64_t size_;
  std::atomic<std::int64_t> file_len_{0};
};

// The parts of one download.
class LargeFileInfoBeans {
 public:
  LargeFileInfoBeans(int count, host::fs::Path filePath)
      : large_file_info_beans_(static_cast<std::size_t>(count)), file_path_(std::move(filePath)) {}

  void addLargeFileBean(int index, std::shared_ptr<LargeFileInfoBean> bean);
  std::shared_ptr<LargeFileInfoBean> Get(int index) const;
  int Count() const noexcept { return static_cast<int>(large_file_info_beans_.size()); }
  std::int64_t getLoadedLen() const;
  // 0 while the length is unknown.
  float getDownLoadProgress() const;
  bool allLoaded() const;
  bool downLoadErr() const;
  std::int64_t TotalLen() const noexcept { return total_len_.load(std::memory_order_acquire); }
  void SetTotalLen(std::int64_t len) noexcept { total_len_.store(len, std::memory_order_release); }
  const host::fs::Path& FilePath() const noexcept { return file_path_; }

 private:
  mutable std::mutex mutex_;  // guards the slots
  std::vector<std::shared_ptr<LargeFileInfoBean>> large_file_info_beans_;
  std::atomic<std::int64_t> total_len_{0};
  host::fs::Path file_path_;
};

namespace detail {
struct LargeDownload;
}

// A ranged part job: fetches [range[0], range[1]] (inclusive) into its part.
class LargeDownloadBean final : public DownloadBean {
 public:
  LargeDownloadBean(std::string url, std::int64_t from, std::int64_t to,
                    std::shared_ptr<LargeFileInfoBean> part,
                    std::shared_ptr<detail::LargeDownload> download,
                    std::shared_ptr<JobGroup> group);
  // A ranged job carries no checksum: NotImplementedException.
  const std::string& MD5() const override;

  std::int64_t From() const noexcept { return from_.load(std::memory_order_relaxed); }
  std::int64_t To() const noexcept { return to_; }
  void Advance(std::int64_t n) noexcept { from_.fetch_add(n, std::memory_order_relaxed); }
  const std::shared_ptr<LargeFileInfoBean>& Part() const noexcept { return part_; }
  const std::shared_ptr<detail::LargeDownload>& Download() const noexcept { return download_; }

 private:
  std::atomic<std::int64_t> from_;
  std::int64_t to_;
  std::shared_ptr<LargeFileInfoBean> part_;  // the callbacks' part, kept alive by the job
  std::shared_ptr<detail::LargeDownload> download_;
};

class LargeFileDownloadHandler {
 public:
  static constexpr std::int64_t MaxReadRange = 10'485'760;
  // The bytes one read collects before they are written to the part file (a read also ends after
  // kReadFlushInterval, so slow links still show progress); each write is followed by a 1 ms pause.
  static constexpr std::int64_t kReadSize = 4 * 1024 * 1024;
  static constexpr std::chrono::milliseconds kReadFlushInterval{200};

  LargeFileDownloadHandler(std::vector<ThreadBean*> threadBeans, DownloadSettings settings = {});
  ~LargeFileDownloadHandler();
  LargeFileDownloadHandler(const LargeFileDownloadHandler&) = delete;
  LargeFileDownloadHandler& operator=(const LargeFileDownloadHandler&) = delete;

  // Ends any download in progress, then prepares one of `pRemoteUrl` into the folder
  // `pRootLocalDir` (created when missing), checked against `md5` unless it is empty.
  void Init(std::string_view pRootLocalDir, std::string_view pRemoteUrl, std::string_view md5);
  // Starts the prepared download; its result comes through CallUpdate.
  void BeginLoadLargeFile(OnDownLoadError onDownLoadFail, OnDownloadEnd onDownloadEnds);
  // One part job; run by a worker for every job of type LARGEFILE.
  void LargeFileHandler(const std::shared_ptr<DownloadBean>& job, int index);
  // Reports a finished download once: the download is disposed first, then its callback runs, so
  // the callback may start the next download.
  void CallUpdate();

  FileDownloadState State() const noexcept;
  bool IsDownLoading() const noexcept { return State() == FileDownloadState::STATE_LOADING; }
  std::int64_t getDownloadLen() const;
  float getProgress() const;
  // The MD5 check of a file against the current download's expected MD5.
  bool FileCheck(const host::fs::Path& filePath);
  // Stops the probe, the join and the part jobs of the download and waits for them. Part files
  // stay for a later download of the same file.
  void Dispose();

  // The target's name: the text after the URL's last "/", percent-decoded.
  static std::string FileNameOf(std::string_view url);
  // The name of an HTTP status as the platform's status enumeration spells it, or its number.
  static std::string StatusName(int status);

 private:
  std::vector<ThreadBean*> thread_beans_;
  DownloadSettings settings_;
  std::shared_ptr<detail::LargeDownload> download_;
  OnDownLoadError on_down_load_fail_;
  OnDownloadEnd on_download_ends_;
};

}  // namespace corvane::update::download
