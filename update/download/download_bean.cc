/*
 * Counts the jobs inside a group under one mutex, with one condition variable that both cuts
 * pauses short on a stop and tells the stopping owner when the last job has left.
 */
#include "update/download/download_bean.h"

namespace corvane::update::download {

bool JobGroup::Enter() {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  ++inside_;
  return true;
}

void JobGroup::Leave() {
  std::lock_guard lock(mutex_);
  if (--inside_ == 0) changed_.notify_all();
}

void JobGroup::CancelAndWait() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  // Outside our lock: the source runs the transfers' wakers under its own.
  source_.Cancel();
  // Enter refuses newcomers by now, so inside_ can only fall. A job must not call this from inside
  // its own group: it would wait for its own Leave.
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return inside_ == 0; });
}

bool JobGroup::Pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, pause, [&] { return stopped_; });
}

std::string HexLower(std::span<const std::uint8_t> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (std::uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace corvane::update::download
