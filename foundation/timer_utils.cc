/*
 * Runs countdown timers from a vector of records, with a map from id to position for lookup.
 * StartTimer and StopTimer change a live record directly and queue whatever adds or removes one;
 * Update applies the queue through Drain, then walks a snapshot of the records, firing those that
 * are due and queueing a stop for those that are finished. Records are fetched from an object pool
 * and cleared on the way back. After a drain the vector has no null slots and the map matches its
 * positions.
 */
#include "foundation/timer_utils.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "host/engine/game_object.h"
#include "host/engine/time.h"

namespace corvane::foundation {

namespace engine = host::engine;

std::int32_t IDGenerator::GetNextID() {
  std::lock_guard lock(lock_);
  // Wraps to 1 rather than to negative ids, which StartTimer would not accept back.
  current_id_ = current_id_ == std::numeric_limits<std::int32_t>::max() ? 1 : current_id_ + 1;
  return current_id_;
}

std::unique_ptr<TimerData> TimerData::CreateTimerData(ObjectPool& objectPool, std::int32_t id,
                                                      TimerCallback callback, float delay,
                                                      std::int32_t loop, bool active) {
  auto data = objectPool.Fetch<TimerData>();
  data->timer_id_ = id;
  data->OnUpdateData(std::move(callback), delay, loop, active);
  return data;
}

void TimerData::Recycle(std::unique_ptr<TimerData> data, ObjectPool& objectPool) {
  data->Destroy();
  objectPool.Recycle(std::move(data));
}

void TimerData::OnUpdateData(TimerCallback callback, float delay, std::int32_t loop, bool active) {
  callback_ = callback ? std::make_shared<const TimerCallback>(std::move(callback)) : nullptr;
  delay_time_ = delay;
  left_time_ = delay;
  loop_times_ = loop;
  is_active_ = active;
}

// The shared empty function gives callers something to refer to when no callback is stored.
// Otherwise the reference lasts only until the record is updated or recycled.
const TimerData::TimerCallback& TimerData::Callback() const noexcept {
  static const TimerCallback none;
  return callback_ ? *callback_ : none;
}

void TimerData::Destroy() noexcept {
  timer_id_ = 0;
  callback_ = nullptr;
  delay_time_ = 0;
  left_time_ = 0;
  loop_times_ = 0;
  is_active_ = false;
}

TimerUtils& TimerUtils::Instance() {
  static engine::Ref<TimerUtils> instance;
  if (!instance) {
    engine::GameObject* object = engine::GameObject::Create("TimerService_Instance");
    engine::Object::DontDestroyOnLoad(object);
    instance = object->AddComponent<TimerUtils>();
  }
  return *instance.get();
}

TimerData* TimerUtils::Find(std::int32_t id) const {
  const auto found = index_.find(id);
  return found == index_.end() ? nullptr : callbacks_[found->second].get();
}

std::int32_t TimerUtils::StartTimer(float delay, TimerData::TimerCallback callback,
                                    std::int32_t loop, std::int32_t timerID) {
  // Tested before an id is drawn, so an ignored call uses up no number.
  if (!callback) return timerID;
  if (timerID < 1) timerID = id_generator_.GetNextID();
  if (TimerData* live = Find(timerID)) {
    live->OnUpdateData(std::move(callback), delay, loop, true);
  } else {
    operation_queue_.push_back({true, timerID, std::move(callback), delay, loop});
  }
  return timerID;
}

void TimerUtils::StopTimer(std::int32_t timerID) {
  if (timerID == 0) return;
  if (TimerData* live = Find(timerID)) live->SetIsActive(false);
  // Queued even if nothing is live under the id, since its add may still be waiting further ahead
  // in the queue.
  operation_queue_.push_back({false, timerID, nullptr, 0, 0});
}

void TimerUtils::Run(Operation& operation) {
  if (operation.add) {
    // Two starts of one id before a drain queue two adds; the first wins and the second is
    // dropped.
    if (index_.contains(operation.id)) return;
    index_.emplace(operation.id, callbacks_.size());
    callbacks_.push_back(TimerData::CreateTimerData(object_pool_, operation.id,
                                                    std::move(operation.callback), operation.delay,
                                                    operation.loop, true));
    return;
  }
  const auto found = index_.find(operation.id);
  if (found == index_.end()) return;
  // Moving the record out leaves a null slot, so the positions of later records hold for the rest
  // of the queue.
  TimerData::Recycle(std::move(callbacks_[found->second]), object_pool_);
  index_.erase(found);
  has_holes_ = true;
}

void TimerUtils::Drain() {
  while (!operation_queue_.empty()) {
    Operation operation = std::move(operation_queue_.front());
    operation_queue_.pop_front();
    Run(operation);
  }
  if (!has_holes_) return;
  // Closing the gaps shifts records, so positions are written anew: with slot 1 of 0, 1, 2
  // removed, the record at 2 moves to 1.
  std::erase(callbacks_, nullptr);
  for (std::size_t i = 0; i < callbacks_.size(); ++i) index_[callbacks_[i]->TimerID()] = i;
  has_holes_ = false;
}

void TimerUtils::Update() {
  Drain();
  if (callbacks_.empty()) return;
  pending_callbacks_.clear();
  for (const auto& data : callbacks_) pending_callbacks_.push_back(data.get());
  const auto delta = static_cast<float>(engine::Time::deltaTime());
  // By index: a callback that destroys the service empties the snapshot. Records stay valid
  // meanwhile, since they leave only at a drain (or go to the pool, cleared and inactive).
  for (std::size_t i = 0; i < pending_callbacks_.size(); ++i) {
    TimerData& data = *pending_callbacks_[i];
    if (!data.IsActive()) continue;
    data.SetLeftTime(data.LeftTime() - delta);
    if (data.LeftTime() > 0) continue;
    // If the callback throws, the lines below are skipped: the time left stays at or below zero
    // and the timer is due again in the next step.
    if (const auto callback = data.callback_) (*callback)();
    // The full delay is set again and any overshoot is dropped, so a timer fires at most once a
    // step: a delay of 0.25 with a frame of 1 second fires once, not four times.
    data.SetLeftTime(data.DelayTime());
    if (data.IsLoop()) continue;
    // Any other negative count fires once; the lowest one must not wrap around.
    if (data.LoopTimes() > std::numeric_limits<std::int32_t>::min()) {
      data.SetLoopTimes(data.LoopTimes() - 1);
    }
    // A count of 3 goes to 2, 1, 0 and stops after the third firing; 0 becomes -1 here and stops
    // after the first.
    if (data.LoopTimes() < 1) StopTimer(data.TimerID());
  }
}

void TimerUtils::OnDestroy() {
  // Emptying the snapshot first ends a walk in Update that may be calling this through a callback.
  pending_callbacks_.clear();
  operation_queue_.clear();
  for (auto& data : callbacks_)
    if (data) TimerData::Recycle(std::move(data), object_pool_);
  callbacks_.clear();
  index_.clear();
  has_holes_ = false;
}

}  // namespace corvane::foundation
