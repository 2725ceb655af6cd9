/*
 * Runs a download on a worker and presents it as an operation that the main thread follows frame
 * by frame. SendWebRequest copies the settings into a Transfer, so later changes do not reach it;
 * the worker turns that into a Delivery, and Drive moves the delivery into Shared and completes
 * the operation. Until then the worker touches only Shared's atomics, so the outcome, body and URL
 * need no lock. Abort completes the operation at once and leaves the worker to stop by the
 * cancelled token.
 */
#include "host/http/web_request.h"

#include <string.h>

#include <atomic>
#include <cmath>
#include <utility>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/tasks/cancellation.h"
#include "host/tasks/worker_pool.h"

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
  // A value that matches no case still gets a printable name.
  return "?";
}

namespace {

// How a request ended, with the text that Error returns; the text is empty after a success.
struct Outcome {
  WebRequestResult result = WebRequestResult::InProgress;
  std::string error;
};

// A status of 400 or more fails the request although the transfer itself went well; a 404 without
// a status line reads "HTTP 404". Lower values, the 0 of a jar read included, are successes.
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
    // In this code only the file writer stops a transfer or prevents its start, so the reason is
    // in write_error and not in the response.
    case TransferError::Aborted:
      return {WebRequestResult::DataProcessingError, write_error};
    case TransferError::BodyTooLarge:
      return {WebRequestResult::DataProcessingError, response.error_text};
    case TransferError::Connection:
      break;
  }
  return {WebRequestResult::ConnectionError, response.error_text};
}

// explicit_bzero is used because a compiler may drop a plain memset on memory that is about to be
// freed.
void Wipe(std::vector<std::uint8_t>& bytes) noexcept {
  // Bodies may carry secrets (keys); leave nothing of them in freed memory.
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  // The swap releases the storage, which clear would keep.
  std::vector<std::uint8_t>().swap(bytes);
}

// What the worker hands to the main thread. Whoever drops it last wipes the body.
struct Delivery {
  Outcome outcome;
  std::vector<std::uint8_t> body;
  std::string effective_url;
  int status = 0;
  std::uint64_t received = 0;

  Delivery() = default;
  // Declaring the moves rules out copies, so a body belongs to one delivery at a time and a
  // moved-from delivery has nothing left to wipe.
  Delivery(Delivery&&) = default;
  Delivery& operator=(Delivery&&) = default;
  ~Delivery() { Wipe(body); }
};

// Runs on the worker: the body into memory or into `path`.
struct Transfer {
  std::shared_ptr<Transport> transport;
  Request request;
  std::optional<std::filesystem::path> path;
  bool remove_file_on_abort = true;

  Delivery Run() {
    // The data callback refers to this and to write_error, so both are declared outside the blocks
    // and outlast the transfer.
    std::optional<fs::File> file;
    std::string write_error;
    if (path) {
      // An exception from the file becomes a text and a false return, which stops the transfer;
      // Classify then reports the text.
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
        // The earlier file goes before the transfer starts, so a request that fails later has
        // already given up the old contents.
        fs::DeleteFile(*path);
        file.emplace(fs::File::CreateExclusive(*path));
      } catch (...) {
        write_error = ErrorMessage(std::current_exception());
      }
    }
    Delivery delivery;
    Response response;
    // When the file could not be created nothing is sent. Marking the response as aborted gives
    // the same kind of error as a write that fails midway.
    if (!write_error.empty()) {
      response.error = TransferError::Aborted;
      delivery.outcome = Classify(response, write_error);
    } else {
      try {
        response = transport->Get(request);
        delivery.outcome = Classify(response, write_error);
      } catch (...) {
        // Storing the reply failed (memory): the body could not be kept.
        delivery.outcome = {WebRequestResult::DataProcessingError,
                            ErrorMessage(std::current_exception())};
      }
    }
    if (file) {
      try {
        // Closing may still report a failed write, which turns a success into a failure but does
        // not replace an earlier error. It comes before the deletion and the hand-over, so a
        // request reported as successful has its file closed.
        file->Close();
      } catch (...) {
        if (delivery.outcome.result == WebRequestResult::Success)
          delivery.outcome = {WebRequestResult::DataProcessingError,
                              ErrorMessage(std::current_exception())};
      }
    }
    // Despite its name the flag covers every outcome but success: the page sent with a 404 has
    // been written to the file and is removed too.
    if (path && delivery.outcome.result != WebRequestResult::Success && remove_file_on_abort) {
      try {
        fs::DeleteFile(*path);
      } catch (...) {
        // The request's own failure is what the caller needs to see.
      }
    }
    delivery.body = std::move(response.body);
    Wipe(response.body);
    delivery.effective_url = std::move(response.effective_url);
    delivery.status = response.status;
    delivery.received = response.received;
    return delivery;
  }
};

