// The engine's web request: one GET into memory or into a file, sent from the main thread and
// run on a worker of the pool with the blocking client (through the process's Transport, libcurl
// by default); its result completes on the main thread at a frame's posted-work step (or when a
// synchronous wait runs posted work), where the operation `SendWebRequest()` returned completes
// (tasks awaiting it resume there; routines yielding it go on at their next step). The main thread
// never waits for the worker: Abort and Dispose end the request at once and the transfer winds down
// on its worker (a file it leaves is removed there). The whole-request time-out is real time, as
// the engine's own is. File URLs read local files. A request that does not succeed removes its file
// unless told not to. Threading: main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/http/http_client.h"
#include "host/tasks/async_operation.h"

namespace corvane::host::http {

enum class WebRequestResult {
  InProgress,
  Success,
  ConnectionError,      // no whole response: connection, time-out, abort
  ProtocolError,        // the server answered with an error status
  DataProcessingError,  // the body could not be stored
};
// The member's name, e.g. "ConnectionError".
std::string_view WebRequestResultName(WebRequestResult result) noexcept;

class WebRequest {
 public:
  // A GET whose body is kept in memory.
  static std::unique_ptr<WebRequest> Get(std::string url);
  // A GET whose body is written to `path` (created afresh, replacing a file there). Unless
  // `remove_file_on_abort` is false, the file is removed when the request does not succeed.
  static std::unique_ptr<WebRequest> GetToFile(std::string url, std::filesystem::path path,
                                               bool remove_file_on_abort = true);
  // Disposes: aborts a request still running, wipes the body.
  ~WebRequest();
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

  const std::string& Url() const noexcept { return url_; }
  // Whole-request time-out in seconds; 0 means none. Takes effect when the request is sent.
  double Timeout() const noexcept { return timeout_seconds_; }
  void SetTimeout(double seconds);
  // The most body bytes kept in memory; 0 means no limit. A longer body fails the request
  // (DataProcessingError). Takes effect when the request is sent; a request into a file has none.
  std::uint64_t MaxBodyBytes() const noexcept { return max_body_bytes_; }
  void SetMaxBodyBytes(std::uint64_t bytes) noexcept { max_body_bytes_ = bytes; }

  // What requests sent from now on go through; null puts libcurl's back. Returns the previous
  // one. A request keeps the transport it was sent with.
  static std::shared_ptr<Transport> SetTransport(std::shared_ptr<Transport> transport);

  // Sends the request. The operation completes once the request is done, whatever its result
  // (read it from the request). InvalidOperationException when sent before,
  // ObjectDisposedException after Dispose.
  tasks::AsyncOperationPtr SendWebRequest();

  bool IsDone() const;
  WebRequestResult Result() const;
  // The final HTTP status; 0 before one arrived and for file URLs.
  long ResponseCode() const noexcept;
  // Why the request did not succeed; empty otherwise.
  std::string Error() const;
  // 0 to 1 by the declared length (0 while it is unknown); 1 once done.
  float DownloadProgress() const;
  std::uint64_t DownloadedBytes() const noexcept;
  // The URL the response came from, after redirects; empty before the request is done.
  std::string EffectiveUrl() const;

  // The body kept in memory; null for a request into a file.
  const std::vector<std::uint8_t>* Data() const;
  // The body as UTF-8 text; nothing for a request into a file.
  std::optional<std::string> Text() const;

  // Stops a running request at once: done, ConnectionError "Request aborted".
  void Abort();
  // Aborts, wipes and releases the body; the request cannot be sent afterwards.
  void Dispose();

 private:
  struct Shared;
  WebRequest(std::string url, std::optional<std::filesystem::path> path, bool remove_file_on_abort);
  void Start();

  std::string url_;
  std::optional<std::filesystem::path> path_;
  bool remove_file_on_abort_;
  double timeout_seconds_ = 0;
  std::uint64_t max_body_bytes_ = 0;
  bool sent_ = false;
  bool disposed_ = false;
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvane::host::http
