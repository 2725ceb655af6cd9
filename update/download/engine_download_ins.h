// The download kit's second backend: one request at a time from a main-thread queue, through
// the engine's web request, worked off by one step-wise routine on the async kit that the frame
// loop resumes once per frame. No worker threads, no retries, no ranges, no priorities; a large
// file is fetched whole. Every callback runs inside the routine; CallUpdate does nothing.
// Threading: main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "host/tasks/routine.h"
#include "update/download/download_manager.h"
#include "update/download/download_types.h"

namespace corvane::host::http {
class WebRequest;
}

namespace corvane::update::download {

// One queued request.
struct EngineDownloadBean {
  std::string Url;
  std::string LocalPath;  // empty: into memory only
  std::string Md5;        // empty: no check
  OnLoadedBytes OnSuc;
  OnDownLoadError OnFail;
  // Set when the request is refused before it is sent; reported at its turn.
  std::optional<std::string> refusal;

  static std::shared_ptr<EngineDownloadBean> create(std::string url, std::string localPath,
                                                    std::string md5, OnLoadedBytes action,
                                                    OnDownLoadError onErr);
};

class EngineDownloadIns final : public IDownloadType {
 public:
  EngineDownloadIns();
  // Disposes.
  ~EngineDownloadIns() override;
  EngineDownloadIns(const EngineDownloadIns&) = delete;
  EngineDownloadIns& operator=(const EngineDownloadIns&) = delete;

  // Queues a request, starting the routine when none runs.
  void DownLoadSDataSync(std::string url, std::string localPath, std::string md5,
                         OnLoadedBytes action, OnDownLoadError onErr);

  // The priority is not used.
  void CallSingleFile(std::string path, std::string url, OnLoadedBytes onLoaded,
                      OnDownLoadError onErr, std::string md5Str, bool isPriority = true) override;
  // Into `rootLocalDir` under the URL's last segment as written (not percent-decoded); a name
  // that would leave the folder fails at its turn.
  void downLoadLargeFile(std::string rootLocalDir, std::string remoteUrl,
                         OnDownLoadError onDownLoadFail, OnDownloadEnd onDownloadEnd,
                         std::string md5) override;
  // Bytes of the requests completed, plus those of the one in flight.
  std::int64_t getLoadLen() override;
  // The request in flight's progress while the queue is worked off, else 1.
  float getProgress() override;
  void CallUpdate() override {}
  bool IsDownLoading() override;
  bool IsDownLoadComplete();
  FileDownloadState GetDownLoadState() override;
  // Empties the queue, releases the request in flight and stops the routine: nothing queued or
  // in flight is touched again and no callback of theirs runs. The backend stays usable.
  void Dispose() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvane::update::download
