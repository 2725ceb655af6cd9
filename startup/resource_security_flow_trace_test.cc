/*
 * Drives the startup trace through its static calls and compares the captured log with exact
 * texts, levels and sequence numbers. The fixture resets the process-wide trace around each test
 * that uses it, and a log capture owned by the fixture collects the lines. Two parameter tables
 * carry the rule checks: one offers a single checkpoint after a known prefix, the other sends the
 * same asset request twice. Nearly every test calls Begin first, which takes number 001, so
 * expected numbers count from there. The last tests call the order, plan and mode helpers directly
 * and need no fixture.
 */
#include "startup/resource_security_flow_trace.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "host/errors.h"
#include "testing/log_capture.h"

namespace corvane::startup {
namespace {

using CP = ResourceSecurityFlowCheckpoint;
using host::log::Level;

// The trace keeps its state in statics, so it outlives a test. Resetting both before and after
// stops an order or a number left by one test from reaching the next, including tests outside this
// fixture.
class FlowTraceTest : public ::testing::Test {
 protected:
  void SetUp() override { ResourceSecurityFlowTrace::ResetForTest(); }
  void TearDown() override { ResourceSecurityFlowTrace::ResetForTest(); }

  // Records the checkpoints in order, after Begin.
  static void Road(std::initializer_list<CP> checkpoints) {
    // The fixed message "m" is what ends the expected lines of the tests that use this helper.
    // ColdStart must not be listed after a Begin, since Begin has recorded it and a second one is
    // refused.
    for (CP c : checkpoints) ResourceSecurityFlowTrace::Checkpoint(c, "m");
  }

  std::vector<std::string> Errors() const { return log_.Texts(Level::Error); }

  // As a fixture member it exists before SetUp and until after TearDown, so it covers the whole
  // test body.
  corvane::testing::LogCapture log_;
};

TEST_F(FlowTraceTest, BeginWritesLineOneAndRestartsNumbering) {
  ResourceSecurityFlowTrace::Begin("StartupShellLaunch");
  ResourceSecurityFlowTrace::Step("STARTUP_MAIN_BEGIN", "hello");
  // A source of nothing but whitespace is printed as "-", so the field is never left blank. The
  // number falls back from 002 to 001 because Begin opens a new run.
  ResourceSecurityFlowTrace::Begin(" \t");
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{
                              "[ResourceSecurity.Flow] seq=001 stage=COLD_START "
                              "source=StartupShellLaunch",
                              "[ResourceSecurity.Flow] seq=002 stage=STARTUP_MAIN_BEGIN hello",
                              "[ResourceSecurity.Flow] seq=001 stage=COLD_START source=-",
                          }));
}

TEST_F(FlowTraceTest, MainRoadWritesEveryStageCode) {
  ResourceSecurityFlowTrace::Begin("s");
  Road({CP::LocalConfigReady, CP::SecurityConfigReady, CP::BaselineCatalogReady});
  // This call records LoadingViewStarted itself, which is why the road is split around it. Listing
  // that checkpoint in either half would be a repeat and add an error line.
  ResourceSecurityFlowTrace::MarkLoadingViewStage(false);
  Road({CP::LoadingViewBound, CP::TargetCatalogDecisionCompleted, CP::CodePackManifestRequested});
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{
                "[ResourceSecurity.Flow] seq=001 stage=COLD_START source=s",
                "[ResourceSecurity.Flow] seq=002 stage=LOCAL_CONFIG_READY m",
                "[ResourceSecurity.Flow] seq=003 stage=SECURITY_CONFIG_READY m",
                "[ResourceSecurity.Flow] seq=004 stage=BASELINE_CATALOG_READY m",
                "[ResourceSecurity.Flow] seq=005 stage=LOADING_VIEW_STARTED "
                "场景没有预置 LoadingView，首个资源请求预期为默认 LoadingView InstantiateAsync。",
                "[ResourceSecurity.Flow] seq=006 stage=LOADING_VIEW_BOUND m",
                "[ResourceSecurity.Flow] seq=007 stage=TARGET_CATALOG_DECISION_COMPLETED m",
                "[ResourceSecurity.Flow] seq=008 stage=CODEPACK_MANIFEST_REQUESTED m",
            }));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(FlowTraceTest, MarkLoadingViewStageWithPreboundView) {
  ResourceSecurityFlowTrace::Begin("s");
  Road({CP::LocalConfigReady, CP::SecurityConfigReady, CP::BaselineCatalogReady});
  ResourceSecurityFlowTrace::MarkLoadingViewStage(true);
  EXPECT_EQ(log_.Texts().back(),
            "[ResourceSecurity.Flow] seq=005 stage=LOADING_VIEW_STARTED "
            "场景已有 LoadingView，跳过默认 prefab 请求；首个资源请求预期为可选皮肤或 CodePack "
            "manifest。");
}

