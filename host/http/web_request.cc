#include "host/http/web_request.h"

#include <string.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/http/http_client.h"
#include "host/tasks/scheduler.h"

namespace corvane::host::http {

std::string_view WebRequestResultName(WebRequestResult result) noexcept {
  switch (result) {
    case WebRequestResult::InProgress:
      return "InProgress";
    case WebRequestResult::Success:
      return "Success";
    case WebRequestResult::ConnectionError:
      return "ConnectionError";
    case WebRequestResult::ProtocolError:
      return "ProtocolError";
    case WebRequestResult::DataProcessingError:
      return "DataProcessingError";
  }
  return "?";
}

namespace {

struct Outcome {
  WebRequestResult result = WebRequestResult::InProgress;
  std::string error;
};

Outcome Classify(const Response& response, const std::string& write_error) {
  switch (response.error) {
    case TransferError::None:
      if (response.status >= 400)
        return {WebRequestResult::ProtocolError, response.status_line.empty()
                                                     ? "HTTP " + std::to_string(response.status)
                                                     : response.status_line};
      return {WebRequestResult::Success, {}};
    case TransferError::Timeout:
      return {WebRequestResult::ConnectionError, "Request timeout"};
    case TransferError::Cancelled:
      return {WebRequestResult::ConnectionError, "Request aborted"};
    case TransferError::Aborted:
      return {WebRequestResult::DataProcessingError, write_error};
    case TransferError::Connection:
      break;
  }
  return {WebRequestResult::ConnectionError, response.error_text};
}

// Runs the transfer on the worker: the body into memory or into `path`.
struct Transfer {
  Request request;
  std::optional<std::filesystem::path> path;
  bool remove_file_on_abort = true;
  std::vector<std::uint8_t> body;
  std::string effective_url;
  int status = 0;
  std::uint64_t received = 0;

  Outcome Run() {
    std::optional<fs::File> file;
    std::string write_error;
    if (path) {
      request.on_data = [&](std::span<const std::uint8_t> bytes) {
        try {
          file->Write(bytes);
          return true;
        } catch (...) {
          write_error = ErrorMessage(std::current_exception());
          return false;
        }
      };
      try {
        fs::DeleteFile(*path);
        file.emplace(fs::File::CreateExclusive(*path));
      } catch (...) {
        write_error = ErrorMessage(std::current_exception());
      }
    }
    Response response;
    if (write_error.empty()) {
      response = Get(request);
    } else {
      response.error = TransferError::Aborted;
    }
    Outcome outcome = Classify(response, write_error);
    if (file) {
      try {
        file->Close();
      } catch (...) {
        if (outcome.result == WebRequestResult::Success)
          outcome = {WebRequestResult::DataProcessingError, ErrorMessage(std::current_exception())};
      }
    }
    if (path && outcome.result != WebRequestResult::Success && remove_file_on_abort) {
      try {
        fs::DeleteFile(*path);
      } catch (...) {
        // The request's own failure is what the caller needs to see.
      }
    }
    body = std::move(response.body);
    effective_url = std::move(response.effective_url);
    status = response.status;
    received = response.received;
    return outcome;
  }
};

}  // namespace

// What the request, its worker and its driver share. The outcome is written by the worker only
// before it sets `finished` (or is joined) and read by the main thread only once the operation
// is done, so it needs no lock; the progress figures are atomic.
struct WebRequest::Shared {
  CancelSource cancel;
  std::atomic<long> status{0};
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> total{0};  // 0: not declared
  std::atomic<bool> finished{false};
  std::thread worker;
  tasks::AsyncOperationPtr operation = std::make_shared<tasks::AsyncOperation>();

  Transfer transfer;
  Outcome outcome;

  ~Shared() {
    if (!worker.joinable()) return;
    cancel.Cancel();
    worker.join();
  }

  bool done() const { return operation->IsDone(); }

  float Progress() const {
    std::uint64_t all = total.load(std::memory_order_relaxed);
    if (all == 0) return 0.0f;
    double got = static_cast<double>(received.load(std::memory_order_relaxed));
    return static_cast<float>(std::min(1.0, got / static_cast<double>(all)));
  }

  // Ends the worker (a transfer still running as aborted), waits for it and completes the
  // operation. Main thread.
  void Stop() {
    if (done()) return;
    if (worker.joinable()) {
      cancel.Cancel();
      worker.join();
    }
    operation->Complete();
  }

