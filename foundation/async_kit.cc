/*
 * Holds delayed and per-frame actions as shared records in two keyed lists on one engine component
 * and steps both lists once per engine update. The static AsyncKit calls build a record, or take a
 * routine or key, and pass it to the component that Behaviour() finds or creates. In Update the
 * delayed list is given the frame time, the per-frame list is called directly, and completed
 * records are removed last. Both lists share the same add, remove and clean-up code, so their key
 * rules are the same.
 */
#include "foundation/async_kit.h"

#include <algorithm>

#include "host/engine/game_object.h"
#include "host/engine/time.h"

namespace corvane::foundation {

namespace engine = host::engine;
namespace tasks = host::tasks;

void AsyncDealData::PassTime(float time) {
  current_time_ += time;
  if (DelayTime > current_time_) return;
  // Taken off before the call, so an action that throws has already spent this delay and waits for
  // the next one before it is tried again.
  current_time_ -= DelayTime;
  Run();
}

void AsyncDealData::Run() {
  // A count below -1 matches neither branch: nothing is called, and since the count never reaches
  // 0 the record never becomes complete.
  if (RepeatCount == -1) {
    if (dealMethod) dealMethod();
  } else if (RepeatCount > 0) {
    if (dealMethod) dealMethod();
    --RepeatCount;
  }
}

void AsyncKitBehaviour::Add(Actions& actions, std::string key, Data data) {
  // Removing first keeps the key unique and moves a replaced action to the end of the list, where
  // the next pass starts. It must also come before the key is moved from.
  Remove(actions, key);
  actions.emplace_back(std::move(key), std::move(data));
}

void AsyncKitBehaviour::Remove(Actions& actions, std::string_view key) {
  const auto found =
      std::find_if(actions.begin(), actions.end(), [&](const auto& a) { return a.first == key; });
  if (found != actions.end()) actions.erase(found);
}

void AsyncKitBehaviour::AddAsyncData(std::string key, Data data) {
  Add(async_data_dict_, std::move(key), std::move(data));
}
void AsyncKitBehaviour::RemoveAsyncData(std::string_view key) { Remove(async_data_dict_, key); }
void AsyncKitBehaviour::AddUpdateAction(std::string key, Data data) {
  Add(update_action_dict_, std::move(key), std::move(data));
}
void AsyncKitBehaviour::RemoveUpdateAction(std::string_view key) {
  Remove(update_action_dict_, key);
}

void AsyncKitBehaviour::RemoveAllAction() {
  update_action_dict_.clear();
  async_data_dict_.clear();
}

void AsyncKitBehaviour::RemoveFinished(Actions& actions) {
  key_clean_.clear();
  // Keys are gathered first because erasing from the vector would invalidate this loop's
  // iterators. A null record is not complete, so it stays until its key is removed or replaced.
  for (const auto& [key, data] : actions)
    if (data && data->IsComplete()) key_clean_.push_back(key);
  for (const auto& key : key_clean_) Remove(actions, key);
}

void AsyncKitBehaviour::ClearUpdateActionFinished() { RemoveFinished(update_action_dict_); }

namespace {
// Walks newest first over the positions there were when the walk began; an action may add or
// remove actions, so a position past the end is skipped and each record is held while it runs.
template <typename F>
void Walk(const std::vector<std::pair<std::string, AsyncKitBehaviour::Data>>& actions, F&& visit) {
  for (std::size_t i = actions.size(); i-- > 0;) {
    if (i >= actions.size()) continue;
    if (AsyncKitBehaviour::Data data = actions[i].second) visit(*data);
  }
}
}  // namespace

void AsyncKitBehaviour::Update() {
  const auto delta = static_cast<float>(engine::Time::deltaTime());
  Walk(async_data_dict_, [&](AsyncDealData& data) { data.PassTime(delta); });
  try {
    // This pass looks at neither DelayTime nor RepeatCount. A record added with a count of 0
    // therefore runs once here and is removed below.
    Walk(update_action_dict_, [](AsyncDealData& data) {
      if (data.dealMethod) data.dealMethod();
    });
  } catch (...) {
    // A failing per-frame action only ends this frame's pass.
  }
  // Not reached when a delayed action throws. A record already at 0 then stays in the list without
  // running until a later update gets this far.
  RemoveFinished(async_data_dict_);
  ClearUpdateActionFinished();
}

std::mutex AsyncKit::SynClock;

AsyncKitBehaviour& AsyncKit::Behaviour() {
  static engine::Ref<AsyncKitBehaviour> behaviour;
  std::lock_guard lock(SynClock);
  // The static reference outlives the component; this test is what leads to a new one after the
  // old one was destroyed.
  if (!behaviour) {
    engine::GameObject* object = engine::GameObject::Create("AsyncKit");
    behaviour = object->AddComponent<AsyncKitBehaviour>();
    engine::Object::DontDestroyOnLoad(object);
  }
  return *behaviour.get();
}

tasks::RoutineHandle AsyncKit::StartCoroutine(tasks::Routine routine) {
  return Behaviour().StartCoroutine(std::move(routine));
}
void AsyncKit::StopCoroutine(const tasks::RoutineHandle& routine) {
  Behaviour().StopCoroutine(routine);
}
tasks::RoutineHandle AsyncKit::StartCoroutine(std::string name, tasks::Routine routine) {
  return Behaviour().StartCoroutine(std::move(name), std::move(routine));
}
void AsyncKit::StopCoroutine(std::string_view name) { Behaviour().StopCoroutine(name); }
void AsyncKit::StopAllCoroutine() { Behaviour().StopAllCoroutines(); }

// A repeat of 0 is accepted: the action never runs and its record is dropped by the next clean-up.
void AsyncKit::StartAction(std::string key, AsyncDealData::DealMethod method, float delayTime,
                           std::int32_t repeat) {
  auto data = std::make_shared<AsyncDealData>();
  data->dealMethod = std::move(method);
  data->DelayTime = delayTime;
  data->RepeatCount = repeat;
  Behaviour().AddAsyncData(std::move(key), std::move(data));
}
// Touches the delayed list only, so a per-frame action under the same key goes on. Like the other
// calls it goes through Behaviour(), so even a stop creates the component when none is alive.
void AsyncKit::StopAction(std::string_view key) { Behaviour().RemoveAsyncData(key); }
void AsyncKit::StopAllAction() { Behaviour().RemoveAllAction(); }

void AsyncKit::StartUpdateAction(std::string key, AsyncDealData::DealMethod method, float time) {
  auto data = std::make_shared<AsyncDealData>();
  data->dealMethod = std::move(method);
  data->DelayTime = time;
  // A count of -1 is never complete, so the clean-up leaves the action in place until it is
  // stopped or replaced.
  data->RepeatCount = -1;
  Behaviour().AddUpdateAction(std::move(key), std::move(data));
}
void AsyncKit::StopUpdateAction(std::string_view key) { Behaviour().RemoveUpdateAction(key); }

}  // namespace corvane::foundation