TEST_F(FlowTraceTest, RepeatedCheckpointIsRefusedAndOrderKept) {
  ResourceSecurityFlowTrace::Begin("s");
  // Begin and three accepted checkpoints take 001 to 004, and the repeated BaselineCatalogReady is
  // refused as 005. LoadingViewStarted is then still accepted as 006, which shows that the refusal
  // left BaselineCatalogReady as the last entry.
  Road({CP::LocalConfigReady, CP::SecurityConfigReady, CP::BaselineCatalogReady,
        CP::BaselineCatalogReady, CP::LoadingViewStarted});
  const auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4].level, Level::Error);
  // Error lines draw from the same counter as info lines.
  EXPECT_EQ(lines[4].text,
            "[ResourceSecurity.Flow] seq=005 stage=FLOW_ORDER_VIOLATION "
            "checkpoint=BaselineCatalogReady, error=检查点顺序错误：上一个是 BaselineCatalogReady，"
            "实际为 BaselineCatalogReady。, message=m");
  EXPECT_EQ(lines[5].level, Level::Info);
  EXPECT_EQ(lines[5].text, "[ResourceSecurity.Flow] seq=006 stage=LOADING_VIEW_STARTED m");
}

struct OrderCase {
  const char* name;
  // ColdStart is left out because the test body calls Begin; an empty list therefore means that
  // ColdStart is the last checkpoint.
  std::vector<CP> after_begin;  // recorded before the offered checkpoint
  CP offered;
  bool accepted;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// OrderCase. It makes a failure show the case name instead of a dump of the struct.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class FlowOrderTableTest : public FlowTraceTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(FlowOrderTableTest, AcceptsOnlyTheFixedSuccessor) {
  const OrderCase& c = GetParam();
  ResourceSecurityFlowTrace::Begin("s");
  for (CP cp : c.after_begin) ResourceSecurityFlowTrace::Checkpoint(cp, "m");
  // Stops the case if the prefix itself was refused; otherwise its error would be counted as the
  // answer to the offered checkpoint.
  ASSERT_TRUE(Errors().empty());
  ResourceSecurityFlowTrace::Checkpoint(c.offered, "offered");
  if (c.accepted) {
    EXPECT_TRUE(Errors().empty());
  } else {
    ASSERT_EQ(Errors().size(), 1u);
    // Rebuilds the name that the error must give as the previous checkpoint: the end of the
    // prefix, or ColdStart when only Begin has run. Only the part from "error=" on is compared, so
    // the sequence number may differ between cases.
    const CP last = c.after_begin.empty() ? CP::ColdStart : c.after_begin.back();
    EXPECT_NE(Errors()[0].find("error=检查点顺序错误：上一个是 " + MemberName(last) + "，实际为 " +
                               MemberName(c.offered) + "。, message=offered"),
              std::string::npos)
        << Errors()[0];
  }
}

const CP kToStarted[] = {CP::LocalConfigReady, CP::SecurityConfigReady, CP::BaselineCatalogReady,
                         CP::LoadingViewStarted};
// Gives the shared prefix up to LoadingViewStarted plus any further checkpoints, so the cases
// below spell out only what happens after the branching point.
std::vector<CP> ToStarted(std::initializer_list<CP> more = {}) {
  std::vector<CP> v(std::begin(kToStarted), std::end(kToStarted));
  v.insert(v.end(), more);
  return v;
}