// Allocated once and never freed, so no destructor runs at exit while something may still use it.
// A null pointer stands for the curl transport, which SendWebRequest fills in.
std::shared_ptr<Transport>& CurrentTransport() {
  static std::shared_ptr<Transport>& transport = *new std::shared_ptr<Transport>();
  return transport;
}

}  // namespace

// What the request, its worker and its driver share. The worker writes only the atomics; the
// outcome, body and URL are the main thread's, filled from the worker's delivery.
struct WebRequest::Shared {
  tasks::CancellationSource cancel;
  // Relaxed access is enough for these counters: each is read by itself, and no other data is
  // published through them.
  std::atomic<long> status{0};
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> total{0};  // 0: not declared
  tasks::AsyncOperationPtr operation = std::make_shared<tasks::AsyncOperation>();

  Outcome outcome;
  std::vector<std::uint8_t> body;
  std::string effective_url;

  ~Shared() { Wipe(body); }

  bool done() const { return operation->IsDone(); }

  float Progress() const {
    std::uint64_t all = total.load(std::memory_order_relaxed);
    // A total of zero leaves no ratio to compute, so progress stays at 0 until the request is done
    // and DownloadProgress answers 1.
    if (all == 0) return 0.0f;
    double got = static_cast<double>(received.load(std::memory_order_relaxed));
    // 250 of 1000 bytes give 0.25; the cap keeps the value at 1 if more arrives than was declared.
    return static_cast<float>(std::min(1.0, got / static_cast<double>(all)));
  }

  void Finish(Outcome result) {
    // The first ending wins, so a worker that fails after an abort cannot replace the outcome.
    if (done()) return;
    outcome = std::move(result);
    // Completing comes last, because the getters open as soon as the operation is done and a
    // waiter may read the outcome at once.
    operation->Complete();
  }

  // Each frame at the update, until the request is done: keeps the operation's progress.
  static tasks::Task<void> TrackProgress(std::shared_ptr<Shared> s) {
    // Capturing by reference works because the parameter lives in the coroutine's frame until the
    // wait ends.
    co_await tasks::WaitUntil([&] {
      if (s->done()) return true;
      s->operation->SetProgress(s->Progress());
      return false;
    });
  }

  // Takes the worker's delivery as soon as it is on the main thread (the posted-work step), so a
  // synchronous wait that runs posted work sees the request end. The task holds the state, so it
  // may outlive the request; after an abort it only waits for the worker to let go of the body.
  static tasks::Task<void> Drive(std::shared_ptr<Shared> s, tasks::Task<Delivery> work) {
    Delivery delivery;
    try {
      // Run catches transport errors itself; the handler below is for a task that fails outside of
      // that, so the operation still completes.
      delivery = co_await work;
    } catch (...) {
      s->Finish({WebRequestResult::DataProcessingError, ErrorMessage(std::current_exception())});
      co_return;
    }
    if (s->done()) co_return;  // aborted: the delivery wipes itself
    // The final values replace the last ones from the callbacks, which may not have run at all.
    // They are stored before Finish, so a waiter finds everything in place.
    s->status.store(delivery.status, std::memory_order_relaxed);
    s->received.store(delivery.received, std::memory_order_relaxed);
    s->body = std::move(delivery.body);
    s->effective_url = std::move(delivery.effective_url);
    s->Finish(std::move(delivery.outcome));
  }
};

std::shared_ptr<Transport> WebRequest::SetTransport(std::shared_ptr<Transport> transport) {
  // The old transport is returned so that a caller can put it back. Requests already sent keep the
  // one they took.
  return std::exchange(CurrentTransport(), std::move(transport));
}

