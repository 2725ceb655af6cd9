// The built-in plug-in assemblies of the mini-game and QQ platforms,
// "Corvane.OnlineUpdate.Plugin.MiniGame" and "Corvane.OnlineUpdate.Plugin.QQ": each registers
// one stage that writes an information line for every published result.
// Threading: main thread, as every plug-in call.
#pragma once

#include <vector>

#include "update/update_registry.h"

namespace corvane::update {

class MiniGameUpdatePluginRegister final : public IUpdatePluginRegister {
 public:
  void Register(UpdateRegistry& registry, const UpdateContextPtr& context) override;
};

// "OnlineUpdate MiniGame result: {type}/{operation}, {code}". A result without a task raises,
// which the coordinator logs as a stage failure.
class MiniGameUpdateStage final : public IUpdateFlowStage {
 public:
  void OnPlanBuilt(const std::vector<UpdateTaskPtr>&, const UpdateContextPtr&) override {}
  void BeforeExecute(const UpdateTaskPtr&, const UpdateContextPtr&) override {}
  void AfterResult(const UpdateResultPtr& result, const UpdateContextPtr& context) override;
};

class QQUpdatePluginRegister final : public IUpdatePluginRegister {
 public:
  void Register(UpdateRegistry& registry, const UpdateContextPtr& context) override;
};

// "OnlineUpdate QQ result: {type}/{operation}, {code}"; a result without a task raises.
class QQUpdateStage final : public IUpdateFlowStage {
 public:
  void OnPlanBuilt(const std::vector<UpdateTaskPtr>&, const UpdateContextPtr&) override {}
  void BeforeExecute(const UpdateTaskPtr&, const UpdateContextPtr&) override {}
  void AfterResult(const UpdateResultPtr& result, const UpdateContextPtr& context) override;
};

}  // namespace corvane::update