// LoadingViewStarted is the one place where the road forks: Bound and Failed are both accepted
// after it, neither may follow the other, and the decision is refused until one of them is
// recorded. FailedThenDecision shows the failed branch rejoining the main road. Case names become
// part of the test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlowOrderTableTest,
    ::testing::Values(
        OrderCase{"ColdStartTwice", {}, CP::ColdStart, false},
        OrderCase{"SkipLocalConfig", {}, CP::SecurityConfigReady, false},
        OrderCase{"StartedThenBound", ToStarted(), CP::LoadingViewBound, true},
        OrderCase{"StartedThenFailed", ToStarted(), CP::LoadingViewFailed, true},
        OrderCase{"StartedThenDecision", ToStarted(), CP::TargetCatalogDecisionCompleted, false},
        OrderCase{"FailedThenDecision", ToStarted({CP::LoadingViewFailed}),
                  CP::TargetCatalogDecisionCompleted, true},
        OrderCase{"FailedThenBound", ToStarted({CP::LoadingViewFailed}), CP::LoadingViewBound,
                  false},
        OrderCase{"BoundThenFailed", ToStarted({CP::LoadingViewBound}), CP::LoadingViewFailed,
                  false},
        OrderCase{"DecisionThenManifest",
                  ToStarted({CP::LoadingViewBound, CP::TargetCatalogDecisionCompleted}),
                  CP::CodePackManifestRequested, true},
        OrderCase{"OutOfRangeValue", {}, static_cast<CP>(42), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlowTraceTest, OutOfRangeCheckpointShowsItsNumber) {
  ResourceSecurityFlowTrace::Begin("s");
  // An offered value outside the enumeration is an ordinary order violation and is logged, because
  // it cannot equal the successor of ColdStart. As the starting value of a lookup it raises
  // instead, as the checks below show.
  ResourceSecurityFlowTrace::Checkpoint(static_cast<CP>(42), "x");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0],
            "[ResourceSecurity.Flow] seq=002 stage=FLOW_ORDER_VIOLATION checkpoint=42, "
            "error=检查点顺序错误：上一个是 ColdStart，实际为 42。, message=x");
  try {
    // 9 is the first value past CodePackManifestRequested (8), and -1 further down is the last one
    // before ColdStart (0), so both edges of the range are covered.
    ResourceSecurityFlowOrder::GetExpectedNext(static_cast<CP>(9));
    FAIL();
  } catch (const host::ArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.ParamName(), "checkpoint");
    EXPECT_NE(e.Message().find("9"), std::string::npos);
  }
  EXPECT_THROW(ResourceSecurityFlowOrder::IsAllowedNext(static_cast<CP>(-1), CP::ColdStart),
               host::ArgumentOutOfRangeException);
}

TEST_F(FlowTraceTest, CheckpointBeforeBeginOrAfterResetNeedsColdStart) {
  // With no Begin the order is empty, so anything but ColdStart is refused with its own message.
  // Numbering still works and gives this error 001. A ColdStart recorded by hand then opens the
  // order as 002, without Begin.
  ResourceSecurityFlowTrace::Checkpoint(CP::LocalConfigReady, "early");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0],
            "[ResourceSecurity.Flow] seq=001 stage=FLOW_ORDER_VIOLATION "
            "checkpoint=LocalConfigReady, error=首个检查点必须是 ColdStart，实际为 "
            "LocalConfigReady。, message=early");
  ResourceSecurityFlowTrace::Checkpoint(CP::ColdStart, "by hand");
  ResourceSecurityFlowTrace::Checkpoint(CP::LocalConfigReady, "now fine");
  EXPECT_EQ(log_.Texts(Level::Info),
            (std::vector<std::string>{
                "[ResourceSecurity.Flow] seq=002 stage=COLD_START by hand",
                "[ResourceSecurity.Flow] seq=003 stage=LOCAL_CONFIG_READY now fine",
            }));
}

TEST_F(FlowTraceTest, CheckpointAfterTheLastOneRaisesAndWritesNothing) {
  ResourceSecurityFlowTrace::Begin("s");
  Road(std::initializer_list<CP>{CP::LocalConfigReady, CP::SecurityConfigReady,
                                 CP::BaselineCatalogReady, CP::LoadingViewStarted,
                                 CP::LoadingViewBound, CP::TargetCatalogDecisionCompleted,
                                 CP::CodePackManifestRequested});
  // Eight lines at this point: COLD_START from Begin and the seven checkpoints above.
  const std::size_t lines = log_.Lines().size();
  // Once the end is reached, a repeat of the last checkpoint and a fresh ColdStart raise alike;
  // neither is logged as an order violation. Only Begin or a reset opens a new order.
  for (CP offered : {CP::CodePackManifestRequested, CP::ColdStart}) {
    try {
      ResourceSecurityFlowTrace::Checkpoint(offered, "late");
      FAIL();
    } catch (const host::InvalidOperationException& e) {
      EXPECT_STREQ(e.what(), "CodePack manifest 请求是本次启动资源顺序的终点。");
    }
  }
  EXPECT_EQ(log_.Lines().size(), lines);
  // The lock was released: the trace still works.
  ResourceSecurityFlowTrace::Step("AFTER", "x");
  // Number 009 directly follows the eight lines, so the two calls that raised did not use up a
  // number either.
  EXPECT_EQ(log_.Texts().back(), "[ResourceSecurity.Flow] seq=009 stage=AFTER x");
}

