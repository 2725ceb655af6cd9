// The startup flow trace: the ordered milestone log of one start of the app. Every component on
// the startup road writes numbered one-line entries through it; it also checks that the nine
// checkpoints of a start arrive once each in their fixed order and that the first asset request
// is the one the loading stage announced, reporting every breach as an error line.
// Thread-safe: any operation may be called from any thread. State changes happen under one lock,
// line numbers come from an atomic counter, and no line is written while the lock is held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::startup {

enum class ResourceSecurityFlowCheckpoint : std::int32_t {
  ColdStart = 0,
  LocalConfigReady = 1,
  SecurityConfigReady = 2,
  BaselineCatalogReady = 3,
  LoadingViewStarted = 4,
  LoadingViewBound = 5,
  LoadingViewFailed = 6,
  TargetCatalogDecisionCompleted = 7,
  CodePackManifestRequested = 8,
};

// The first asset request the loading stage expects.
enum class ResourceSecurityFirstAssetsRequest : std::int32_t {
  DefaultLoadingView = 0,
  CodePackManifest = 1,
  OptionalLoadingSkinOrCodePackManifest = 2,
};

// Member names as printed in error lines; a value outside the enumeration prints as its number.
std::string MemberName(ResourceSecurityFlowCheckpoint checkpoint);
std::string MemberName(ResourceSecurityFirstAssetsRequest request);

// The checkpoints recorded in one trace run, only ever appended to. Not thread-safe on its own:
// the trace guards it with its lock.
class ResourceSecurityFlowOrder {
 public:
  std::optional<ResourceSecurityFlowCheckpoint> Last() const;
  // Appends the checkpoint and returns true when the order allows it; otherwise returns false
  // with the reason in `error` and changes nothing. After CodePackManifestRequested it raises
  // InvalidOperationException.
  bool TryRecord(ResourceSecurityFlowCheckpoint checkpoint, std::string& error);
  // TryRecord's rule for a non-empty order. Raises ArgumentOutOfRangeException ("checkpoint")
  // for a previous value outside the enumeration.
  static bool IsAllowedNext(ResourceSecurityFlowCheckpoint previous,
                            ResourceSecurityFlowCheckpoint next);
  // The single successor; LoadingViewStarted gives LoadingViewBound, the main road.
  static ResourceSecurityFlowCheckpoint GetExpectedNext(ResourceSecurityFlowCheckpoint checkpoint);

 private:
  std::vector<ResourceSecurityFlowCheckpoint> checkpoints_;
};

struct ResourceSecurityFlowRequestPlan {
  static ResourceSecurityFirstAssetsRequest GetFirstRequest(bool has_prebound_loading_view);
};

class ResourceSecurityFlowTrace {
 public:
  static constexpr std::string_view Prefix = "[ResourceSecurity.Flow]";

  // Opens a new trace run: numbering restarts, COLD_START is recorded and written as line 001.
  static void Begin(std::string_view source);
  // One info line with that stage and the sanitised message.
  static void Step(std::string_view stage, std::string_view message);
  // Records the checkpoint and writes its line, or writes a FLOW_ORDER_VIOLATION error line.
  // Raises InvalidOperationException for any checkpoint after CodePackManifestRequested.
  static void Checkpoint(ResourceSecurityFlowCheckpoint checkpoint, std::string_view message);
  // Sets the expected first asset request and records LoadingViewStarted.
  static void MarkLoadingViewStage(bool has_prebound_loading_view);
  // Reports one request to the asset catalog system; `caller` is "Type.Method".
  static void AssetsRequest(std::string_view operation, std::string_view address,
                            std::string_view caller);
  // "mode=0(GM_DIRECT)" and so on; -1 stands for "no resource-security section".
  static std::string DescribeMode(int mode);
  // Back to the state of process start; writes no line.
  static void ResetForTest();

 private:
  static void Write(std::string_view stage, std::string_view message);
  static void WriteError(std::string_view stage, std::string_view message);
  static std::string Sanitize(std::string_view value);
  static std::string_view GetCheckpointStage(ResourceSecurityFlowCheckpoint checkpoint);
  static bool MatchesExpectedRequest(ResourceSecurityFirstAssetsRequest expected,
                                     std::string_view operation, std::string_view address,
                                     std::string_view caller);
};

}  // namespace corvane::startup
