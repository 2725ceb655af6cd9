// The vocabulary every update plug-in shares with the update flow: the enumerations, the task a
// provider proposes, the result an executor answers with and the report of a finished flow.
// Enumerations keep any 32-bit value, since plug-ins may pass values outside their lists; log
// lines print them with MemberName.
// Threading: tasks and results are immutable once built; the flow uses them on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace corvane::update {

class UpdateContext;
using UpdateContextPtr = std::shared_ptr<UpdateContext>;

enum class UpdateTaskType : std::int32_t {
  AppPackage = 1,
  NativeLibrary = 2,
  ResourceModule = 3,
};

// How a task is carried out.
enum class UpdateOperation : std::int32_t {
  NotifyOnly = 0,
  OpenUrl = 1,
  PlatformExternal = 2,
  PackageSoLib = 3,
  ExistingResourcePipeline = 4,
};

enum class UpdateResultCode : std::int32_t {
  Success = 1,
  Failed = 2,
  Skipped = 3,
  MissingExecutor = 4,
};

// Which tasks a plan keeps.
enum class UpdatePlanScope : std::int32_t {
  AppAndNativeOnly = 1,
  IncludeResourceCatalog = 2,
};

// The member's name, or the decimal value for one outside the list.
std::string MemberName(UpdateTaskType value);
std::string MemberName(UpdateOperation value);
std::string MemberName(UpdateResultCode value);
std::string MemberName(UpdatePlanScope value);

class UpdateTask final {
 public:
  // Stored as passed, not trimmed; an empty url stands for none.
  UpdateTask(UpdateTaskType type, UpdateOperation operation, std::int32_t priority, std::string url,
             std::string reason)
      : type_(type),
        operation_(operation),
        priority_(priority),
        url_(std::move(url)),
        reason_(std::move(reason)) {}

  UpdateTaskType Type() const noexcept { return type_; }
  UpdateOperation Operation() const noexcept { return operation_; }
  // Lower runs first: the built-in providers use 100 (app package), 200 (native library) and
  // 300 (resource catalog).
  std::int32_t Priority() const noexcept { return priority_; }
  const std::string& Url() const noexcept { return url_; }
  // Readable by people.
  const std::string& Reason() const noexcept { return reason_; }

 private:
  UpdateTaskType type_;
  UpdateOperation operation_;
  std::int32_t priority_;
  std::string url_;
  std::string reason_;
};
using UpdateTaskPtr = std::shared_ptr<const UpdateTask>;

class UpdateResult final {
 public:
  UpdateResult(UpdateTaskPtr task, UpdateResultCode code, std::string message,
               bool requires_restart)
      : task_(std::move(task)),
        code_(code),
        message_(std::move(message)),
        requires_restart_(requires_restart) {}

  // May be null.
  const UpdateTaskPtr& Task() const noexcept { return task_; }
  UpdateResultCode Code() const noexcept { return code_; }
  const std::string& Message() const noexcept { return message_; }
  bool RequiresRestart() const noexcept { return requires_restart_; }

 private:
  UpdateTaskPtr task_;
  UpdateResultCode code_;
  std::string message_;
  bool requires_restart_;
};
using UpdateResultPtr = std::shared_ptr<const UpdateResult>;

// The end of one update flow.
struct UpdateFlowCompletedInfo {
  UpdateFlowCompletedInfo(UpdateContextPtr context, bool can_continue_startup)
      : Context(std::move(context)), CanContinueStartup(can_continue_startup) {}

  UpdateContextPtr Context;
  // The coordinator's verdict after its last published result.
  bool CanContinueStartup;
};

}  // namespace corvane::update
