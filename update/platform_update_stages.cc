/*
 * Writes an information line for each update result on two platforms. The registration blocks tie
 * each register class to its assembly and type name; Register then adds one stage to the registry,
 * and the stage hands its results to the shared LogResult with the platform's name.
 */
#include "update/platform_update_stages.h"

#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "host/code/registration.h"
#include "host/errors.h"
#include "host/log/log.h"

namespace corvane::update {

CORVANE_REGISTER_TYPES(assembly, "Corvane.OnlineUpdate.Plugin.MiniGame") {
  assembly
      .Type<MiniGameUpdatePluginRegister>(
          "Wendmoor.Platform.MiniGame.UpdateFeature.MiniGameUpdatePluginRegister")
      .Interface<IUpdatePluginRegister>();
}

CORVANE_REGISTER_TYPES(assembly, "Corvane.OnlineUpdate.Plugin.QQ") {
  assembly.Type<QQUpdatePluginRegister>("Wendmoor.Platform.QQ.UpdateFeature.QQUpdatePluginRegister")
      .Interface<IUpdatePluginRegister>();
}

namespace {

void LogResult(std::string_view platform, const UpdateResultPtr& result) {
  // Checked before formatting, because type and operation are read through the task. A null result
  // raises the same error as a result without a task.
  if (!result || !result->Task())
    throw host::InvalidOperationException("The update result has no task.");
  host::log::Info(fmt::format("OnlineUpdate {} result: {}/{}, {}", platform,
                              MemberName(result->Task()->Type()),
                              MemberName(result->Task()->Operation()), MemberName(result->Code())));
}

}  // namespace

void MiniGameUpdatePluginRegister::Register(UpdateRegistry& registry, const UpdateContextPtr&) {
  // The context is unused, so the stage depends on nothing but the registry it is added to.
  registry.RegisterStage(std::make_shared<MiniGameUpdateStage>());
}

void MiniGameUpdateStage::AfterResult(const UpdateResultPtr& result, const UpdateContextPtr&) {
  LogResult("MiniGame", result);
}

void QQUpdatePluginRegister::Register(UpdateRegistry& registry, const UpdateContextPtr&) {
  registry.RegisterStage(std::make_shared<QQUpdateStage>());
}

void QQUpdateStage::AfterResult(const UpdateResultPtr& result, const UpdateContextPtr&) {
  LogResult("QQ", result);
}

}  // namespace corvane::update
