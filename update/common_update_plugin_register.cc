/*
 * Compares the local and remote resource versions of an update context, turns differences into
 * tasks, and carries those tasks out. Providers only propose: they put a type, an operation, a
 * priority and a URL into a task, and an executor later recognises the task by its type and
 * operation pair. Executors report through the completion callback, at once for app packages and
 * from the startup runner's callbacks for the catalog. The resulting UpdateResult is what the
 * notifier turns into a log line. No part keeps state between calls.
 */
#include "update/common_update_plugin_register.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/code/registration.h"
#include "host/engine/application.h"
#include "host/log/log.h"
#include "host/text.h"
#include "update/startup_resource_update_api.h"
#include "update/update_context.h"
#include "update/update_version_utility.h"

namespace corvane::update {

// The assembly and type names are plain strings that the compiler does not check against the
// class, so renaming the class or its namespace leaves them as they are.
CORVANE_REGISTER_TYPES(assembly, "Corvane.OnlineUpdate.Common") {
  assembly
      .Type<CommonUpdatePluginRegister>(
          "Corvane.Startup.UpdateFeature.Common.CommonUpdatePluginRegister")
      .Interface<IUpdatePluginRegister>();
}

namespace {

// These texts become task reasons and result messages, and the tests compare them literally.
constexpr std::string_view kMajorNewer = "Target package resVersion major is newer.";
constexpr std::string_view kExternalChannel = "Package update requires external channel.";
constexpr std::string_view kCatalogOnly = "Update Assets catalog only.";
constexpr std::string_view kOpened = "Open update url.";
constexpr std::string_view kEmptyUrl = "Empty update url.";
constexpr std::string_view kNotWebUrl = "Update url is not an http or https address.";
constexpr std::string_view kThroughChannel = "Please update through the channel.";
constexpr std::string_view kCatalogComplete =
    "Catalog update complete; Active committed by ResourceSecurity Coordinator.";

// The closing false means that no restart is asked for here, even after an app package URL was
// opened.
UpdateResultPtr Result(const UpdateTaskPtr& task, UpdateResultCode code, std::string message) {
  return std::make_shared<const UpdateResult>(task, code, std::move(message), false);
}

// Both resource versions of the context, when both parse.
bool TryGetResVersions(const UpdateContext& context, std::optional<UpdateVersion>& local,
                       std::optional<UpdateVersion>& remote) {
  // The remote version is tried first, and the local one is not read when that fails. Callers may
  // use the two optionals only after true.
  return context.TryGetRemoteResVersion(remote) && context.TryGetLocalResVersion(local);
}

// Only web addresses leave the app: any other scheme could start a local handler.
bool IsWebUrl(std::string_view url) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (url.size() > scheme.size() &&
        host::text::EqualsIgnoreAsciiCase(url.substr(0, scheme.size()), scheme))
      return true;
  }
  return false;
}

}  // namespace

void CommonUpdatePluginRegister::Register(UpdateRegistry& registry, const UpdateContextPtr&) {
  registry.RegisterProvider(std::make_shared<AppPackageUpdateProvider>());
  registry.RegisterProvider(std::make_shared<ResourceCatalogUpdateProvider>());
  // The three accept different type and operation pairs, so no task fits two of them and their
  // order does not decide which one runs.
  registry.RegisterExecutor(std::make_shared<OpenUrlAppUpdateExecutor>());
  registry.RegisterExecutor(std::make_shared<ExternalAppUpdateExecutor>());
  registry.RegisterExecutor(std::make_shared<ResourceCatalogUpdateExecutor>());
  registry.RegisterStage(std::make_shared<ResourceUpdateStage>());
  registry.RegisterNotifier(std::make_shared<LogOnlyUpdateNotifier>());
}

// --- Providers ---

std::vector<UpdateTaskPtr> AppPackageUpdateProvider::Collect(const UpdateContextPtr& context) {
  std::optional<UpdateVersion> local, remote;
  if (!context || !TryGetResVersions(*context, local, remote)) return {};
  // Only the major part counts: 1.9.0 against 2.0.0 goes on, while 1.2.3 against 1.3.0 gives 1 >=
  // 1 and proposes no package.
  if (local->Major() >= remote->Major()) return {};
  const std::string& url = context->AppUpdate().UpdateUrl();
  // The URL goes into the task untrimmed and with its scheme unchecked; the open-URL executor does
  // both before it opens anything.
  if (!host::text::IsBlank(url)) {
    return {std::make_shared<const UpdateTask>(UpdateTaskType::AppPackage, UpdateOperation::OpenUrl,
                                               kPriority, url, std::string(kMajorNewer))};
  }
  return {std::make_shared<const UpdateTask>(UpdateTaskType::AppPackage,
                                             UpdateOperation::PlatformExternal, kPriority, "",
                                             std::string(kExternalChannel))};
}