TEST_F(FlowTraceTest, TextsAreSanitisedToOneLine) {
  // CR and LF are replaced one for one by spaces, so "\r\n" leaves two spaces and the result is "a
  // b".
  ResourceSecurityFlowTrace::Begin("a\r\nb");
  ResourceSecurityFlowTrace::Step("ST\nAGE", "one\r\ntwo\nthree\rfour");
  // Text that is blank once its line breaks are replaced turns into "-", for the stage as well as
  // for the message.
  ResourceSecurityFlowTrace::Step("  ", "\r\n ");
  // Refused on purpose, to show that the message is also put on one line when it ends up inside an
  // error line.
  ResourceSecurityFlowTrace::Checkpoint(CP::SecurityConfigReady, "x\ny");
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{
                "[ResourceSecurity.Flow] seq=001 stage=COLD_START source=a  b",
                "[ResourceSecurity.Flow] seq=002 stage=ST AGE one  two three four",
                "[ResourceSecurity.Flow] seq=003 stage=- -",
                "[ResourceSecurity.Flow] seq=004 stage=FLOW_ORDER_VIOLATION "
                "checkpoint=SecurityConfigReady, error=检查点顺序错误：上一个是 ColdStart，实际为 "
                "SecurityConfigReady。, message=x y",
            }));
}

TEST_F(FlowTraceTest, SequenceNumbersGrowPastThreeDigits) {
  ResourceSecurityFlowTrace::Begin("s");
  // Begin wrote number 1 and the loop writes 2 to 1000, so texts[i] carries number i + 1. Three
  // digits are a minimum width: 42 is padded to 042, while 1000 is printed in full.
  for (int i = 2; i <= 1000; ++i) ResourceSecurityFlowTrace::Step("S", "m");
  const auto texts = log_.Texts();
  EXPECT_EQ(texts[41], "[ResourceSecurity.Flow] seq=042 stage=S m");
  EXPECT_EQ(texts[998], "[ResourceSecurity.Flow] seq=999 stage=S m");
  EXPECT_EQ(texts[999], "[ResourceSecurity.Flow] seq=1000 stage=S m");
}

TEST_F(FlowTraceTest, LinesFromManyThreadsCarryDistinctNumbers) {
  ResourceSecurityFlowTrace::Begin("s");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) {
        ResourceSecurityFlowTrace::Step("S", "m");
        // ColdStart is already the last entry and a refusal changes nothing, so this call yields
        // exactly one error line however the threads interleave.
        ResourceSecurityFlowTrace::Checkpoint(CP::ColdStart, "dup");
      }
    });
  for (auto& t : threads) t.join();
  std::set<std::string> numbers;
  // Cuts each line before " stage=", which leaves only the prefix and the number; two lines with
  // the same number would collapse into one set entry.
  for (const auto& text : log_.Texts()) numbers.insert(text.substr(0, text.find(" stage=")));
  // One line from Begin plus 4 threads x 100 rounds x 2 lines gives 801. Half of the threads'
  // lines are refused checkpoints, hence 400 errors.
  EXPECT_EQ(numbers.size(), 801u);
  EXPECT_EQ(Errors().size(), 400u);
}

// --- first asset request ---