std::unique_ptr<WebRequest> WebRequest::Get(std::string url) {
  // Without a path the last argument is not looked at.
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

// Destroying a running request aborts it; the worker and the driver keep the shared state alive
// through their own pointers.
WebRequest::~WebRequest() { Dispose(); }

void WebRequest::SetTimeout(double seconds) {
  // Negated so that NaN, which fails any comparison, is refused along with negative numbers. Zero
  // passes.
  if (!(seconds >= 0) || !std::isfinite(seconds)) throw ArgumentOutOfRangeException("seconds");
  timeout_seconds_ = seconds;
}

tasks::AsyncOperationPtr WebRequest::SendWebRequest() {
  if (disposed_) throw ObjectDisposedException("The web request has been disposed.");
  if (sent_) throw InvalidOperationException("The web request has already been sent.");
  sent_ = true;

  std::shared_ptr<Shared> s = shared_;
  Transfer transfer;
  transfer.transport = CurrentTransport();
  // An empty owner makes this a pointer that does not own its object, so the shared curl transport
  // is not deleted with the transfer.
  if (!transfer.transport)
    transfer.transport = std::shared_ptr<Transport>(std::shared_ptr<void>(), &CurlTransport());
  transfer.request.url = url_;
  // Rounded to the nearest millisecond: 0.0156 seconds become 16.
  transfer.request.total_timeout =
      std::chrono::milliseconds(static_cast<long long>(std::llround(timeout_seconds_ * 1000)));
  transfer.request.cancel = s->cancel.Token();
  // The limit is for bodies held in memory; a download to a file does not get it.
  if (!path_) transfer.request.max_body_bytes = max_body_bytes_;
  // The worker's callbacks hold the state, so it lives as long as the transfer.
  transfer.request.on_headers = [s](const Response& head) {
    s->status.store(head.status, std::memory_order_relaxed);
    // An undeclared length is stored as 0, which Progress reads as unknown.
    s->total.store(head.content_length.value_or(0), std::memory_order_relaxed);
    return true;
  };
  // The total passed here is ignored, as on_headers has stored it.
  transfer.request.on_progress = [s](std::uint64_t received, std::optional<std::uint64_t>) {
    s->received.store(received, std::memory_order_relaxed);
  };
  transfer.path = path_;
  transfer.remove_file_on_abort = remove_file_on_abort_;
  // The lambda is mutable because Run sets a callback on its own request. The local transfer is
  // moved from here on.
  auto work =
      tasks::WorkerPool::Run([transfer = std::move(transfer)]() mutable { return transfer.Run(); });
  // Both tasks run detached with their own hold on the state, so the caller may drop the request
  // without waiting for them.
  Shared::TrackProgress(s).Forget();
  Shared::Drive(s, std::move(work)).Forget();
  return s->operation;
}

bool WebRequest::IsDone() const { return shared_->done(); }

WebRequestResult WebRequest::Result() const {
  // Until the operation is done the stored outcome is only its default, so the getters for result,
  // error and URL check this first.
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
  return IsDone() ? shared_->effective_url : std::string();
}

const std::vector<std::uint8_t>* WebRequest::Data() const {
  // Gives null for a download to a file, this empty vector while the request is unfinished, and
  // the body after that. The pointer leads into the shared state, so its bytes are gone after
  // Dispose.
  static const std::vector<std::uint8_t> kNone;
  if (path_) return nullptr;
  return IsDone() ? &shared_->body : &kNone;
}

std::optional<std::string> WebRequest::Text() const {
  const std::vector<std::uint8_t>* data = Data();
  if (!data) return std::nullopt;
  return fs::DecodeText(*data);
}

void WebRequest::Abort() {
  // Nothing happens before sending or after the end, so a finished request keeps its result.
  if (!sent_ || shared_->done()) return;
  shared_->cancel.Cancel();
  // Completes now instead of waiting for the worker to notice the token; Drive later finds the
  // operation done and drops the delivery.
  shared_->Finish({WebRequestResult::ConnectionError, "Request aborted"});
}

void WebRequest::Dispose() {
  // Must precede the wipe: with the operation done, a late delivery is discarded instead of
  // filling the body again. A second call finds nothing left to do.
  Abort();
  disposed_ = true;
  Wipe(shared_->body);
}

}  // namespace corvane::host::http
