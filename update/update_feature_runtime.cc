#include "update/update_feature_runtime.h"

#include <fmt/format.h>

#include <exception>

#include "host/errors.h"
#include "host/log/log.h"

namespace corvane::update {
namespace {

struct State {
  UpdateEvent<UpdateResultPtr> result_published;
  UpdateEvent<UpdateFlowCompletedInfo> flow_completed;
};

State& GetState() {
  // Subscribers may come from code images and other threads; never destroyed at exit.
  static State& state = *new State;
  return state;
}

}  // namespace

UpdateEvent<UpdateResultPtr>& UpdateFeatureRuntime::ResultPublished() {
  return GetState().result_published;
}

UpdateEvent<UpdateFlowCompletedInfo>& UpdateFeatureRuntime::FlowCompleted() {
  return GetState().flow_completed;
}

void UpdateFeatureRuntime::ResetSessionSubscriptions() {
  GetState().result_published.Clear();
  GetState().flow_completed.Clear();
}

void UpdateFeatureRuntime::PublishResult(const UpdateResultPtr& result) {
  try {
    GetState().result_published.Invoke(result);
  } catch (...) {
    host::log::Error(fmt::format("OnlineUpdate result subscriber failed: {}",
                                 host::ErrorText(std::current_exception())));
  }
}

void UpdateFeatureRuntime::PublishFlowCompleted(const UpdateContextPtr& context,
                                                bool can_continue_startup) {
  try {
    GetState().flow_completed.Invoke(UpdateFlowCompletedInfo(context, can_continue_startup));
  } catch (...) {
    host::log::Error(fmt::format("OnlineUpdate flow completed subscriber failed: {}",
                                 host::ErrorText(std::current_exception())));
  }
}

}  // namespace corvane::update
