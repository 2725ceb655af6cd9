// AsyncKit: step-wise routines, keyed delayed or repeating actions and keyed per-frame actions
// for any code, run by one persistent engine component (AsyncKitBehaviour on the object
// "AsyncKit", kept across scene loads, created on first use and again after it is destroyed).
// A key names at most one delayed and one per-frame action; starting one under a key in use
// replaces it. Actions and routines vanish with the component.
// Threading: main thread. Only the creation of the component takes the lock SynClock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/engine/component.h"
#include "host/tasks/routine.h"

namespace corvane::foundation {

// One action: fires after DelayTime seconds of frame time, RepeatCount times (-1: without end).
class AsyncDealData {
 public:
  using DealMethod = std::function<void()>;

  float DelayTime = 1;
  DealMethod dealMethod;  // may be empty: the count still drops
  std::int32_t RepeatCount = 1;

  bool IsComplete() const noexcept { return RepeatCount == 0; }
  // Adds `time`; once DelayTime is reached, takes it off once and runs: at most once per call,
  // the surplus carried to the next. A delay of 0 or less runs on every call.
  void PassTime(float time);

 private:
  // Calls the method while the count is above 0 or -1, then counts down (not after an error).
  void Run();

  float current_time_ = 0;
};

class AsyncKitBehaviour : public host::engine::Component {
 public:
  using Data = std::shared_ptr<AsyncDealData>;

  // Replace whatever the key held; a null record is kept and skipped.
  void AddAsyncData(std::string key, Data data);
  void RemoveAsyncData(std::string_view key);
  void AddUpdateAction(std::string key, Data data);
  void RemoveUpdateAction(std::string_view key);
  // Empties the per-frame actions, then the delayed ones.
  void RemoveAllAction();
  // Removes the per-frame actions whose record is complete.
  void ClearUpdateActionFinished();

 protected:
  // Each frame: the delayed pass (an error leaves the frame step at once), the per-frame pass
  // (an error ends the pass and is dropped), then the removal of completed actions. Both passes
  // walk newest first over the positions counted when they begin.
  void Update() override;

 private:
  // Insertion order, so a pass can walk newest first; few keys, so a linear search.
  using Actions = std::vector<std::pair<std::string, Data>>;
  static void Add(Actions& actions, std::string key, Data data);
  static void Remove(Actions& actions, std::string_view key);
  void RemoveFinished(Actions& actions);

  Actions async_data_dict_;
  Actions update_action_dict_;
  std::vector<std::string> key_clean_;
};

class AsyncKit {
 public:
  AsyncKit() = delete;

  // Guards the creation of the component.
  static std::mutex SynClock;

  // The component, created (with its object) when there is none alive.
  static AsyncKitBehaviour& Behaviour();

  static host::tasks::RoutineHandle StartCoroutine(host::tasks::Routine routine);
  static void StopCoroutine(const host::tasks::RoutineHandle& routine);
  // A routine started under a name, stopped by that name.
  static host::tasks::RoutineHandle StartCoroutine(std::string name, host::tasks::Routine routine);
  static void StopCoroutine(std::string_view name);
  static void StopAllCoroutine();

  static void StartAction(std::string key, AsyncDealData::DealMethod method, float delayTime,
                          std::int32_t repeat = 1);
  static void StopAction(std::string_view key);
  // Stops the delayed and the per-frame actions; routines keep running.
  static void StopAllAction();
  // Runs `method` every frame; `time` is kept in the record but never read.
  static void StartUpdateAction(std::string key, AsyncDealData::DealMethod method, float time);
  static void StopUpdateAction(std::string_view key);
};

}  // namespace corvane::foundation