struct RequestCase {
  const char* name;
  std::optional<bool> prebound;  // absent: no MarkLoadingViewStage
  const char* operation;
  const char* address;
  // An empty caller is expected to be printed as "-".
  const char* caller;
  // Holds the expected text from "stage=" on; the test adds the prefix and the number.
  std::string error;  // empty: the request matches
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class FirstRequestTableTest : public FlowTraceTest,
                              public ::testing::WithParamInterface<RequestCase> {};

// Sends the same request twice, so the second one shows that judging ends with the first even when
// that one did not match. The first request is always logged as FIRST_ASSETS_REQUEST, after its
// error line if there is one, and the second as ASSETS_REQUEST.
TEST_P(FirstRequestTableTest, OnlyTheFirstRequestIsJudged) {
  const RequestCase& c = GetParam();
  ResourceSecurityFlowTrace::Begin("s");
  // Coming straight after Begin, this skips three checkpoints, so LoadingViewStarted is refused
  // with an error line. The expected request is set all the same, which is all these cases need,
  // and the Clear below drops the lines written so far.
  if (c.prebound) ResourceSecurityFlowTrace::MarkLoadingViewStage(*c.prebound);
  log_.Clear();
  ResourceSecurityFlowTrace::AssetsRequest(c.operation, c.address, c.caller);
  ResourceSecurityFlowTrace::AssetsRequest(c.operation, c.address, c.caller);
  const auto lines = log_.Lines();
  // Clear empties the capture but not the counter. Begin used 1 and MarkLoadingViewStage, when
  // called, used 2. For DefaultViewWrongAddressCase the three lines are thus 003 (error), 004 and
  // 005.
  int seq = c.prebound ? 3 : 2;
  const std::string detail = std::string(c.operation) + ", address=" + c.address +
                             ", caller=" + (*c.caller ? c.caller : "-");
  std::vector<std::string> expected;
  if (!c.error.empty())
    expected.push_back(fmt::format("[ResourceSecurity.Flow] seq={:03} {}", seq++, c.error));
  expected.push_back(fmt::format(
      "[ResourceSecurity.Flow] seq={:03} stage=FIRST_ASSETS_REQUEST operation={}", seq++, detail));
  expected.push_back(fmt::format(
      "[ResourceSecurity.Flow] seq={:03} stage=ASSETS_REQUEST operation={}", seq++, detail));
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, expected[i]);
    EXPECT_EQ(lines[i].level, !c.error.empty() && i == 0 ? Level::Error : Level::Info);
  }
}

// Without a prebound view only the default view request passes, and its address is compared
// case-sensitively. With one, a skin or a manifest request passes and the default view request
// becomes the unexpected one. With no loading stage announced, the first request is an error
// whatever it asks for.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstRequestTableTest,
    ::testing::Values(
        RequestCase{"DefaultView", false, "InstantiateAsync", "Local/StartUp/LoadingView",
                    "StartupShellLaunch.LoadLoadingViewAsync", ""},
        RequestCase{"DefaultViewWrongAddressCase", false, "InstantiateAsync",
                    "local/startup/loadingview", "StartupShellLaunch.LoadLoadingViewAsync",
                    "stage=FIRST_REQUEST_UNEXPECTED expected=DefaultLoadingView, "
                    "operation=InstantiateAsync, address=local/startup/loadingview, "
                    "caller=StartupShellLaunch.LoadLoadingViewAsync"},
        RequestCase{"ManifestWithoutPreboundView", false, "LoadAssetAsync", "M",
                    "HotCodeCodePackManifestProvider.TryLoadManifestFromAddressAsync",
                    "stage=FIRST_REQUEST_UNEXPECTED expected=DefaultLoadingView, "
                    "operation=LoadAssetAsync, address=M, "
                    "caller=HotCodeCodePackManifestProvider.TryLoadManifestFromAddressAsync"},
        RequestCase{"SkinWithPreboundView", true, "LoadAssetAsync", "Skin",
                    "AssetsStartupLoadingSkinProvider.Load", ""},
        RequestCase{"ManifestWithPreboundView", true, "LoadAssetAsync", "M",
                    "HotCodeCodePackManifestProvider.TryLoadManifestFromAddressAsync", ""},
        RequestCase{"DefaultViewWithPreboundView", true, "InstantiateAsync",
                    "Local/StartUp/LoadingView", "StartupShellLaunch.LoadLoadingViewAsync",
                    "stage=FIRST_REQUEST_UNEXPECTED "
                    "expected=OptionalLoadingSkinOrCodePackManifest, operation=InstantiateAsync, "
                    "address=Local/StartUp/LoadingView, "
                    "caller=StartupShellLaunch.LoadLoadingViewAsync"},
        RequestCase{"BlankCallerNeverMatches", true, "LoadAssetAsync", "Skin", "",
                    "stage=FIRST_REQUEST_UNEXPECTED "
                    "expected=OptionalLoadingSkinOrCodePackManifest, operation=LoadAssetAsync, "
                    "address=Skin, caller=-"},
        RequestCase{"BeforeLoadingStage", std::nullopt, "LoadAssetAsync", "A", "X.Y",
                    "stage=FIRST_REQUEST_BEFORE_LOADING_STAGE 首个 Assets 请求发生在 "
                    "LoadingViewStarted 之前，operation=LoadAssetAsync, address=A, caller=X.Y"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlowTraceTest, RequestBeforeBeginIsReportedAndBeginClearsIt) {
  // Before Begin one request writes two lines under the same stage, the error and then the plain
  // request.
  ResourceSecurityFlowTrace::AssetsRequest("LoadAssetAsync", "A", "X.Y");
  const auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, Level::Error);
  EXPECT_EQ(lines[0].text,
            "[ResourceSecurity.Flow] seq=001 stage=ASSETS_BEFORE_FLOW Assets "
            "请求发生在冷启动轨迹建立前，operation=LoadAssetAsync, address=A, caller=X.Y");
  EXPECT_EQ(lines[1].level, Level::Info);
  EXPECT_EQ(lines[1].text,
            "[ResourceSecurity.Flow] seq=002 stage=ASSETS_BEFORE_FLOW "
            "operation=LoadAssetAsync, address=A, caller=X.Y");

  ResourceSecurityFlowTrace::Begin("s");
  // Begin restarts the count, so this request writes its before-loading-stage error as 002 and its
  // own line as 003. Being logged as FIRST_ASSETS_REQUEST shows that the early request did not use
  // up the place of the first one.
  ResourceSecurityFlowTrace::AssetsRequest("LoadAssetAsync", "A", "X.Y");
  EXPECT_EQ(log_.Texts().back(),
            "[ResourceSecurity.Flow] seq=003 stage=FIRST_ASSETS_REQUEST "
            "operation=LoadAssetAsync, address=A, caller=X.Y");
}