  // Each frame at the update: completes the operation once the worker has finished. The task
  // holds the state, so it may outlive the request.
  static tasks::Task<void> Drive(std::shared_ptr<Shared> s) {
    co_await tasks::WaitUntil([&] {
      s->operation->SetProgress(s->Progress());
      return s->done() || s->finished.load(std::memory_order_acquire);
    });
    s->Stop();
  }
};

std::unique_ptr<WebRequest> WebRequest::Get(std::string url) {
  return std::unique_ptr<WebRequest>(new WebRequest(std::move(url), std::nullopt, false));
}

std::unique_ptr<WebRequest> WebRequest::GetToFile(std::string url, std::filesystem::path path,
                                                  bool remove_file_on_abort) {
  return std::unique_ptr<WebRequest>(
      new WebRequest(std::move(url), std::move(path), remove_file_on_abort));
}

WebRequest::WebRequest(std::string url, std::optional<std::filesystem::path> path,
                       bool remove_file_on_abort)
    : url_(std::move(url)),
      path_(std::move(path)),
      remove_file_on_abort_(remove_file_on_abort),
      shared_(std::make_shared<Shared>()) {}

WebRequest::~WebRequest() { Dispose(); }

void WebRequest::SetTimeout(double seconds) {
  if (!(seconds >= 0) || !std::isfinite(seconds)) throw ArgumentOutOfRangeException("seconds");
  timeout_seconds_ = seconds;
}

tasks::AsyncOperationPtr WebRequest::SendWebRequest() {
  if (disposed_) throw ObjectDisposedException("The web request has been disposed.");
  if (sent_) throw InvalidOperationException("The web request has already been sent.");
  sent_ = true;

  Shared& s = *shared_;
  s.transfer.request.url = url_;
  s.transfer.request.total_timeout =
      std::chrono::milliseconds(static_cast<long long>(std::llround(timeout_seconds_ * 1000)));
  s.transfer.request.cancel = &s.cancel;
  s.transfer.request.on_headers = [&s](const Response& head) {
    s.status.store(head.status, std::memory_order_relaxed);
    s.total.store(head.content_length.value_or(0), std::memory_order_relaxed);
    return true;
  };
  s.transfer.request.on_progress = [&s](std::uint64_t received, std::optional<std::uint64_t>) {
    s.received.store(received, std::memory_order_relaxed);
  };
  s.transfer.path = path_;
  s.transfer.remove_file_on_abort = remove_file_on_abort_;
  s.worker = std::thread([&s] {
    s.outcome = s.transfer.Run();
    s.status.store(s.transfer.status, std::memory_order_relaxed);
    s.received.store(s.transfer.received, std::memory_order_relaxed);
    s.finished.store(true, std::memory_order_release);
  });
  Shared::Drive(shared_).Forget();
  return s.operation;
}

bool WebRequest::IsDone() const { return shared_->done(); }

WebRequestResult WebRequest::Result() const {
  return IsDone() ? shared_->outcome.result : WebRequestResult::InProgress;
}

long WebRequest::ResponseCode() const noexcept {
  return shared_->status.load(std::memory_order_relaxed);
}

std::string WebRequest::Error() const { return IsDone() ? shared_->outcome.error : std::string(); }

float WebRequest::DownloadProgress() const { return IsDone() ? 1.0f : shared_->Progress(); }

std::uint64_t WebRequest::DownloadedBytes() const noexcept {
  return shared_->received.load(std::memory_order_relaxed);
}

std::string WebRequest::EffectiveUrl() const {
  return IsDone() ? shared_->transfer.effective_url : std::string();
}

const std::vector<std::uint8_t>* WebRequest::Data() const {
  static const std::vector<std::uint8_t> kNone;
  if (path_) return nullptr;
  return IsDone() ? &shared_->transfer.body : &kNone;
}

std::optional<std::string> WebRequest::Text() const {
  const std::vector<std::uint8_t>* data = Data();
  if (!data) return std::nullopt;
  return fs::DecodeText(*data);
}

void WebRequest::Abort() {
  if (sent_) shared_->Stop();
}

void WebRequest::Dispose() {
  Abort();
  disposed_ = true;
  // Bodies may carry secrets (keys); leave nothing of them in freed memory.
  std::vector<std::uint8_t>& body = shared_->transfer.body;
  if (!body.empty()) explicit_bzero(body.data(), body.size());
  std::vector<std::uint8_t>().swap(body);
}

}  // namespace corvane::host::http
