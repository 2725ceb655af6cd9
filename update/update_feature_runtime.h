// The static entry of the update flow. It raises two process-wide events: every result that a
// coordinator publishes, and the end of every flow.
// Threading: subscribing, unsubscribing and clearing are safe from any thread (the subscriber
// list is replaced whole under a lock); the events are raised on the main thread, outside the
// lock, to the subscribers present when the raise began.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "host/event.h"
#include "update/update_records.h"

namespace corvane::update {

class UpdateFeatureRuntime;

// An event whose subscribers are called in subscription order.
template <class Arg>
class UpdateEvent {
 public:
  using Handler = std::function<void(const Arg&)>;

  host::EventToken Attach(Handler handler) {
    std::lock_guard lock(mutex_);
    auto next = entries_ ? std::make_shared<std::vector<Entry>>(*entries_)
                         : std::make_shared<std::vector<Entry>>();
    const host::EventToken token = ++last_token_;
    next->push_back({token, std::move(handler)});
    entries_ = std::move(next);
    return token;
  }
  // False when the token is not attached.
  bool Detach(host::EventToken token) {
    std::lock_guard lock(mutex_);
    if (!entries_) return false;
    auto next = std::make_shared<std::vector<Entry>>(*entries_);
    if (std::erase_if(*next, [token](const Entry& e) { return e.token == token; }) == 0)
      return false;
    entries_ = std::move(next);
    return true;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.reset();
  }
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return entries_ ? entries_->size() : 0;
  }

 private:
  friend class UpdateFeatureRuntime;
  struct Entry {
    host::EventToken token;
    Handler handler;
  };

  // Calls the subscribers of the moment; an error of one ends the call and reaches the caller.
  void Invoke(const Arg& arg) const {
    std::shared_ptr<const std::vector<Entry>> snapshot;
    {
      std::lock_guard lock(mutex_);
      snapshot = entries_;
    }
    if (!snapshot) return;
    for (const Entry& entry : *snapshot) {
      if (entry.handler) entry.handler(arg);
    }
  }

  mutable std::mutex mutex_;
  std::shared_ptr<const std::vector<Entry>> entries_;  // guarded by mutex_; never changed in place
  host::EventToken last_token_ = 0;                    // guarded by mutex_
};

class UpdateFeatureRuntime {
 public:
  UpdateFeatureRuntime() = delete;

  // Every result a coordinator publishes, after its restart flag was settled.
  static UpdateEvent<UpdateResultPtr>& ResultPublished();
  // The end of every flow, with its verdict.
  static UpdateEvent<UpdateFlowCompletedInfo>& FlowCompleted();
  // Removes every subscriber of both events.
  static void ResetSessionSubscriptions();

 private:
  friend class UpdateCoordinator;

  // A failing subscriber ends that publication and is logged.
  static void PublishResult(const UpdateResultPtr& result);
  static void PublishFlowCompleted(const UpdateContextPtr& context, bool can_continue_startup);
};

}  // namespace corvane::update
