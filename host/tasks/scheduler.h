// The main-thread scheduler: the main thread's identity, work posted from other threads, and the
// waits of suspended tasks resumed at the frame phases the player loop runs. Also the registry of
// suspended task frames, so a reset can end them.
// Threading: Post() and IsMainThread() are thread-safe; everything else is the main thread's.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvane::host::tasks {

// Phases of a frame at which suspended tasks resume.
enum class Phase {
  Update,           // after the components' Update
  AfterLateUpdate,  // after the components' LateUpdate
  EndOfFrame,       // at the end of the frame, before marked objects are destroyed
};

namespace detail {

// The link between a suspended coroutine and whoever resumes it. The awaiter that suspended
// clears `handle` when it is destroyed (its frame went away), so a late resumer finds nothing.
struct Resumption {
  std::coroutine_handle<> handle;
};
using ResumptionPtr = std::shared_ptr<Resumption>;

// Resumes once: the handle is taken before resuming. Main thread.
void Resume(const ResumptionPtr& resumption);
// Resumes inline on the main thread, otherwise posts the resumption to it.
void ResumeOnMainThread(ResumptionPtr resumption);

// Queues a wait: at the named phase of frame `min_frame` or later, resume once `ready` (when
// given) returns true. `ready` is only called while the waiter is alive.
void Wait(Phase phase, ResumptionPtr resumption, std::int64_t min_frame,
          std::function<bool()> ready = {});

// An intrusive list of coroutine frames. Not locked; the process-wide registry below locks it.
struct FrameNode {
  std::coroutine_handle<> handle;
  FrameNode* prev = nullptr;
  FrameNode* next = nullptr;
  bool linked() const noexcept { return next != nullptr; }
};
class FrameList {
 public:
  FrameList() noexcept { head_.prev = head_.next = &head_; }
  FrameList(const FrameList&) = delete;
  FrameList& operator=(const FrameList&) = delete;
  void Link(FrameNode& node) noexcept;
  static void Unlink(FrameNode& node) noexcept;
  // Unlinks and returns the oldest frame, or null.
  std::coroutine_handle<> PopFront() noexcept;
  template <typename F>
  void ForEach(F&& f) const {
    for (const FrameNode* n = head_.next; n != &head_; n = n->next) f(n->handle);
  }
  bool empty() const noexcept { return head_.next == &head_; }

 private:
  FrameNode head_;
};

// The process-wide registry of task frames that have not finished. Thread-safe.
void LinkFrame(FrameNode& node);
void UnlinkFrame(FrameNode& node);
// True while Scheduler::Reset destroys frames: their tasks stay pending instead of canceled.
bool Resetting();
// A doomed frame is never resumed again; it stays suspended until its owner destroys it.
void DoomFrame(std::coroutine_handle<> frame);

}  // namespace detail

class Scheduler {
 public:
  // The calling thread becomes the main thread (the thread that loads the library by default).
  static void BindMainThread();
  static bool IsMainThread();
  // Runs `work` on the main thread at the next frame's posted-work step. Any thread.
  static void Post(std::function<void()> work);

  // The player loop's steps. A failure of posted work is logged and the rest still runs.
  // Returns how much posted work ran.
  static std::size_t RunPosted();
  // Blocks the main thread until work is posted or `deadline` passes; true when work is waiting.
  // For synchronous waits that must let workers finish: pair it with RunPosted.
  static bool WaitForPosted(std::chrono::steady_clock::time_point deadline);
  // Resumes the waits of `phase` that were queued before this call and are due.
  static void RunPhase(Phase phase);
  static std::size_t PendingWaits();

  // Drops posted work and waits and destroys every suspended task frame. Main thread, never from
  // inside a task.
  static void Reset();
};

}  // namespace corvane::host::tasks
