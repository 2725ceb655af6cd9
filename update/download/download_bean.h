// The jobs that the download workers run, and the group that a handler's jobs belong to. A job is
// built on the owner's thread, queued to a worker and run there once; its callbacks run on the
// worker. A group lets its owner stop the group's jobs and wait until none of them runs any more,
// so no job of a disposed download touches its files afterwards.
// Threading: a job is handed over whole through the worker's queue; JobGroup is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "host/tasks/cancellation.h"

namespace corvane::update::download {

enum class DownType : std::int32_t { NONE = -1, LARGEFILE = 0, SINGLEFILE = 1 };

class JobGroup {
 public:
  // Watched by the group's HTTP transfers.
  host::tasks::CancellationToken Token() const noexcept { return source_.Token(); }
  bool IsCancelled() const noexcept { return source_.IsCancellationRequested(); }

  // A job enters before it does anything and leaves when done; false once the group is stopped.
  bool Enter();
  void Leave();
  // Stops the group's transfers and pauses, then waits until no job is inside. Idempotent.
  void CancelAndWait();
  // Sleeps `pause` unless the group is stopped first; false when stopped.
  bool Pause(std::chrono::milliseconds pause);

  // Enters for the life of the object.
  class Scope {
   public:
    explicit Scope(std::shared_ptr<JobGroup> group)
        : group_(std::move(group)), entered_(group_ && group_->Enter()) {}
    ~Scope() {
      if (entered_) group_->Leave();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    explicit operator bool() const noexcept { return entered_; }

   private:
    std::shared_ptr<JobGroup> group_;
    bool entered_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool stopped_ = false;
  host::tasks::CancellationSource source_;
};

// A job for a worker. Callbacks may be empty.
class DownloadBean {
 public:
  using WriteFunction = std::function<void(std::span<const std::uint8_t> bytes)>;
  using Notify = std::function<void()>;
  using Changed = std::function<void(std::int64_t progress)>;

  DownloadBean(std::string url, Notify on_over, Notify on_err, WriteFunction write_func,
               DownType down_type, Changed on_changed, std::shared_ptr<JobGroup> group)
      : url_(std::move(url)),
        on_over_(std::move(on_over)),
        on_err_(std::move(on_err)),
        down_type_(down_type),
        write_func_(std::move(write_func)),
        on_changed_(std::move(on_changed)),
        group_(std::move(group)) {}
  virtual ~DownloadBean() = default;

  const std::string& URL() const noexcept { return url_; }
  const Notify& OnDownLoadOver() const noexcept { return on_over_; }
  const Notify& OnDownLoadErr() const noexcept { return on_err_; }
  DownType downType() const noexcept { return down_type_; }
  const WriteFunction& WriteFunc() const noexcept { return write_func_; }
  const Changed& OnDownLoadChanged() const noexcept { return on_changed_; }
  // The expected MD5 as hexadecimal digits, empty for none.
  virtual const std::string& MD5() const = 0;
  const std::shared_ptr<JobGroup>& Group() const noexcept { return group_; }

 private:
  std::string url_;
  Notify on_over_;
  Notify on_err_;
  DownType down_type_;
  WriteFunction write_func_;
  Changed on_changed_;
  std::shared_ptr<JobGroup> group_;
};

class SingleFileBean final : public DownloadBean {
 public:
  SingleFileBean(std::string url, WriteFunction write_func, Notify on_over, Notify on_err,
                 std::string md5, Changed on_changed, std::shared_ptr<JobGroup> group)
      : DownloadBean(std::move(url), std::move(on_over), std::move(on_err), std::move(write_func),
                     DownType::SINGLEFILE, std::move(on_changed), std::move(group)),
        md5_(std::move(md5)) {}
  const std::string& MD5() const override { return md5_; }

 private:
  std::string md5_;
};

// Lower-case hexadecimal digits of `digest`, without separators.
std::string HexLower(std::span<const std::uint8_t> digest);

}  // namespace corvane::update::download
