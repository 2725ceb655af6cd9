/*
 * Holds work and suspended coroutines until the main thread reaches the right point of a frame.
 * Other threads hand in closures through Post, which RunPosted takes as a batch; waits go into one
 * queue per phase, which RunPhase goes through. Both resume coroutines through a shared Resumption
 * whose handle is emptied on use. A separate list of unfinished frames lets Reset destroy them,
 * and a set of doomed frames keeps Resume from running them again.
 */
#include "host/tasks/scheduler.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/log/log.h"
#include "host/main_thread.h"
#include "host/tasks/clock.h"

namespace corvane::host::tasks {
namespace {

// An empty `ready` means that reaching `min_frame` is enough.
struct WaitEntry {
  detail::ResumptionPtr resumption;
  std::int64_t min_frame;
  std::function<bool()> ready;
};

// `posted_mutex` guards `posted` and `frames_mutex` guards `frames`; `waits` and `resetting` have
// no lock and belong to the main thread.
struct State {
  std::mutex posted_mutex;
  std::condition_variable posted_ready;
  std::vector<std::function<void()>> posted;

  // Indexed by the numeric value of Phase, so its size must match the number of phases.
  std::vector<WaitEntry> waits[3];

  std::mutex frames_mutex;
  detail::FrameList frames;
  // Frames of owners destroyed during the frame; guarded by frames_mutex.
  std::unordered_set<void*> doomed;
  // Lets IsDoomed, asked on each resume, skip the lock while no frame is doomed.
  std::atomic<bool> any_doomed{false};
  bool resetting = false;
};

State& S() {
  static State& state = *new State;  // never destroyed: frames stay reachable until the end
  return state;
}

}  // namespace

namespace detail {

bool IsDoomed(std::coroutine_handle<> frame) {
  State& s = S();
  if (!s.any_doomed.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(s.frames_mutex);
  return s.doomed.count(frame.address()) != 0;
}

// A doomed frame loses its handle here without running, so this wait is used up and the frame
// stays suspended.
void Resume(const ResumptionPtr& resumption) {
  if (!resumption) return;
  auto handle = std::exchange(resumption->handle, nullptr);
  if (handle && !IsDoomed(handle)) handle.resume();
}

void ResumeOnMainThread(ResumptionPtr resumption) {
  if (Scheduler::IsMainThread()) {
    Resume(resumption);
  } else {
    Scheduler::Post([r = std::move(resumption)] { Resume(r); });
  }
}

void Wait(Phase phase, ResumptionPtr resumption, std::int64_t min_frame,
          std::function<bool()> ready) {
  CheckMainThread("a frame wait (NextFrame, Yield, Delay, WaitUntil, EndOfFrame)");
  S().waits[static_cast<int>(phase)].push_back(
      {std::move(resumption), min_frame, std::move(ready)});
}

// Inserts before the sentinel `head_`, which is the tail of the ring, so PopFront takes the
// oldest. The ring has no null ends, so an empty list needs no special case.
void FrameList::Link(FrameNode& node) noexcept {
  node.prev = head_.prev;
  node.next = &head_;
  head_.prev->next = &node;
  head_.prev = &node;
}

// Does nothing for a node already taken out, so a frame removed by PopFront can be unlinked again
// when it is destroyed. The neighbours are all it needs, hence static.
void FrameList::Unlink(FrameNode& node) noexcept {
  if (!node.linked()) return;
  node.prev->next = node.next;
  node.next->prev = node.prev;
  node.prev = node.next = nullptr;
}

std::coroutine_handle<> FrameList::PopFront() noexcept {
  if (empty()) return nullptr;
  FrameNode* node = head_.next;
  Unlink(*node);
  return node->handle;
}

void LinkFrame(FrameNode& node) {
  State& s = S();
  std::lock_guard lock(s.frames_mutex);
  s.frames.Link(node);
}

// Once the last doomed frame is gone the flag is cleared, and IsDoomed goes back to its path
// without the lock.
void UnlinkFrame(FrameNode& node) {
  State& s = S();
  std::lock_guard lock(s.frames_mutex);
  FrameList::Unlink(node);
  // The frame is going away: its address may be reused by a new frame.
  if (!s.doomed.empty() && s.doomed.erase(node.handle.address()) && s.doomed.empty())
    s.any_doomed.store(false, std::memory_order_release);
}

void DoomFrame(std::coroutine_handle<> frame) {
  State& s = S();
  std::lock_guard lock(s.frames_mutex);
  s.doomed.insert(frame.address());
  s.any_doomed.store(true, std::memory_order_release);
}

bool Resetting() { return S().resetting; }

}  // namespace detail

void Scheduler::BindMainThread() { host::BindMainThread(); }

bool Scheduler::IsMainThread() { return host::IsMainThread(); }

void Scheduler::Post(std::function<void()> work) {
  State& s = S();
  {
    std::lock_guard lock(s.posted_mutex);
    s.posted.push_back(std::move(work));
  }
  s.posted_ready.notify_all();
}

bool Scheduler::WaitForPosted(std::chrono::steady_clock::time_point deadline) {
  CheckMainThread("Scheduler::WaitForPosted");
  State& s = S();
  std::unique_lock lock(s.posted_mutex);
  // The condition is tested before sleeping and after each wake-up, so work already queued returns
  // at once. Nothing is taken from the queue.
  return s.posted_ready.wait_until(lock, deadline, [&] { return !s.posted.empty(); });
}

std::size_t Scheduler::RunPosted() {
  CheckMainThread("Scheduler::RunPosted");
  State& s = S();
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(s.posted_mutex);
    // The lock is held only for the swap, so running work may call Post; what it posts waits for
    // the next call.
    batch.swap(s.posted);
  }
  for (auto& work : batch) {
    try {
      work();
    } catch (...) {
      log::Exception(std::current_exception());
    }
  }
  return batch.size();
}

void Scheduler::RunPhase(Phase phase) {
  CheckMainThread("Scheduler::RunPhase");
  auto& queue = S().waits[static_cast<int>(phase)];
  if (queue.empty()) return;
  const std::int64_t frame = Clock::FrameCount();
  // Waits queued while this batch resumes belong to a later pass; those not yet due keep their
  // place ahead of them.
  std::vector<WaitEntry> batch;
  batch.swap(queue);
  std::vector<WaitEntry> kept;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    WaitEntry& entry = batch[i];
    // The waiter is gone or was already resumed: drop the entry without calling `ready`, which may
    // refer to the destroyed awaiter.
    if (!entry.resumption->handle) continue;
    // The frame is tested first, so `ready` is not called early. A wait queued in frame 7 with
    // `min_frame` 8 is kept for the rest of frame 7 and can resume in frame 8.
    if (frame < entry.min_frame || (entry.ready && !entry.ready())) {
      kept.push_back(std::move(entry));
      continue;
    }
    detail::Resume(entry.resumption);
  }
  // If A is not yet due and B, on resuming, queues C, the queue becomes A, C. With nothing kept,
  // it already holds just the new waits.
  if (!kept.empty()) {
    for (auto& entry : queue) kept.push_back(std::move(entry));
    queue.swap(kept);
  }
}

// Entries whose waiter is gone stay queued until the next pass of their phase, so they are left
// out of the count.
std::size_t Scheduler::PendingWaits() {
  std::size_t n = 0;
  for (const auto& queue : S().waits)
    for (const auto& entry : queue) n += entry.resumption->handle ? 1 : 0;
  return n;
}

void Scheduler::Reset() {
  CheckMainThread("Scheduler::Reset");
  State& s = S();
  {
    // Declared outside the lock so the closures are destroyed after it is released; their
    // destructors may run code that posts.
    std::vector<std::function<void()>> dropped;
    {
      std::lock_guard lock(s.posted_mutex);
      dropped.swap(s.posted);
    }
  }
  for (auto& queue : s.waits) std::vector<WaitEntry>().swap(queue);
  s.resetting = true;
  // Takes one frame at a time, since destroying one may remove others from the list. The destroy
  // happens outside the lock because UnlinkFrame takes the same mutex.
  for (;;) {
    std::coroutine_handle<> handle;
    {
      std::lock_guard lock(s.frames_mutex);
      handle = s.frames.PopFront();
    }
    if (!handle) break;
    handle.destroy();
  }
  s.resetting = false;
}

}  // namespace corvane::host::tasks
