/*
 * Puts one handler for single files and one for large files behind a common interface and runs
 * both on the same small set of workers. Public calls go straight to the handler concerned; a
 * worker comes back with its job through ThreadHandle, which picks the handler by the job's type.
 * The owner pumps CallUpdate, which gives single files their turn first. After Dispose new
 * requests throw, while the pump just returns.
 */
#include "update/download/download_manager.h"

#include "host/errors.h"

namespace corvane::update::download {

DownLoadManager::DownLoadManager(DownloadSettings settings) {
  std::vector<ThreadBean*> workers;
  for (int i = 0; i < MAXDownloadNum; ++i) {
    thread_beans_.push_back(std::make_unique<ThreadBean>(
        [this](const std::shared_ptr<DownloadBean>& job, int index) { ThreadHandle(job, index); },
        i));
    // Borrowed pointers for the handlers; thread_beans_ keeps the ownership.
    workers.push_back(thread_beans_.back().get());
  }
  // The handlers exist before any worker runs: jobs come only from them.
  single_file_download_handler_ = std::make_unique<SingleFileDownloadHandler>(workers, settings);
  large_file_download_handler_ = std::make_unique<LargeFileDownloadHandler>(workers, settings);
  for (auto& worker : thread_beans_) worker->Start();
}

// The handlers are declared after the beans and so destroyed before them; the workers must have
// stopped by then.
DownLoadManager::~DownLoadManager() { Dispose(); }

void DownLoadManager::ThreadHandle(const std::shared_ptr<DownloadBean>& downloadBean, int index) {
  switch (downloadBean->downType()) {
    case DownType::LARGEFILE:
      large_file_download_handler_->LargeFileHandler(downloadBean, index);
      break;
    case DownType::SINGLEFILE:
      single_file_download_handler_->handleSingleFile(downloadBean, index);
      break;
    default:
      break;
  }
}

void DownLoadManager::ThrowIfDisposed() const {
  if (disposed_)
    throw host::ObjectDisposedException("Cannot access a disposed object: DownLoadManager");
}

void DownLoadManager::CallSingleFile(std::string path, std::string url, OnLoadedBytes onLoaded,
                                     OnDownLoadError onErr, std::string md5Str, bool isPriority) {
  ThrowIfDisposed();
  single_file_download_handler_->CallDownload(std::move(path), std::move(url), std::move(onLoaded),
                                              std::move(onErr), std::move(md5Str), isPriority);
}

void DownLoadManager::downLoadLargeFile(std::string rootLocalDir, std::string remoteUrl,
                                        OnDownLoadError onDownLoadFail, OnDownloadEnd onDownloadEnd,
                                        std::string md5) {
  ThrowIfDisposed();
  // Init has to come first, since BeginLoadLargeFile receives only the callbacks.
  large_file_download_handler_->Init(rootLocalDir, remoteUrl, md5);
  large_file_download_handler_->BeginLoadLargeFile(std::move(onDownLoadFail),
                                                   std::move(onDownloadEnd));
}

std::int64_t DownLoadManager::getLoadLen() {
  // No disposed check here: Dispose keeps both handler objects, so the pointers stay valid.
  return single_file_download_handler_->getDownloadLen() +
         large_file_download_handler_->getDownloadLen();
}

float DownLoadManager::getProgress() {
  // Single files win when both are busy: at 0.2 against 0.9 for the large file, the result is 0.2.
  // Idle gives 0.
  if (single_file_download_handler_->IsDownLoading())
    return single_file_download_handler_->getProgress();
  if (large_file_download_handler_->IsDownLoading())
    return large_file_download_handler_->getProgress();
  return 0.0f;
}

void DownLoadManager::CallUpdate() {
  if (disposed_) return;
  single_file_download_handler_->CallUpdate();
  // A callback of the single files may have disposed us.
  if (disposed_) return;
  large_file_download_handler_->CallUpdate();
}

bool DownLoadManager::IsDownLoading() {
  return single_file_download_handler_->IsDownLoading() ||
         large_file_download_handler_->IsDownLoading();
}

FileDownloadState DownLoadManager::GetDownLoadState() {
  // Covers the large file only; single files show in IsDownLoading.
  return large_file_download_handler_->State();
}

void DownLoadManager::Dispose() {
  if (disposed_) return;
  // Set before the teardown, so a nested call returns at once.
  disposed_ = true;
  single_file_download_handler_->Dispose();
  large_file_download_handler_->Dispose();
  for (auto& worker : thread_beans_) worker->Dispose();
}

}  // namespace corvane::update::download
