/*
 * Logs a numbered trace of the resource steps in a cold start and checks their order. Begin resets
 * the shared State and records ColdStart; Checkpoint then asks ResourceSecurityFlowOrder whether a
 * step may follow the last accepted one. MarkLoadingViewStage stores which asset request should
 * come first, and AssetsRequest compares the first one with it. A refused step or an unexpected
 * request is logged as an error. Decisions are made under the State's mutex, and log lines are
 * written after it is released.
 */
#include "startup/resource_security_flow_trace.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <mutex>

#include "host/errors.h"
#include "host/log/log.h"
#include "host/text.h"

namespace corvane::startup {
namespace {

using FlowCheckpoint = ResourceSecurityFlowCheckpoint;
using FirstRequest = ResourceSecurityFirstAssetsRequest;

// The member name appears inside error texts, the stage is the tag of the log line.
struct CheckpointInfo {
  std::string_view member;
  std::string_view stage;
};

// Find uses the checkpoint's numeric value as the index, so every row must stand at the position
// of its value. A new checkpoint needs its row there, a larger array size and a case in
// GetExpectedNext.
constexpr std::array<CheckpointInfo, 9> kCheckpoints = {{
    {"ColdStart", "COLD_START"},
    {"LocalConfigReady", "LOCAL_CONFIG_READY"},
    {"SecurityConfigReady", "SECURITY_CONFIG_READY"},
    {"BaselineCatalogReady", "BASELINE_CATALOG_READY"},
    {"LoadingViewStarted", "LOADING_VIEW_STARTED"},
    {"LoadingViewBound", "LOADING_VIEW_BOUND"},
    {"LoadingViewFailed", "LOADING_VIEW_FAILED"},
    {"TargetCatalogDecisionCompleted", "TARGET_CATALOG_DECISION_COMPLETED"},
    {"CodePackManifestRequested", "CODEPACK_MANIFEST_REQUESTED"},
}};

// Indexed by the numeric value of the request, so the order matters here as well.
constexpr std::array<std::string_view, 3> kFirstRequests = {
    "DefaultLoadingView", "CodePackManifest", "OptionalLoadingSkinOrCodePackManifest"};

// Returns null for a value outside the table, such as -1 or 9 with nine rows. MemberName then
// falls back to the number and GetCheckpointStage to "UNKNOWN".
const CheckpointInfo* Find(FlowCheckpoint checkpoint) {
  const auto index = static_cast<std::int32_t>(checkpoint);
  if (index < 0 || index >= static_cast<std::int32_t>(kCheckpoints.size())) return nullptr;
  return &kCheckpoints[static_cast<std::size_t>(index)];
}

// The mutex guards the order, the two flags and the expected request. The sequence is atomic
// instead, because Write and WriteError raise it without holding the lock.
struct State {
  std::mutex sync_root;
  ResourceSecurityFlowOrder order;
  std::atomic<std::int32_t> sequence{0};
  bool started = false;
  bool first_assets_request_recorded = false;
  // Empty until MarkLoadingViewStage sets it, which is how AssetsRequest notices a request that
  // came too early.
  std::optional<FirstRequest> expected_first_assets_request;
};

State& GetState() {
  // Created on first use; C++ makes this initialization happen once even when several threads
  // arrive together.
  static State state;
  return state;
}

bool Contains(std::string_view text, std::string_view fragment) {
  return text.find(fragment) != std::string_view::npos;
}

}  // namespace

std::string MemberName(ResourceSecurityFlowCheckpoint checkpoint) {
  if (const CheckpointInfo* info = Find(checkpoint)) return std::string(info->member);
  // A value without a row is still readable in the log, for example "12".
  return std::to_string(static_cast<std::int32_t>(checkpoint));
}

std::string MemberName(ResourceSecurityFirstAssetsRequest request) {
  const auto index = static_cast<std::int32_t>(request);
  if (index >= 0 && index < static_cast<std::int32_t>(kFirstRequests.size()))
    return std::string(kFirstRequests[static_cast<std::size_t>(index)]);
  return std::to_string(index);
}

// --- ResourceSecurityFlowOrder ---

std::optional<ResourceSecurityFlowCheckpoint> ResourceSecurityFlowOrder::Last() const {
  if (checkpoints_.empty()) return std::nullopt;
  return checkpoints_.back();
}

// Appends the checkpoint only when it is accepted, so after a refusal the next one is still judged
// against the last accepted step. After LocalConfigReady, for example, BaselineCatalogReady is
// refused, and SecurityConfigReady is accepted right afterwards.
bool ResourceSecurityFlowOrder::TryRecord(ResourceSecurityFlowCheckpoint checkpoint,
                                          std::string& error) {
  error.clear();
  if (checkpoints_.empty()) {
    if (checkpoint != FlowCheckpoint::ColdStart) {
      error = fmt::format("首个检查点必须是 {}，实际为 {}。", MemberName(FlowCheckpoint::ColdStart),
                          MemberName(checkpoint));
      return false;
    }
  } else if (!IsAllowedNext(checkpoints_.back(), checkpoint)) {
    error = fmt::format("检查点顺序错误：上一个是 {}，实际为 {}。", MemberName(checkpoints_.back()),
                        MemberName(checkpoint));
    return false;
  }
  checkpoints_.push_back(checkpoint);
  return true;
}

// LoadingViewStarted is the one step with two possible successors, bound or failed. The other
// steps have a single successor.
bool ResourceSecurityFlowOrder::IsAllowedNext(ResourceSecurityFlowCheckpoint previous,
                                              ResourceSecurityFlowCheckpoint next) {
  switch (previous) {
    case FlowCheckpoint::LoadingViewFailed:
      return next == FlowCheckpoint::TargetCatalogDecisionCompleted;
    case FlowCheckpoint::LoadingViewStarted:
      return next == FlowCheckpoint::LoadingViewBound || next == FlowCheckpoint::LoadingViewFailed;
    default:
      return next == GetExpectedNext(previous);
  }
}

// Gives the single successor on the normal path. For LoadingViewStarted that is LoadingViewBound;
// the failed branch is known only to IsAllowedNext. Both branches meet again at
// TargetCatalogDecisionCompleted.
ResourceSecurityFlowCheckpoint ResourceSecurityFlowOrder::GetExpectedNext(
    ResourceSecurityFlowCheckpoint checkpoint) {
  switch (checkpoint) {
    case FlowCheckpoint::ColdStart:
      return FlowCheckpoint::LocalConfigReady;
    case FlowCheckpoint::LocalConfigReady:
      return FlowCheckpoint::SecurityConfigReady;
    case FlowCheckpoint::SecurityConfigReady:
      return FlowCheckpoint::BaselineCatalogReady;
    case FlowCheckpoint::BaselineCatalogReady:
      return FlowCheckpoint::LoadingViewStarted;
    case FlowCheckpoint::LoadingViewStarted:
      return FlowCheckpoint::LoadingViewBound;
    case FlowCheckpoint::LoadingViewBound:
    case FlowCheckpoint::LoadingViewFailed:
      return FlowCheckpoint::TargetCatalogDecisionCompleted;
    case FlowCheckpoint::TargetCatalogDecisionCompleted:
      return FlowCheckpoint::CodePackManifestRequested;
    case FlowCheckpoint::CodePackManifestRequested:
      // The last step has no successor to return, so asking for one raises.
      throw host::InvalidOperationException("CodePack manifest 请求是本次启动资源顺序的终点。");
  }
  // Reached by a value that none of the cases lists.
  throw host::ArgumentOutOfRangeException(
      "checkpoint", fmt::format("Specified argument was out of the range of valid values. "
                                "Actual value was {}.",
                                static_cast<std::int32_t>(checkpoint)));
}

ResourceSecurityFirstAssetsRequest ResourceSecurityFlowRequestPlan::GetFirstRequest(
    bool has_prebound_loading_view) {
  // A view already in the scene makes the default prefab request unnecessary, so the skin or the
  // manifest is expected first.
  return has_prebound_loading_view ? FirstRequest::OptionalLoadingSkinOrCodePackManifest
                                   : FirstRequest::DefaultLoadingView;
}

// --- ResourceSecurityFlowTrace ---

void ResourceSecurityFlowTrace::Begin(std::string_view source) {
  State& s = GetState();
  {
    std::lock_guard lock(s.sync_root);
    s.order = ResourceSecurityFlowOrder();
    std::string unused;
    // The order has just been emptied, so ColdStart is accepted and the error text can be ignored.
    s.order.TryRecord(FlowCheckpoint::ColdStart, unused);
    // Numbering restarts with each run; the line written below gets seq=001 unless another thread
    // logs in between.
    s.sequence.store(0);
    s.started = true;
    s.first_assets_request_recorded = false;
    s.expected_first_assets_request.reset();
  }
  Write(GetCheckpointStage(FlowCheckpoint::ColdStart), "source=" + Sanitize(source));
}

void ResourceSecurityFlowTrace::Step(std::string_view stage, std::string_view message) {
  Write(stage, Sanitize(message));
}

void ResourceSecurityFlowTrace::Checkpoint(ResourceSecurityFlowCheckpoint checkpoint,
                                           std::string_view message) {
  State& s = GetState();
  std::string error;
  {
    std::lock_guard lock(s.sync_root);
    s.order.TryRecord(checkpoint, error);
  }
  // TryRecord clears the text first and fills it only on refusal, so a blank text means the step
  // was accepted.
  if (host::text::IsBlank(error)) {
    Write(GetCheckpointStage(checkpoint), Sanitize(message));
    return;
  }
  WriteError("FLOW_ORDER_VIOLATION",
             fmt::format("checkpoint={}, error={}, message={}", MemberName(checkpoint),
                         Sanitize(error), Sanitize(message)));
}

void ResourceSecurityFlowTrace::MarkLoadingViewStage(bool has_prebound_loading_view) {
  State& s = GetState();
  {
    // The expectation is stored before the checkpoint is logged, so a request arriving right after
    // is already judged by it. The lock must be released before Checkpoint is called, because that
    // takes the same mutex and std::mutex cannot be locked twice by one thread.
    std::lock_guard lock(s.sync_root);
    s.expected_first_assets_request =
        ResourceSecurityFlowRequestPlan::GetFirstRequest(has_prebound_loading_view);
  }
  Checkpoint(FlowCheckpoint::LoadingViewStarted,
             has_prebound_loading_view
                 ? "场景已有 LoadingView，跳过默认 prefab 请求；首个资源请求预期为可选皮肤或 "
                   "CodePack manifest。"
                 : "场景没有预置 LoadingView，首个资源请求预期为默认 LoadingView "
                   "InstantiateAsync。");
}

void ResourceSecurityFlowTrace::AssetsRequest(std::string_view operation, std::string_view address,
                                              std::string_view caller) {
  // These cleaned copies are for the log only. The comparison below uses the raw arguments,
  // because a blank caller turned into "-" would no longer count as blank.
  const std::string op = Sanitize(operation);
  const std::string addr = Sanitize(address);
  const std::string who = Sanitize(caller);
  const std::string request = fmt::format("{}, address={}, caller={}", op, addr, who);

  State& s = GetState();
  bool first;
  bool started;
  std::optional<FirstRequest> expected;
  {
    std::lock_guard lock(s.sync_root);
    // Reading and setting the flag under one lock means that, of several requests arriving
    // together, only one is treated as the first. The flag is set even when the flow has not
    // started; Begin clears it again.
    first = !s.first_assets_request_recorded;
    s.first_assets_request_recorded = true;
    started = s.started;
    expected = s.expected_first_assets_request;
  }

  std::string_view stage = "ASSETS_REQUEST";
  // A request before Begin is reported as such and not compared with any expectation, as none
  // belongs to it yet.
  if (!started) {
    stage = "ASSETS_BEFORE_FLOW";
    WriteError(stage, "Assets 请求发生在冷启动轨迹建立前，operation=" + request);
  } else if (first) {
    stage = "FIRST_ASSETS_REQUEST";
    if (!expected) {
      WriteError("FIRST_REQUEST_BEFORE_LOADING_STAGE",
                 "首个 Assets 请求发生在 LoadingViewStarted 之前，operation=" + request);
    } else if (!MatchesExpectedRequest(*expected, operation, address, caller)) {
      WriteError("FIRST_REQUEST_UNEXPECTED",
                 fmt::format("expected={}, operation={}, address={}, caller={}",
                             MemberName(*expected), op, addr, who));
    }
  }
  // Written for every request, so one that broke a rule leaves two lines: the error and this one.
  Write(stage, "operation=" + request);
}

std::string ResourceSecurityFlowTrace::DescribeMode(int mode) {
  switch (mode) {
    case 0:
      return "mode=0(GM_DIRECT)";
    case 1:
      return "mode=1(REMOTE_SERVICE)";
    case 2:
      return "mode=2(PACKAGED_KEY)";
    default:
      // An unlisted number is kept in the text, so 7 gives "mode=7(UNKNOWN)".
      return fmt::format("mode={}(UNKNOWN)", mode);
  }
}

// Unlike Begin, this leaves the order empty and the flow not started, so the next checkpoint must
// be ColdStart and a request is logged as ASSETS_BEFORE_FLOW.
void ResourceSecurityFlowTrace::ResetForTest() {
  State& s = GetState();
  std::lock_guard lock(s.sync_root);
  s.order = ResourceSecurityFlowOrder();
  s.sequence.store(0);
  s.started = false;
  s.first_assets_request_recorded = false;
  s.expected_first_assets_request.reset();
}

void ResourceSecurityFlowTrace::Write(std::string_view stage, std::string_view message) {
  // fetch_add returns the value before the addition, so the first line after a reset gets 1,
  // printed as 001. Numbers above 999 are printed in full.
  const std::int32_t n = GetState().sequence.fetch_add(1) + 1;
  // Only the stage is cleaned here; callers must pass a message whose variable parts have already
  // been through Sanitize.
  host::log::Info(fmt::format("{} seq={:03} stage={} {}", Prefix, n, Sanitize(stage), message));
}

void ResourceSecurityFlowTrace::WriteError(std::string_view stage, std::string_view message) {
  const std::int32_t n = GetState().sequence.fetch_add(1) + 1;
  host::log::Error(fmt::format("{} seq={:03} stage={} {}", Prefix, n, Sanitize(stage), message));
}

// Keeps each entry on one log line. Line breaks are replaced one for one, so "a\r\nb" becomes "a",
// two spaces and "b"; blank input becomes "-" so the field is never empty.
std::string ResourceSecurityFlowTrace::Sanitize(std::string_view value) {
  if (host::text::IsBlank(value)) return "-";
  std::string out(value);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string_view ResourceSecurityFlowTrace::GetCheckpointStage(
    ResourceSecurityFlowCheckpoint checkpoint) {
  const CheckpointInfo* info = Find(checkpoint);
  return info ? info->stage : std::string_view("UNKNOWN");
}

// The default view is matched by exact operation and address, whoever the caller is. The other two
// go by a provider name anywhere in the caller text and ignore the address, so renaming a provider
// class means changing the text here too.
bool ResourceSecurityFlowTrace::MatchesExpectedRequest(ResourceSecurityFirstAssetsRequest expected,
                                                       std::string_view operation,
                                                       std::string_view address,
                                                       std::string_view caller) {
  // A load without a caller cannot be attributed to a provider, so it never matches.
  const bool loads = operation == "LoadAssetAsync" && !host::text::IsBlank(caller);
  switch (expected) {
    case FirstRequest::DefaultLoadingView:
      return operation == "InstantiateAsync" && address == "Local/StartUp/LoadingView";
    case FirstRequest::CodePackManifest:
      return loads && Contains(caller, "CodePackManifestProvider");
    case FirstRequest::OptionalLoadingSkinOrCodePackManifest:
      return loads && (Contains(caller, "AssetsStartupLoadingSkinProvider") ||
                       Contains(caller, "CodePackManifestProvider"));
  }
  return false;
}

}  // namespace corvane::startup
