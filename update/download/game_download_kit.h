// The download library's facade: single files (into memory or onto disk, with an MD5 looked up by
// file name) and one large file at a time, progress, speed and state, all through a backend
// (DownLoadManager by default). The owner calls Update once per frame; every success and failure
// callback runs inside it, on the owner's thread.
// Threading: every operation on the owner's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "update/download/download_manager.h"
#include "update/download/download_types.h"

namespace corvane::update::download {

class GameDownloadKit {
 public:
  // Sets the process-wide limit of connections per host to 10, then a kit over `iDownloadType`
  // (a new DownLoadManager when null) with the two roots.
  static std::shared_ptr<GameDownloadKit> CreateDownloadKit(
      std::shared_ptr<IDownloadType> iDownloadType = nullptr, std::string remoteRootPath = "",
      std::string localRootPath = "");

  // A kit without a backend until Init.
  GameDownloadKit() = default;
  void Init(std::string remoteRootPath, std::string localRootPath,
            std::shared_ptr<IDownloadType> iDownloadType);

  void ReplaceMd5Map(std::map<std::string, std::string> dic);
  // Adds the entries of `dic`; its MD5 wins for a name both hold.
  void CombineMd5Map(const std::map<std::string, std::string>& dic);

  // The URL is `path` with the local root replaced by the remote root (ArgumentException when
  // the local root is empty). An empty path answers onLoaded with no bytes.
  void DownloadHandler(std::string_view path, OnLoadedBytes onLoaded, OnDownLoadError onErr,
                       bool isPriority = true);
  // Downloads `url` to `path`, checked against the MD5 of the path's file name when the map has
  // one. An empty path or URL answers onLoaded with no bytes; InvalidOperationException without a
  // backend.
  void DownloadHandler(std::string_view path, std::string_view url, OnLoadedBytes onLoaded,
                       OnDownLoadError onErr, bool isPriority = true);
  // The bytes only: no file, no check.
  void DownloadHandlerWithoutLocal(std::string_view url, OnLoadedBytes onLoaded,
                                   OnDownLoadError onErr);
  // Into the folder `localPath`, under the URL's file name.
  void DownloadLargeFile(std::string_view localPath, std::string_view url, OnDownloadEnd onLoaded,
                         OnDownLoadError onFail, std::string_view md5);

  // Bytes per second since the previous call; 0 on the first call.
  float GetDownloadSpeed();
  float GetDownloadProgress();
  bool IsDownLoading();
  bool IsDownLoadComplete();
  FileDownloadState GetDownLoadState();
  void Update();
  void Dispose();

  const std::map<std::string, std::string>& Md5Map() const noexcept { return file_name2_md5_str_; }

 private:
  IDownloadType& Backend() const;

  std::map<std::string, std::string> file_name2_md5_str_;
  std::shared_ptr<IDownloadType> i_download_type_;
  std::string remote_root_path_;
  std::string local_root_path_;
  std::int64_t down_load_size_second_temp_ = 0;
  double realtime_since_startup_ = 0;
};

}  // namespace corvane::update::download
