// TimerUtils: frame timers on one persistent component (the object "TimerService_Instance", kept
// across scene loads, created on first use and again after it is destroyed). A timer counts down
// by the scaled frame time and fires its callback once per period, `loop` times (-1: without
// end). New timers join and stopped timers leave through an operation queue drained at the start
// of the next frame step, so the set of timers never changes while it is walked; restarting a
// live id updates it in place at once.
// Threading: main thread; only IDGenerator::GetNextID takes a lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/object_pool.h"
#include "host/engine/component.h"

namespace corvane::foundation {

// Hands out ids 1, 2, 3, ...
class IDGenerator {
 public:
  std::int32_t GetNextID();

 private:
  std::int32_t current_id_ = 0;
  std::mutex lock_;
};

// One timer. The service owns and recycles the records; LeftTime, LoopTimes and IsActive may be
// changed from outside.
class TimerData {
 public:
  using TimerCallback = std::function<void()>;

  // A record from the pool, counting `delay` seconds per period.
  static std::unique_ptr<TimerData> CreateTimerData(ObjectPool& objectPool, std::int32_t id,
                                                    TimerCallback callback, float delay,
                                                    std::int32_t loop = 1, bool active = true);
  // Clears every field and gives the record to the pool.
  static void Recycle(std::unique_ptr<TimerData> data, ObjectPool& objectPool);

  // The same settings as CreateTimerData; the id stays.
  void OnUpdateData(TimerCallback callback, float delay, std::int32_t loop = 1, bool active = true);

  std::int32_t TimerID() const noexcept { return timer_id_; }
  // Empty when none (or once recycled).
  const TimerCallback& Callback() const noexcept;
  float DelayTime() const noexcept { return delay_time_; }
  float LeftTime() const noexcept { return left_time_; }
  void SetLeftTime(float value) noexcept { left_time_ = value; }
  std::int32_t LoopTimes() const noexcept { return loop_times_; }
  void SetLoopTimes(std::int32_t value) noexcept { loop_times_ = value; }
  bool IsActive() const noexcept { return is_active_; }
  void SetIsActive(bool value) noexcept { is_active_ = value; }
  bool IsLoop() const noexcept { return loop_times_ == -1; }

 private:
  friend class TimerUtils;
  void Destroy() noexcept;

  std::int32_t timer_id_ = 0;
  // Shared, so a callback that restarts its own timer replaces the stored one while the running
  // copy stays alive.
  std::shared_ptr<const TimerCallback> callback_;
  float delay_time_ = 0;
  float left_time_ = 0;
  std::int32_t loop_times_ = 0;
  bool is_active_ = false;
};

class TimerUtils : public host::engine::Component {
 public:
  // The live service, created (with its object) when there is none.
  static TimerUtils& Instance();

  // Starts a timer under `timerID`, or a new id when it is below 1, and returns the id; a live
  // timer of that id is updated in place at once, otherwise the timer joins at the next drain.
  // An empty callback returns `timerID` and does nothing.
  std::int32_t StartTimer(float delay, TimerData::TimerCallback callback, std::int32_t loop = 1,
                          std::int32_t timerID = 0);
  // Makes a live timer inactive at once and removes it at the next drain. 0 does nothing.
  void StopTimer(std::int32_t timerID);

 protected:
  // One frame step: drain the queue, then count down and fire the active timers. A callback's
  // error leaves the step at once.
  void Update() override;
  void OnDestroy() override;

 private:
  // A deferred change to the set of live timers.
  struct Operation {
    bool add;
    std::int32_t id;
    TimerData::TimerCallback callback;
    float delay;
    std::int32_t loop;
  };

  TimerData* Find(std::int32_t id) const;
  void Run(Operation& operation);
  void Drain();

  IDGenerator id_generator_;
  // The live timers in the order they joined; a removed one leaves a null slot until the drain
  // ends, so indexes stay valid while the queue runs.
  std::vector<std::unique_ptr<TimerData>> callbacks_;
  std::unordered_map<std::int32_t, std::size_t> index_;
  bool has_holes_ = false;
  std::vector<TimerData*> pending_callbacks_;
  std::deque<Operation> operation_queue_;
  ObjectPool object_pool_;
};

}  // namespace corvane::foundation
