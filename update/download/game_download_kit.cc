/*
 * Turns download requests into calls on one backend. The short DownloadHandler derives a URL from
 * the local path and hands over to the long one, which looks up the MD5 by file name and starts
 * the job. Init has to come before a request that needs the backend, since Backend() throws
 * without one, while Update and Dispose simply do nothing then. GetDownloadSpeed keeps a clock
 * reading and a byte count between calls, so it measures from whoever asked last.
 */
#include "update/download/game_download_kit.h"

#include "host/engine/time.h"
#include "host/errors.h"
#include "host/http/http_client.h"
#include "host/http/url.h"
#include "host/log/log.h"

namespace corvane::update::download {

std::shared_ptr<GameDownloadKit> GameDownloadKit::CreateDownloadKit(
    std::shared_ptr<IDownloadType> iDownloadType, std::string remoteRootPath,
    std::string localRootPath) {
  host::http::SetMaxConnectionsPerHost(10);
  auto kit = std::make_shared<GameDownloadKit>();
  kit->Init(std::move(remoteRootPath), std::move(localRootPath), std::move(iDownloadType));
  return kit;
}

void GameDownloadKit::Init(std::string remoteRootPath, std::string localRootPath,
                           std::shared_ptr<IDownloadType> iDownloadType) {
  remote_root_path_ = std::move(remoteRootPath);
  local_root_path_ = std::move(localRootPath);
  // After Init the backend is never null, so Backend() throws only on a kit that has not been
  // through Init.
  i_download_type_ = iDownloadType ? std::move(iDownloadType) : std::make_shared<DownLoadManager>();
}

void GameDownloadKit::ReplaceMd5Map(std::map<std::string, std::string> dic) {
  file_name2_md5_str_ = std::move(dic);
}

void GameDownloadKit::CombineMd5Map(const std::map<std::string, std::string>& dic) {
  for (const auto& [name, md5] : dic) file_name2_md5_str_[name] = md5;
}

IDownloadType& GameDownloadKit::Backend() const {
  if (!i_download_type_) throw host::InvalidOperationException("iDownloadType 没有初始化");
  return *i_download_type_;
}

void GameDownloadKit::DownloadHandler(std::string_view path, OnLoadedBytes onLoaded,
                                      OnDownLoadError onErr, bool isPriority) {
  if (path.empty()) {
    if (onLoaded) onLoaded(std::nullopt);
    return;
  }
  // An empty search string would be found at each position without moving forward, and the loop
  // below would not end.
  if (local_root_path_.empty())
    throw host::ArgumentException("String cannot be of zero length.", "oldValue");
  std::string url;
  // Replaces the root wherever it occurs, not just at the start. With local root L/ and remote
  // root R/, the path L/ui/a.bin becomes R/ui/a.bin; a path without the root is passed on
  // unchanged as the URL.
  for (std::size_t at = 0;;) {
    std::size_t hit = path.find(local_root_path_, at);
    url.append(path.substr(at, hit - at));
    if (hit == std::string_view::npos) break;
    url += remote_root_path_;
    at = hit + local_root_path_.size();
  }
  DownloadHandler(path, url, std::move(onLoaded), std::move(onErr), isPriority);
}

void GameDownloadKit::DownloadHandler(std::string_view path, std::string_view url,
                                      OnLoadedBytes onLoaded, OnDownLoadError onErr,
                                      bool isPriority) {
  if (path.empty() || url.empty()) {
    if (onLoaded) onLoaded(std::nullopt);
    return;
  }
  // Without the query: signed URLs carry their credentials there.
  host::log::Info("downloadlib url=======" + std::string(host::http::WithoutQuery(url)));
  std::string md5;
  // The map is keyed by the part after the last slash, so files of the same name in different
  // folders share one entry. A name without an entry leaves md5 empty.
  auto slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (auto it = file_name2_md5_str_.find(name); it != file_name2_md5_str_.end()) md5 = it->second;
  Backend().CallSingleFile(std::string(path), std::string(url), std::move(onLoaded),
                           std::move(onErr), std::move(md5), isPriority);
}

void GameDownloadKit::DownloadHandlerWithoutLocal(std::string_view url, OnLoadedBytes onLoaded,
                                                  OnDownLoadError onErr) {
  Backend().CallSingleFile("", std::string(url), std::move(onLoaded), std::move(onErr), "", true);
}

void GameDownloadKit::DownloadLargeFile(std::string_view localPath, std::string_view url,
                                        OnDownloadEnd onLoaded, OnDownLoadError onFail,
                                        std::string_view md5) {
  // The backend takes the failure callback before the success callback, the reverse of this
  // method's own order.
  Backend().downLoadLargeFile(std::string(localPath), std::string(url), std::move(onFail),
                              std::move(onLoaded), std::string(md5));
}

float GameDownloadKit::GetDownloadSpeed() {
  const double now = host::engine::Time::realtimeSinceStartup();
  const double previous = realtime_since_startup_;
  realtime_since_startup_ = now;
  // Zero marks that there is no earlier reading. Such a call stores the clock but not the byte
  // count, so the next one still measures from the old count.
  if (previous == 0) return 0.0f;
  // No time has passed: no figure, rather than a division by zero.
  if (now <= previous) return 0.0f;
  const std::int64_t loaded = Backend().getLoadLen();
  const float speed = static_cast<float>(static_cast<double>(loaded - down_load_size_second_temp_) /
                                         (now - previous));
  down_load_size_second_temp_ = loaded;
  return speed;
}

float GameDownloadKit::GetDownloadProgress() { return Backend().getProgress(); }

bool GameDownloadKit::IsDownLoading() { return Backend().IsDownLoading(); }

bool GameDownloadKit::IsDownLoadComplete() {
  return Backend().GetDownLoadState() == FileDownloadState::STATE_OK;
}

FileDownloadState GameDownloadKit::GetDownLoadState() { return Backend().GetDownLoadState(); }

void GameDownloadKit::Update() {
  // The backend stays alive through its callbacks, even when one of them drops the kit.
  std::shared_ptr<IDownloadType> backend = i_download_type_;
  if (backend) backend->CallUpdate();
}

void GameDownloadKit::Dispose() {
  // The pointer stays set, so later calls still go to the same, disposed backend.
  if (i_download_type_) i_download_type_->Dispose();
}

}  // namespace corvane::update::download
