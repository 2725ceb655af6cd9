// The download backends behind the kit: the interface IDownloadType and its default
// implementation DownLoadManager, which owns four worker threads shared by one single-file
// handler and one large-file handler.
// Threading: every operation on the owner's thread except ThreadHandle, which the workers run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "update/download/download_types.h"
#include "update/download/large_file_download_handler.h"
#include "update/download/single_file_download_handler.h"
#include "update/download/thread_bean.h"

namespace corvane::update::download {

class IDownloadType {
 public:
  virtual ~IDownloadType() = default;
  virtual void CallSingleFile(std::string path, std::string url, OnLoadedBytes onLoaded,
                              OnDownLoadError onErr, std::string md5Str,
                              bool isPriority = true) = 0;
  virtual void downLoadLargeFile(std::string rootLocalDir, std::string remoteUrl,
                                 OnDownLoadError onDownLoadFail, OnDownloadEnd onDownloadEnd,
                                 std::string md5) = 0;
  virtual std::int64_t getLoadLen() = 0;
  virtual float getProgress() = 0;
  virtual void CallUpdate() = 0;
  virtual bool IsDownLoading() = 0;
  virtual FileDownloadState GetDownLoadState() = 0;
  virtual void Dispose() = 0;
};

class DownLoadManager final : public IDownloadType {
 public:
  static constexpr int MAXDownloadNum = 4;

  // Starts the workers.
  explicit DownLoadManager(DownloadSettings settings = {});
  ~DownLoadManager() override;
  DownLoadManager(const DownLoadManager&) = delete;
  DownLoadManager& operator=(const DownLoadManager&) = delete;

  // Routes a worker's job to its handler.
  void ThreadHandle(const std::shared_ptr<DownloadBean>& downloadBean, int index);

  // ObjectDisposedException after Dispose.
  void CallSingleFile(std::string path, std::string url, OnLoadedBytes onLoaded,
                      OnDownLoadError onErr, std::string md5Str, bool isPriority = true) override;
  void downLoadLargeFile(std::string rootLocalDir, std::string remoteUrl,
                         OnDownLoadError onDownLoadFail, OnDownloadEnd onDownloadEnd,
                         std::string md5) override;
  std::int64_t getLoadLen() override;
  float getProgress() override;
  void CallUpdate() override;
  bool IsDownLoading() override;
  FileDownloadState GetDownLoadState() override;
  // Stops the handlers' jobs and waits for them, then stops the workers. Idempotent.
  void Dispose() override;

 private:
  void ThrowIfDisposed() const;

  std::vector<std::unique_ptr<ThreadBean>> thread_beans_;
  std::unique_ptr<SingleFileDownloadHandler> single_file_download_handler_;
  std::unique_ptr<LargeFileDownloadHandler> large_file_download_handler_;
  bool disposed_ = false;
};

}  // namespace corvane::update::download