TEST(FlowOrderTest, RefusalChangesNothing) {
  ResourceSecurityFlowOrder order;
  // Starts with leftover text to prove that a refusal overwrites it and that a later success
  // empties it.
  std::string error = "stale";
  EXPECT_FALSE(order.Last().has_value());
  EXPECT_FALSE(order.TryRecord(CP::LocalConfigReady, error));
  EXPECT_EQ(error, "首个检查点必须是 ColdStart，实际为 LocalConfigReady。");
  EXPECT_FALSE(order.Last().has_value());
  EXPECT_TRUE(order.TryRecord(CP::ColdStart, error));
  EXPECT_EQ(error, "");
  EXPECT_FALSE(order.TryRecord(CP::SecurityConfigReady, error));
  EXPECT_EQ(order.Last(), CP::ColdStart);
  // The fork has to be asked for here, because GetExpectedNext returns just one of the two
  // successors of LoadingViewStarted.
  EXPECT_TRUE(
      ResourceSecurityFlowOrder::IsAllowedNext(CP::LoadingViewStarted, CP::LoadingViewFailed));
  EXPECT_EQ(ResourceSecurityFlowOrder::GetExpectedNext(CP::LoadingViewFailed),
            CP::TargetCatalogDecisionCompleted);
  EXPECT_THROW(
      ResourceSecurityFlowOrder::IsAllowedNext(CP::CodePackManifestRequested, CP::ColdStart),
      host::InvalidOperationException);
}

TEST(FlowRequestPlanTest, FirstRequestAndMemberNames) {
  EXPECT_EQ(ResourceSecurityFlowRequestPlan::GetFirstRequest(true),
            ResourceSecurityFirstAssetsRequest::OptionalLoadingSkinOrCodePackManifest);
  EXPECT_EQ(ResourceSecurityFlowRequestPlan::GetFirstRequest(false),
            ResourceSecurityFirstAssetsRequest::DefaultLoadingView);
  // GetFirstRequest gives this value for neither input, so its name is checked directly.
  EXPECT_EQ(MemberName(ResourceSecurityFirstAssetsRequest::CodePackManifest), "CodePackManifest");
}

TEST(FlowTraceDescribeModeTest, NamesEachMode) {
  EXPECT_EQ(ResourceSecurityFlowTrace::DescribeMode(0), "mode=0(GM_DIRECT)");
  EXPECT_EQ(ResourceSecurityFlowTrace::DescribeMode(1), "mode=1(REMOTE_SERVICE)");
  EXPECT_EQ(ResourceSecurityFlowTrace::DescribeMode(2), "mode=2(PACKAGED_KEY)");
  // The number is kept next to UNKNOWN, so -1 and an unsupported mode such as 7 can still be told
  // apart in the log.
  EXPECT_EQ(ResourceSecurityFlowTrace::DescribeMode(-1), "mode=-1(UNKNOWN)");
  EXPECT_EQ(ResourceSecurityFlowTrace::DescribeMode(7), "mode=7(UNKNOWN)");
}

}  // namespace
}  // namespace corvane::startup
