/*
 * Fetches URLs one after the other, checks each body against an optional MD5, writes it to a new
 * file when a path is given and then hands the bytes to the caller. The public calls build a bean
 * and pass it to Queue, which starts DownLoadData unless it is already at work. The routine, the
 * getters and Dispose share one State on the main thread; only the file write runs on a pool
 * worker. Callbacks may queue or dispose from inside the routine, so it compares the disposal
 * count after each of them before it touches the State again.
 */
#include "update/download/engine_download_ins.h"

#include <span>
#include <utility>
#include <vector>

#include "foundation/async_kit.h"
#include "host/crypto/crypto.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/http/web_request.h"
#include "host/log/log.h"
#include "host/tasks/worker_pool.h"
#include "host/text.h"

namespace corvane::update::download {

namespace fs = host::fs;
using host::http::WebRequest;
using host::http::WebRequestResult;
using host::tasks::Routine;

struct EngineDownloadIns::State {
  // True from the first queued request until the routine finds the queue empty, including the
  // frames between two requests.
  bool isDownLoading = false;
  // True only from just before a request is sent until its cleanup; getLoadLen counts live bytes
  // only then.
  bool isDownLoadingWork = false;
  std::deque<std::shared_ptr<EngineDownloadBean>> engineDownloadBeans;
  std::unique_ptr<WebRequest> engineWebRequest;
  float progress = 0;
  // Bytes of successful requests, added up over the backend's lifetime; Dispose leaves the sum
  // alone.
  std::uint64_t lastRecordOfDownload = 0;
  FileDownloadState fileDownloadState = FileDownloadState::STATE_NONE;
  host::tasks::RoutineHandle routine;
  // Counts disposals: a routine whose callback disposed the backend must not go on.
  std::uint64_t generation = 0;
};

namespace {

std::string LowerHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High nibble first: 0x3f gives '3' (0x3f >> 4 is 3), then 'f' (0x3f & 0xF is 15).
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// A name that stays inside the target folder.
bool IsSafeFileName(std::string_view name) {
  // The caller has cut at the last '/', so that character needs no test. An empty name comes from
  // a URL ending in '/'. Two dots are refused anywhere, so a..b.bin fails as well.
  return !name.empty() && name != "." && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

void Fail(const EngineDownloadBean& bean, DownLoadException kind, std::optional<std::string> text) {
  if (bean.OnFail) bean.OnFail(kind, std::move(text));
}

// Creates the file (it must not exist) and writes the bytes, on a worker; the error, if any.
host::tasks::Task<std::optional<std::string>> WriteNewFile(
    fs::Path path, std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  // Errors become a message on the worker, so the routine gets a value to test instead of an
  // exception. The job holds its own share of the bytes, which stay valid if the routine goes away
  // during the write.
  return host::tasks::WorkerPool::Run(
      [path = std::move(path), bytes]() -> std::optional<std::string> {
        try {
          if (path.has_parent_path() && !fs::DirectoryExists(path.parent_path()))
            fs::CreateDirectories(path.parent_path());
          fs::File file = fs::File::CreateExclusive(path);
          file.Write(*bytes);
          file.Close();
          return std::nullopt;
        } catch (...) {
          return host::ErrorMessage(std::current_exception());
        }
      });
}

// Works off the queue. The state is shared so the routine never outlives what it reads; Dispose
// stops it, so after a Dispose it never resumes.
Routine DownLoadData(std::shared_ptr<EngineDownloadIns::State> s) {
  // Taken once at the start: if it is 0 and a callback disposes, the count becomes 1 and this
  // routine ends, while one started afterwards reads 1 and carries on.
  const std::uint64_t generation = s->generation;
  const auto disposed = [&] { return s->generation != generation; };
  for (;;) {
    if (s->engineDownloadBeans.empty()) {
      s->isDownLoading = false;
      co_return;
    }
    // The routine holds its own reference, so the bean and its running callback survive a Dispose
    // that clears the queue.
    const std::shared_ptr<EngineDownloadBean> bean = std::move(s->engineDownloadBeans.front());
    s->engineDownloadBeans.pop_front();
    if (bean->refusal) {
      s->fileDownloadState = FileDownloadState::STATE_FAILED;
      Fail(*bean, DownLoadException::DefaultException, bean->refusal);
      if (disposed()) co_return;
      co_yield nullptr;
      continue;
    }

    s->engineWebRequest = WebRequest::Get(bean->Url);
    s->isDownLoadingWork = true;
    s->progress = 0;
    WebRequest* request = s->engineWebRequest.get();
    // Carried out of the try block because a coroutine may not yield inside a catch handler.
    std::optional<std::string> send_error;
    try {
      request->SendWebRequest();
    } catch (...) {
      send_error = host::ErrorMessage(std::current_exception());
    }
    if (send_error) {
      s->fileDownloadState = FileDownloadState::STATE_FAILED;
      Fail(*bean, DownLoadException::DefaultException, send_error);
      // After a disposal the shared fields may already belong to a newer routine, so leave without
      // the cleanup below.
      if (disposed()) co_return;
      s->isDownLoadingWork = false;
      s->engineWebRequest.reset();
      co_yield nullptr;
      continue;
    }
    // The raw pointer holds across the yields: apart from this routine only Dispose releases the
    // request, and it stops the routine too.
    while (!request->IsDone()) {
      s->progress = request->DownloadProgress();
      co_yield nullptr;
    }
    s->progress = request->DownloadProgress();

    if (request->Result() != WebRequestResult::Success) {
      const std::string error = request->Error();
      host::log::Info("Download failed: " + error);
      s->fileDownloadState = FileDownloadState::STATE_FAILED;
      Fail(*bean, DownLoadException::DefaultException, error);
      if (disposed()) co_return;
    } else {
      auto bytes = std::make_shared<std::vector<std::uint8_t>>(
          request->Data() ? *request->Data() : std::vector<std::uint8_t>());
      // Checked before the write, so a mismatch creates no file.
      if (!bean->Md5.empty()) {
        const std::string real = LowerHex(host::crypto::Md5(*bytes));
        const std::string expected = host::text::AsciiLower(bean->Md5);
        if (real != expected) {
          s->fileDownloadState = FileDownloadState::STATE_FAILED;
          Fail(*bean, DownLoadException::MD5InconsistentException,
               "realMd5:" + real + " theoryMd5:" + expected);
          if (disposed()) co_return;
          s->isDownLoadingWork = false;
          s->engineWebRequest.reset();
          continue;  // the next request in the same frame
        }
      }
      std::optional<std::string> write_error;
      if (!bean->LocalPath.empty()) {
        host::tasks::Task<std::optional<std::string>> write =
            WriteNewFile(fs::Path(bean->LocalPath), bytes);
        while (!write.IsCompleted()) co_yield nullptr;
        write_error = write.Result();
      }
      if (write_error) {
        // The file was there already or could not be written: this request fails, the queue
        // goes on.
        host::log::Info("Download failed: " + *write_error);
        s->fileDownloadState = FileDownloadState::STATE_FAILED;
        Fail(*bean, DownLoadException::DefaultException, *write_error);
        if (disposed()) co_return;
      } else {
        // The size is read first because the move on the next line may empty the vector.
        s->lastRecordOfDownload += bytes->size();
        if (bean->OnSuc) bean->OnSuc(std::move(*bytes));
        if (disposed()) co_return;
        // Set after the callback and the disposal check, so the STATE_NONE left by a Dispose is
        // not overwritten. During OnSuc the previous state still shows.
        s->fileDownloadState = FileDownloadState::STATE_OK;
      }
    }
    s->isDownLoadingWork = false;
    s->engineWebRequest.reset();
    co_yield nullptr;
  }
}

}  // namespace

std::shared_ptr<EngineDownloadBean> EngineDownloadBean::create(std::string url,
                                                               std::string localPath,
                                                               std::string md5,
                                                               OnLoadedBytes action,
                                                               OnDownLoadError onErr) {
  auto bean = std::make_shared<EngineDownloadBean>();
  bean->Url = std::move(url);
  bean->LocalPath = std::move(localPath);
  bean->Md5 = std::move(md5);
  bean->OnSuc = std::move(action);
  bean->OnFail = std::move(onErr);
  return bean;
}

EngineDownloadIns::EngineDownloadIns() : state_(std::make_shared<State>()) {}

EngineDownloadIns::~EngineDownloadIns() { Dispose(); }

namespace {

void Queue(const std::shared_ptr<EngineDownloadIns::State>& s,
           std::shared_ptr<EngineDownloadBean> bean) {
  // A callback may queue from inside the routine, whose loop then picks the bean up itself. If the
  // callback disposed first, isDownLoading is false and a second routine starts on the same State;
  // the old one ends at its next disposal check.
  s->engineDownloadBeans.push_back(std::move(bean));
  // A routine that went with its component (a reset engine) no longer works the queue.
  if (s->isDownLoading && s->routine.IsRunning()) return;
  // Both fields are set before the start, so nothing the routine writes is overwritten here.
  s->isDownLoading = true;
  s->fileDownloadState = FileDownloadState::STATE_LOADING;
  s->routine = foundation::AsyncKit::StartCoroutine(DownLoadData(s));
}

}  // namespace

void EngineDownloadIns::DownLoadSDataSync(std::string url, std::string localPath, std::string md5,
                                          OnLoadedBytes action, OnDownLoadError onErr) {
  Queue(state_, EngineDownloadBean::create(std::move(url), std::move(localPath), std::move(md5),
                                           std::move(action), std::move(onErr)));
}

void EngineDownloadIns::CallSingleFile(std::string path, std::string url, OnLoadedBytes onLoaded,
                                       OnDownLoadError onErr, std::string md5Str, bool) {
  DownLoadSDataSync(std::move(url), std::move(path), std::move(md5Str), std::move(onLoaded),
                    std::move(onErr));
}

void EngineDownloadIns::downLoadLargeFile(std::string rootLocalDir, std::string remoteUrl,
                                          OnDownLoadError onDownLoadFail,
                                          OnDownloadEnd onDownloadEnd, std::string md5) {
  // For files/a%20b.bin the name is a%20b.bin; a URL without '/' is used whole.
  const std::size_t slash = remoteUrl.rfind('/');
  std::string name = slash == std::string::npos ? remoteUrl : remoteUrl.substr(slash + 1);
  OnLoadedBytes on_loaded =
      [end = std::move(onDownloadEnd)](std::optional<std::vector<std::uint8_t>>) {
        if (end) end();
      };
  auto bean =
      EngineDownloadBean::create(remoteUrl, (fs::Path(rootLocalDir) / name).string(),
                                 std::move(md5), std::move(on_loaded), std::move(onDownLoadFail));
  // The refusal travels with the bean instead of being reported here, so the failure callback runs
  // inside the routine and in queue order.
  if (!IsSafeFileName(name))
    bean->refusal = "The URL's file name would leave the download folder: " + name;
  Queue(state_, std::move(bean));
}

std::int64_t EngineDownloadIns::getLoadLen() {
  std::uint64_t len = state_->lastRecordOfDownload;
  // With 10 bytes completed and 4 received so far, the result is 14.
  if (state_->isDownLoadingWork && state_->engineWebRequest)
    len += state_->engineWebRequest->DownloadedBytes();
  return static_cast<std::int64_t>(len);
}

float EngineDownloadIns::getProgress() { return state_->isDownLoading ? state_->progress : 1.0f; }

bool EngineDownloadIns::IsDownLoading() { return state_->isDownLoading; }

bool EngineDownloadIns::IsDownLoadComplete() { return !state_->isDownLoading; }

FileDownloadState EngineDownloadIns::GetDownLoadState() { return state_->fileDownloadState; }

void EngineDownloadIns::Dispose() {
  State& s = *state_;
  // Stopping alone does not cover a Dispose called from a callback: the routine is then still on
  // the stack and goes on when the callback returns. The new count tells it to quit.
  ++s.generation;
  if (s.routine.IsRunning()) foundation::AsyncKit::StopCoroutine(s.routine);
  s.routine = {};
  s.engineDownloadBeans.clear();
  if (s.engineWebRequest) s.engineWebRequest->Dispose();
  s.engineWebRequest.reset();
  s.isDownLoading = false;
  s.isDownLoadingWork = false;
  s.fileDownloadState = FileDownloadState::STATE_NONE;
}

}  // namespace corvane::update::download
