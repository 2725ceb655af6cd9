/*
 * Fetches whole files on worker threads and reports results on the owner's thread. CallDownload
 * turns a request into a record plus a job for the next worker; handleSingleFile runs the job, and
 * the record's atomic state carries the outcome back. CallUpdate then delivers the bytes, queues
 * another attempt or reports the failure, and puts finished records aside for reuse. A record's
 * plain fields pass between the threads without a lock, so a worker must be done with them before
 * it stores Over or Err.
 */
#include "update/download/single_file_download_handler.h"

#include <algorithm>
#include <exception>

#include "host/crypto/crypto.h"
#include "host/fs/fs.h"
#include "host/http/http_client.h"
#include "host/log/log.h"
#include "host/text.h"

namespace corvane::update::download {

namespace {

// A callback's failure is the caller's own; it must not cost the other requests their reports.
template <typename F>
void RunCallback(F&& f) noexcept {
  try {
    f();
  } catch (...) {
    host::log::Exception(std::current_exception());
  }
}

}  // namespace

// ---- SingleFileDownloadBean ----

SingleFileDownloadBean::SingleFileDownloadBean(std::string path, std::string url,
                                               OnLoadedBytes callback, OnDownLoadError onErr,
                                               std::string md5, bool isPriority)
    : path_(std::move(path)),
      url_(std::move(url)),
      callback_(std::move(callback)),
      on_err_(std::move(onErr)),
      md5_(std::move(md5)),
      is_priority_(isPriority) {}

// Only for a record whose last attempt has ended, since a running worker would see these plain
// fields change. Every field is set again, so nothing of the earlier request shows through, and
// the state goes last.
void SingleFileDownloadBean::reUse(std::string path, std::string url, OnLoadedBytes onLoaded,
                                   OnDownLoadError onErr, std::string md5Str, bool isPriority) {
  path_ = std::move(path);
  url_ = std::move(url);
  callback_ = std::move(onLoaded);
  on_err_ = std::move(onErr);
  md5_ = std::move(md5Str);
  is_priority_ = isPriority;
  data_.clear();
  download_speed_.store(0, std::memory_order_relaxed);
  retry_times_ = 0;
  down_load_len_ = 0;
  type_.store(DownloadResultType::Loading, std::memory_order_release);
}

std::shared_ptr<SingleFileBean> SingleFileDownloadBean::toThreadBean(
    std::shared_ptr<JobGroup> group) {
  // The job keeps the record alive while it runs, even after a Dispose drops it.
  auto self = shared_from_this();
  return std::make_shared<SingleFileBean>(
      url_, [self](std::span<const std::uint8_t> bytes) { self->WriteFunc(bytes); },
      [self] { self->OnDownloadOver(); }, [self] { self->DownLoadErr(); }, md5_,
      [self](std::int64_t speed) { self->OnDownLoadChanged(speed); }, std::move(group));
}

void SingleFileDownloadBean::WriteFunc(std::span<const std::uint8_t> bytes) {
  data_.assign(bytes.begin(), bytes.end());
}

// Publishes success last. If creating the directory or writing the file throws, the state is still
// Loading and handleSingleFile's catch turns the attempt into a failure, which can be retried.
void SingleFileDownloadBean::OnDownloadOver() {
  if (!path_.empty()) {
    host::fs::Path path(path_);
    if (path.has_parent_path()) host::fs::CreateDirectories(path.parent_path());
    // A temporary file of this write alone, replaced into place: two requests for one path never
    // share it, and the path never goes missing.
    host::fs::WriteAtomic(path, data_);
  }
  // Pairs with the acquire load in Update, so a pump that reads Over also sees the whole of data_.
  type_.store(DownloadResultType::Over, std::memory_order_release);
}

void SingleFileDownloadBean::DownLoadErr() {
  type_.store(DownloadResultType::Err, std::memory_order_release);
}

// The speed passed in is the number of bytes received so far in this attempt, not a rate;
// getDownloadLen adds these figures up.
void SingleFileDownloadBean::OnDownLoadChanged(std::int64_t speed) {
  if (type_.load(std::memory_order_relaxed) != DownloadResultType::Over)
    download_speed_.store(speed, std::memory_order_relaxed);
}

DownloadResultType SingleFileDownloadBean::Update() {
  switch (type_.load(std::memory_order_acquire)) {
    case DownloadResultType::Over: {
      std::vector<std::uint8_t> bytes = std::move(data_);
      // Measured before the bytes move to the callback. CallUpdate adds it to the total after
      // release, which leaves this field alone.
      down_load_len_ = static_cast<std::int64_t>(bytes.size());
      if (auto callback = std::move(callback_)) RunCallback([&] { callback(std::move(bytes)); });
      return release();
    }
    case DownloadResultType::Err:
      // The count is 0 at the first failure, so failures one to three see 0, 1 and 2 and are
      // retried; the fourth sees 3 and is reported.
      if (retry_times_ < 3) {
        type_.store(DownloadResultType::Retry, std::memory_order_relaxed);
        return DownloadResultType::Retry;
      }
      if (auto on_err = std::move(on_err_))
        RunCallback([&] { on_err(DownLoadException::DefaultException, std::nullopt); });
      return release();
    default:
      // A worker may have stored Over or Err since the switch read the state. CallUpdate keeps the
      // request in that case too, and the next pump reports it.
      return type_.load(std::memory_order_relaxed);
  }
}

// Must run before the new job is queued: after that a worker may store its result, which these
// resets would wipe out.
void SingleFileDownloadBean::retry() {
  data_.clear();
  download_speed_.store(0, std::memory_order_relaxed);
  ++retry_times_;
  type_.store(DownloadResultType::Loading, std::memory_order_relaxed);
}

DownloadResultType SingleFileDownloadBean::release() {
  type_.store(DownloadResultType::Recycle, std::memory_order_relaxed);
  data_ = {};
  callback_ = nullptr;
  on_err_ = nullptr;
  download_speed_.store(0, std::memory_order_relaxed);
  retry_times_ = 0;
  path_.clear();
  url_.clear();
  return DownloadResultType::Recycle;
}

// ---- SingleFileDownloadHandler ----

SingleFileDownloadHandler::SingleFileDownloadHandler(std::vector<ThreadBean*> threadBeans,
                                                     DownloadSettings settings)
    : thread_beans_(std::move(threadBeans)), settings_(settings) {}

SingleFileDownloadHandler::~SingleFileDownloadHandler() { Dispose(); }

void SingleFileDownloadHandler::CallDownload(std::string path, std::string url,
                                             OnLoadedBytes onLoaded, OnDownLoadError onErr,
                                             std::string md5Str, bool isPriority) {
  std::shared_ptr<SingleFileDownloadBean> request;
  if (!game_down_bean_recycles_.empty()) {
    request = std::move(game_down_bean_recycles_.front());
    game_down_bean_recycles_.pop_front();
    request->reUse(std::move(path), std::move(url), std::move(onLoaded), std::move(onErr),
                   std::move(md5Str), isPriority);
  } else {
    request = std::make_shared<SingleFileDownloadBean>(std::move(path), std::move(url),
                                                       std::move(onLoaded), std::move(onErr),
                                                       std::move(md5Str), isPriority);
  }
  ++total_load_count_;
  callSingleFile(request->toThreadBean(group_), request->IsPriority());
  game_down_beans_.push_back(std::move(request));
}

// Steps the index before using it, so with four workers the jobs go to 1, 2, 3, 0, 1 and so on.
// Retries come through here too and take the next turn.
void SingleFileDownloadHandler::callSingleFile(std::shared_ptr<DownloadBean> job, bool isPriority) {
  if (thread_beans_.empty()) return;
  cur_thread_index_ = (cur_thread_index_ + 1) % static_cast<int>(thread_beans_.size());
  thread_beans_[static_cast<std::size_t>(cur_thread_index_)]->addDownloadBean(std::move(job),
                                                                              isPriority);
}

void SingleFileDownloadHandler::CallUpdate() {
  // Callbacks may make new requests or dispose the handler: work on our own copy of the list.
  std::vector<std::shared_ptr<SingleFileDownloadBean>> visiting = std::move(game_down_beans_);
  game_down_beans_.clear();
  std::vector<std::shared_ptr<SingleFileDownloadBean>> kept = std::move(tmp_game_down_beans_);
  kept.clear();
  const std::uint64_t generation = generation_;
  // Goes backwards and appends to kept, so the order flips with each pump: A, B, C is visited as
  // C, B, A, kept in that order, and visited as A, B, C next time. Reports need not follow request
  // order.
  for (std::size_t i = visiting.size(); i-- > 0;) {
    auto& request = visiting[i];
    DownloadResultType type = request->Update();
    if (generation != generation_) return;  // disposed by a callback: nothing more reports
    switch (type) {
      case DownloadResultType::Retry:
        request->retry();
        callSingleFile(request->toThreadBean(group_), request->IsPriority());
        kept.push_back(std::move(request));
        break;
      case DownloadResultType::Recycle:
        // A request that failed for good adds 0, as its length was never set.
        total_download_len_ += request->DownLoadLen();
        game_down_bean_recycles_.push_back(std::move(request));
        break;
      default:
        kept.push_back(std::move(request));
        break;
    }
  }
  game_down_beans_.insert(game_down_beans_.end(), kept.begin(), kept.end());
  kept.clear();
  tmp_game_down_beans_ = std::move(kept);
}

void SingleFileDownloadHandler::handleSingleFile(const std::shared_ptr<DownloadBean>& job,
                                                 int /*index*/) {
  JobGroup::Scope scope(job->Group());
  if (!scope) return;
  const auto& group = *job->Group();
  try {
    host::http::Request request;
    request.url = job->URL();
    request.headers_timeout = settings_.single_stall_timeout;
    request.stall_timeout = settings_.single_stall_timeout;
    request.cancel = group.Token();
    if (const auto& changed = job->OnDownLoadChanged())
      request.on_progress = [&changed](std::uint64_t received, std::optional<std::uint64_t>) {
        changed(static_cast<std::int64_t>(received));
      };
    host::http::Response response = host::http::Get(request);
    // A cancelled attempt publishes nothing: its record stays in Loading and Dispose drops it.
    if (group.IsCancelled()) return;
    // Status 0 is a file URL's.
    bool ok = response.error == host::http::TransferError::None &&
              (response.status == 0 || (response.status >= 200 && response.status < 300));
    if (ok && !job->MD5().empty()) {
      auto digest = host::crypto::Md5(response.body);
      // Both sides are in lower case, so an MD5 given in capitals matches too.
      ok = HexLower(digest) == host::text::AsciiLower(job->MD5());
    }
    if (!ok) {
      if (job->OnDownLoadErr()) job->OnDownLoadErr()();
      return;
    }
    if (job->WriteFunc()) job->WriteFunc()(response.body);
    if (job->OnDownLoadOver()) job->OnDownLoadOver()();
    total_loaded_count_.fetch_add(1, std::memory_order_relaxed);
  } catch (...) {
    if (!group.IsCancelled() && job->OnDownLoadErr()) job->OnDownLoadErr()();
  }
}

// The figure falls when an attempt is retried, because retry sets its share back to 0. With 5
// bytes delivered and 40,000 received by a running attempt it gives 40,005.
std::int64_t SingleFileDownloadHandler::getDownloadLen() const {
  if (game_down_beans_.empty()) return 0;
  std::int64_t len = total_download_len_;
  for (const auto& request : game_down_beans_) len += request->DownloadSpeed();
  return len;
}

// Retries do not raise the request count, and a request that fails for good stays in it: one
// success out of two requests gives 0.5.
float SingleFileDownloadHandler::getProgress() const {
  if (total_load_count_ == 0) return 0.0f;
  return static_cast<float>(total_loaded_count_.load(std::memory_order_relaxed)) /
         static_cast<float>(total_load_count_);
}

// Waits first, so no running attempt touches a record while the lists are cleared. The new group
// lets later requests run, and the new generation makes a CallUpdate that is under way stop when a
// callback called this.
void SingleFileDownloadHandler::Dispose() {
  group_->CancelAndWait();
  group_ = std::make_shared<JobGroup>();
  ++generation_;
  game_down_beans_.clear();
  tmp_game_down_beans_.clear();
  game_down_bean_recycles_.clear();
}

}  // namespace corvane::update::download