std::vector<UpdateTaskPtr> ResourceCatalogUpdateProvider::Collect(const UpdateContextPtr& context) {
  std::optional<UpdateVersion> local, remote;
  if (!context || !TryGetResVersions(*context, local, remote)) return {};
  if (UpdateVersionUtility::Compare(local, remote) == 0) return {};
  return {std::make_shared<const UpdateTask>(
      UpdateTaskType::ResourceModule, UpdateOperation::ExistingResourcePipeline, kPriority,
      context->AssetsRoute().RemoteBaseUrl(), std::string(kCatalogOnly))};
}

// --- Executors ---

bool OpenUrlAppUpdateExecutor::CanExecute(const UpdateTaskPtr& task) {
  // The null test here is what lets Execute dereference the task without one of its own.
  return task && task->Type() == UpdateTaskType::AppPackage &&
         task->Operation() == UpdateOperation::OpenUrl;
}

void OpenUrlAppUpdateExecutor::Execute(const UpdateTaskPtr& task, const UpdateContextPtr&,
                                       UpdateCompletion complete) {
  const std::string_view url = host::text::Trim(task->Url());
  // IsWebUrl would refuse an empty URL too; the separate test gives it its own message.
  if (url.empty()) {
    complete(Result(task, UpdateResultCode::Failed, std::string(kEmptyUrl)));
    return;
  }
  if (!IsWebUrl(url)) {
    complete(Result(task, UpdateResultCode::Failed, std::string(kNotWebUrl)));
    return;
  }
  host::engine::Application::OpenURL(std::string(url));
  // Success means that the address was handed to the system. Whether the player installs anything
  // is not observed.
  complete(Result(task, UpdateResultCode::Success, std::string(kOpened)));
}

bool ExternalAppUpdateExecutor::CanExecute(const UpdateTaskPtr& task) {
  return task && task->Type() == UpdateTaskType::AppPackage &&
         task->Operation() == UpdateOperation::PlatformExternal;
}

void ExternalAppUpdateExecutor::Execute(const UpdateTaskPtr& task, const UpdateContextPtr&,
                                        UpdateCompletion complete) {
  complete(Result(task, UpdateResultCode::Failed, std::string(kThroughChannel)));
}

bool ResourceCatalogUpdateExecutor::CanExecute(const UpdateTaskPtr& task) {
  return task && task->Type() == UpdateTaskType::ResourceModule &&
         task->Operation() == UpdateOperation::ExistingResourcePipeline;
}

void ResourceCatalogUpdateExecutor::Execute(const UpdateTaskPtr& task,
                                            const UpdateContextPtr& context,
                                            UpdateCompletion complete) {
  // The route comes from the context, not from the task's URL, and a null context falls back to a
  // default route. Both callbacks hold the task and the completion by value because they run after
  // Execute has returned.
  StartupCatalogUpdateRunner::UpdateCatalogOnly(
      context ? context->AssetsRoute() : UpdateAssetsRoute(),
      [task, complete] {
        complete(Result(task, UpdateResultCode::Success, std::string(kCatalogComplete)));
      },
      [task, complete](const std::string& message) {
        complete(Result(task, UpdateResultCode::Failed, message));
      });
}

// --- Stage and notifier ---

void ResourceUpdateStage::OnPlanBuilt(const std::vector<UpdateTaskPtr>&, const UpdateContextPtr&) {
  // The tasks are not looked at, so the line also appears for a plan without any resource task.
  host::log::Info("OnlineUpdate resource update is handled by existing module pipeline.");
}

void LogOnlyUpdateNotifier::Notify(const UpdateResultPtr& result) {
  if (!result) return;
  const UpdateTaskPtr& task = result->Task();
  const std::string type = task ? MemberName(task->Type()) : std::string();
  const std::string operation = task ? MemberName(task->Operation()) : std::string();
  // A missing executor counts as an error like a failure. Error lines carry the message; the other
  // branch prints the name of the code instead, so the message of a success is not logged.
  if (result->Code() == UpdateResultCode::Failed ||
      result->Code() == UpdateResultCode::MissingExecutor) {
    host::log::Error(
        fmt::format("OnlineUpdate failed: {}/{}, {}", type, operation, result->Message()));
  } else {
    host::log::Info(
        fmt::format("OnlineUpdate result: {}/{}, {}", type, operation, MemberName(result->Code())));
  }
}

}  // namespace corvane::update
