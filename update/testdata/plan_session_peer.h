// Builds plan sessions the way the runtime does, for the tests of the update flow.
#pragma once

#include <memory>
#include <vector>

#include "update/update_context.h"
#include "update/update_plan_session.h"

namespace corvane::update {

struct UpdatePlanSessionTestPeer {
  // A session over an empty context, without the coordinator that a prepared plan has.
  static std::shared_ptr<const UpdatePlanSession> Make(std::vector<UpdateTaskPtr> tasks,
                                                       bool skipped) {
    return UpdatePlanSession::Create(std::make_shared<UpdateContext>(), std::move(tasks), skipped,
                                     nullptr, "");
  }
};

}  // namespace corvane::update
