#include "network/monitor/network_monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "host/android/java.h"
#include "host/android/monitor_plugin.h"
#include "host/engine/application.h"
#include "host/engine/player_loop.h"
#include "host/errors.h"
#include "host/tasks/clock.h"
#include "network/monitor/android_monitor.h"
#include "network/monitor/engine_monitor.h"
#include "network/monitor/network_monitor_bridge.h"
#include "testing/allocation_count/allocation_count.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::network::monitor {
namespace {

using host::android::JavaRuntime;
using host::android::MonitorPlugin;
using host::android::NetworkChange;
using host::engine::Application;
using host::engine::NetworkReachability;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr auto Switch = NetworkEventType::Switch;
constexpr auto Fluctuation = NetworkEventType::Fluctuation;
constexpr auto Recovered = NetworkEventType::Recovered;
constexpr auto None = NetworkType::None;
constexpr auto WiFi = NetworkType::WiFi;
constexpr auto Cellular = NetworkType::Cellular;
constexpr auto Ethernet = NetworkType::Ethernet;

// What a client saw of one event, read during its call.
struct Seen {
  NetworkEventType kind;
  NetworkType type;
  double at;
  friend bool operator==(const Seen& a, const Seen& b) {
    // Times pass through float on their way into the event, so 10.3 does not come back exactly; a
    // millisecond of tolerance covers that.
    return a.kind == b.kind && a.type == b.type && std::abs(a.at - b.at) < 1e-3;
  }
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << static_cast<int>(s.kind) << ", " << NetworkTypeName(s.type) << ", " << s.at
              << "}";
  }
};

// Runs one frame at `t` seconds of real time.
void FrameAt(double t) {
  // The clock moves by steps, so the absolute time is turned into the distance from now. Times
  // within one test therefore have to rise.
  host::tasks::Clock::Advance(t - host::tasks::Clock::Now());
  host::engine::PlayerLoop::RunFrame();
}

// A platform monitor the test drives.
class ScriptedMonitor final : public IPlatformMonitor {
 public:
  std::optional<NetworkStatus> StartMonitoring() override {
    ++starts;
    if (fail) throw host::InvalidOperationException("cannot watch");
    return initial;
  }
  void StopMonitoring() override { ++stops; }
  StatusChangedEvent& OnStatusChanged() override { return event; }

  StatusChangedEvent event;
  std::optional<NetworkStatus> initial;
  bool fail = false;
  int starts = 0;
  int stops = 0;
};

class NetworkMonitorTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    JavaRuntime::ResetForTest();
  }
  void TearDown() override {
    // The instance slot and the bridge keep a monitor alive beyond the test body, so it is shut
    // down here before the engine is taken down. Shutting one down a second time does no harm to a
    // newer instance.
    for (auto& m : made_) m->Shutdown();
    made_.clear();
    JavaRuntime::ResetForTest();
    EngineTest::TearDown();
  }

  std::shared_ptr<NetworkMonitor> Monitor() {
    auto monitor = NetworkMonitor::Instance();
    made_.push_back(monitor);
    return monitor;
  }
  ClientCallback Recorder(std::vector<Seen>& into) {
    // The fields are copied during the call because the event and its status are reused. The
    // vector is captured by reference and has to outlive the registration.
    return MakeClient([&into](const NetworkEvent& e) {
      into.push_back({e.EventType, e.Status->Type, e.Timestamp});
    });
  }
  static NetworkStatus Status(NetworkType type) { return NetworkStatus(type, false, {}, -1, {}); }

  std::vector<std::shared_ptr<NetworkMonitor>> made_;
};

TEST_F(NetworkMonitorTest, StartsOnTheDeviceNetworkWithoutPublishing) {
  testing::LogCapture log;
  auto monitor = Monitor();
  std::vector<Seen> seen;
  monitor->RegisterClient(Recorder(seen));
  // The initial status is also pending after the start; these frames process it and find the type
  // already applied, so no event follows.
  corvane::testing::RunFrames(3);
  EXPECT_EQ(monitor->CurrentStatus(), Status(WiFi));
  EXPECT_THAT(seen, IsEmpty());
  EXPECT_EQ(NetworkMonitor::Instance(), monitor);
  EXPECT_TRUE(log.Contains("AndroidMonitor: StartMonitoring called"));
  EXPECT_TRUE(log.Contains("AndroidMonitor: StartMonitoring initial status: WiFi"));
  EXPECT_THAT(
      MonitorPlugin::Calls(),
      ElementsAre(host::android::JavaCall{
          "startMonitoring", {"android.app.Activity", "com.fennick.monitor.NetworkCallback"}}));
  auto* bridge = NetworkMonitorBridge::EnsureInstance();
  EXPECT_EQ(bridge->name(), "NetworkMonitorBridge");
  EXPECT_EQ(bridge->Monitor(), monitor);
}

// One step: the reports handed over before the frame at `at`, and what the frame publishes.
struct Step {
  double at;
  std::vector<NetworkType> reports;
  std::vector<Seen> published;
};
struct ThrottleCase {
  const char* name;
  float throttle;
  float fluctuation;
  std::vector<Step> steps;
};

TEST_F(NetworkMonitorTest, DecidesSwitchFluctuationOrNothingOnTheManualClock) {
  // In the first case the switch at 10.0 opens a 0.5 second window. None at 10.3 is 0.3 later, so
  // it is deferred, and the fluctuation carries Cellular, the type still in force. At 10.4 the
  // window is open and nothing happens; at 10.5 it has ended and None is applied, without a
  // recovery. In the third case WiFi at 12.0 replaces the deferred None silently, being 2.0 after
  // the switch with a threshold of 1.0, and is applied at 13.0.
  const std::vector<ThrottleCase> cases = {
      {"a change inside the window fluctuates, and is applied when the window ends",
       0.5f,
       2.0f,
       {{10.0, {Cellular}, {{Switch, Cellular, 10.0}, {Recovered, Cellular, 10.0}}},
        {10.3, {None}, {{Fluctuation, Cellular, 10.3}}},
        {10.4, {}, {}},
        {10.5, {}, {{Switch, None, 10.5}}},
        {11.0, {None}, {}}}},
      {"going back to the applied type inside the window leaves nothing to apply",
       0.5f,
       2.0f,
       {{10.0, {Cellular}, {{Switch, Cellular, 10.0}, {Recovered, Cellular, 10.0}}},
        {10.2, {None}, {{Fluctuation, Cellular, 10.2}}},
        {10.3, {Cellular}, {}},
        {10.6, {}, {}},
        {11.0, {WiFi}, {{Switch, WiFi, 11.0}, {Recovered, WiFi, 11.0}}}}},
      {"outside the fluctuation threshold a throttled change is silent until the window ends",
       3.0f,
       1.0f,
       {{10.0, {Cellular}, {{Switch, Cellular, 10.0}, {Recovered, Cellular, 10.0}}},
        {10.5, {None}, {{Fluctuation, Cellular, 10.5}}},
        {12.0, {WiFi}, {}},
        {12.9, {}, {}},
        {13.0, {}, {{Switch, WiFi, 13.0}, {Recovered, WiFi, 13.0}}}}},
      {"no throttle: every change of type is a switch",
       0.0f,
       2.0f,
       {{10.0, {Cellular}, {{Switch, Cellular, 10.0}, {Recovered, Cellular, 10.0}}},
        {10.1, {None}, {{Switch, None, 10.1}}},
        {10.2, {Ethernet}, {{Switch, Ethernet, 10.2}, {Recovered, Ethernet, 10.2}}}}},
      {"of two reports in one frame only the last is processed",
       0.5f,
       2.0f,
       {{10.0, {WiFi, Cellular}, {{Switch, Cellular, 10.0}, {Recovered, Cellular, 10.0}}},
        {11.0, {None, WiFi}, {{Switch, WiFi, 11.0}, {Recovered, WiFi, 11.0}}}}},
      {"a change right after start-up is inside the first window",
       0.5f,
       2.0f,
       {{0.2, {Cellular}, {{Fluctuation, WiFi, 0.2}}},
        {0.5, {}, {{Switch, Cellular, 0.5}, {Recovered, Cellular, 0.5}}}}},
  };
  for (const ThrottleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new engine and Java runtime, since the window is measured from the
    // last switch and must not carry over.
    corvane::testing::ResetEngine();
    JavaRuntime::ResetForTest();
    auto monitor = Monitor();
    monitor->Configure(
        NetworkMonitorOptions::Default().WithThrottle(c.throttle).WithFluctuation(c.fluctuation));
    std::vector<Seen> seen;
    monitor->RegisterClient(Recorder(seen));
    FrameAt(0);  // the initial Wi-Fi, applied silently
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.at);
      // All reports of a step are handed in before its frame, so each overwrites the one before
      // and the frame sees the last.
      for (NetworkType type : step.reports) monitor->NotifyStatus(Status(type));
      FrameAt(step.at);
      EXPECT_EQ(seen, step.published);
      // Cleared after the check, so a step's list holds just what its own frame published,
      // including nothing.
      seen.clear();
    }
    monitor->Shutdown();
  }
}

TEST_F(NetworkMonitorTest, EventsCarryTheStatusInForceAndTheIncomingOne) {
  auto monitor = Monitor();
  std::vector<NetworkStatus> statuses;
  std::vector<const NetworkStatus*> objects;
  // Keeps both a copy and the address: the copy shows the contents at the time of the call, the
  // address shows which of the monitor's objects was passed.
  monitor->RegisterClient(MakeClient([&](const NetworkEvent& e) {
    statuses.push_back(*e.Status);
    objects.push_back(e.Status);
  }));
  FrameAt(0);
  monitor->NotifyStatus(NetworkStatus(Cellular, true, "rmnet0", -70, "lte"));
  FrameAt(10);
  monitor->NotifyStatus(NetworkStatus(None, false, "", -1, ""));
  // Only 0.1 seconds after the switch, inside the default window of 0.5, so the loss of the
  // network is published as a fluctuation with the Cellular status.
  FrameAt(10.1);
  const NetworkStatus cellular(Cellular, true, "rmnet0", -70, "lte");
  EXPECT_THAT(statuses, ElementsAre(cellular, cellular, cellular));
  // The switch and the fluctuation carry the applied status, the recovery the incoming one.
  EXPECT_EQ(objects[0], &monitor->CurrentStatus());
  // The recovery points to the status taken for processing, which has equal contents but is a
  // different object from the applied one.
  EXPECT_NE(objects[1], &monitor->CurrentStatus());
  EXPECT_EQ(objects[2], &monitor->CurrentStatus());
  EXPECT_EQ(monitor->CurrentStatus(), cellular);
}

TEST_F(NetworkMonitorTest, ParsesStatusTexts) {
  struct Row {
    const char* payload;
    NetworkStatus expected;
  };
  // The rows cover the edges of the format. "7|1" has a number outside 1 to 4, so the type is
  // Unknown while metered is still read; "WIFI|true" is not metered, because just "1" counts; " 4
  // |1" shows that white space around a number is ignored. 2147483647 and -2147483648 are the ends
  // of the signal's range, and 2147483648 falls back to -1.
  const std::vector<Row> rows = {
      {"2|1|wlan0|-55|x", NetworkStatus(WiFi, true, "wlan0", -55, "x")},
      {"cellular", NetworkStatus(Cellular, false, "", -1, "")},
      {"7|1", NetworkStatus(NetworkType::Unknown, true, "", -1, "")},
      {"3|0|rmnet|abc", NetworkStatus(Cellular, false, "rmnet", -1, "")},
      {"", NetworkStatus()},
      {"WIFI|true", NetworkStatus(WiFi, false, "", -1, "")},
      {"ethernet||||", NetworkStatus(Ethernet, false, "", -1, "")},
      {"None|1|lo|0|a|b|c", NetworkStatus(None, true, "lo", 0, "a")},
      {"0", NetworkStatus(NetworkType::Unknown, false, "", -1, "")},
      {"|1|eth0", NetworkStatus(NetworkType::Unknown, true, "eth0", -1, "")},
      {" 4 |1", NetworkStatus(Ethernet, true, "", -1, "")},
      {"+3|1||+7", NetworkStatus(Cellular, true, "", 7, "")},
      {"2147483650|0|x|2147483647",
       NetworkStatus(NetworkType::Unknown, false, "x", 2147483647, "")},
      {"2|0||-2147483648", NetworkStatus(WiFi, false, "", -2147483648, "")},
      {"2|0||2147483648", NetworkStatus(WiFi, false, "", -1, "")},
      {"2|0||1.5", NetworkStatus(WiFi, false, "", -1, "")},
      {"Wi-Fi|1", NetworkStatus(NetworkType::Unknown, true, "", -1, "")},
  };
  auto monitor = Monitor();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload);
    const NetworkStatus& parsed = monitor->ParsePayload(row.payload);
    EXPECT_EQ(parsed, row.expected);
    // Parsing "1" overwrites the object that parsed refers to, so the contents have to be compared
    // before this line.
    EXPECT_EQ(&parsed, &monitor->ParsePayload("1"));  // one reused object
  }
}

TEST_F(NetworkMonitorTest, StatusTextsSentToTheBridgeByName) {
  auto monitor = Monitor();
  std::vector<Seen> seen;
  monitor->RegisterClient(Recorder(seen));
  FrameAt(0);
  MonitorPlugin::SendStatusText("3|1|rmnet0|-70|lte");
  // The text is sent from another thread; without the wait the frame at 5 could run before it has
  // been posted.
  ASSERT_TRUE(JavaRuntime::WaitForThreads());
  FrameAt(5);  // delivered with the frame's posted work, processed in its update
  // Type 3 is Cellular, and both events carry the frame's time, not the time at which the text was
  // sent.
  EXPECT_THAT(seen, ElementsAre(Seen{Switch, Cellular, 5}, Seen{Recovered, Cellular, 5}));
  EXPECT_EQ(monitor->CurrentStatus(), NetworkStatus(Cellular, true, "rmnet0", -70, "lte"));
}

TEST_F(NetworkMonitorTest, JavaReportsFromThePluginThreadWhileFramesRun) {
  testing::LogCapture log;
  auto monitor = Monitor();
  std::vector<Seen> seen;
  monitor->RegisterClient(Recorder(seen));
  FrameAt(0);
  std::vector<NetworkChange> changes;
  // Neighbours in the cycle differ, also from its end to its start, so the first report of each
  // pair is a change of type for the Android monitor.
  const NetworkType cycle[] = {Cellular, None, WiFi, Ethernet};
  for (int i = 0; i < 400; ++i) {
    const NetworkType type = cycle[i % 4];
    changes.push_back({static_cast<std::int32_t>(type), i % 2 == 0, "if" + std::to_string(i), -i,
                       "n" + std::to_string(i)});
    // The same type again, with other details, is not a change.
    changes.push_back({static_cast<std::int32_t>(type), true, "again", 0, ""});
  }
  // Maps to Unknown. It stands between two Ethernet reports, which makes the last one a change
  // again instead of a repeat.
  changes.push_back({9, false, "", -1, ""});  // an unknown code
  changes.push_back({static_cast<std::int32_t>(Ethernet), false, "eth0", -1, "last"});
  ASSERT_TRUE(MonitorPlugin::ReportChanges(changes));
  double t = 1;
  // Two hundred frames of 0.05 seconds span ten seconds, so the reports meet frames both inside
  // and outside the throttle windows while the plug-in's thread is working.
  for (int frame = 0; frame < 200; ++frame) FrameAt(t += 0.05);
  ASSERT_TRUE(JavaRuntime::WaitForThreads());
  // Takes the last pending report once no more can arrive; the frame five seconds later is past
  // the window and applies it if it was deferred.
  FrameAt(t += 0.05);
  FrameAt(t += 5);  // the last change is applied even if it came inside a window
  // Which Ethernet report won depends on how the frames met the reports: an earlier one may
  // have been applied already, and then the last is the same type and no change.
  EXPECT_EQ(monitor->CurrentStatus().Type, Ethernet);
  EXPECT_FALSE(seen.empty());
  // The proxy logs before the types are compared, so repeats are counted too: 400 pairs and the
  // two final reports make 802 lines.
  EXPECT_EQ(log.Count("AndroidMonitor: onNetworkChanged"), changes.size());
  // With the threads idle and the window long past, this report meets no race, so all its details
  // can be checked and not just the type.
  ASSERT_TRUE(MonitorPlugin::ReportChanges({{static_cast<std::int32_t>(WiFi), true, "wlan0", -40,
                                             "final"}}));
  ASSERT_TRUE(JavaRuntime::WaitForThreads());
  FrameAt(t += 5);
  EXPECT_EQ(monitor->CurrentStatus(), NetworkStatus(WiFi, true, "wlan0", -40, "final"));
  EXPECT_TRUE(
      log.Contains("onNetworkChanged type=4, metered=False, ifname=eth0, signal=-1, extra=last"));
}

TEST_F(NetworkMonitorTest, TheAndroidMonitorReportsOnlyChangesOfType) {
  AndroidMonitor android;
  std::vector<NetworkStatus> raised;
  android.OnStatusChanged().Attach([&](const NetworkStatus& s) { raised.push_back(s); });
  // Set before the start, because the initial type is read from the engine and not from the
  // plug-in.
  Application::SetInternetReachability(NetworkReachability::ReachableViaCarrierDataNetwork);
  EXPECT_EQ(android.StartMonitoring(), Status(Cellular));
  // The first report repeats the initial Cellular and is dropped. WiFi is raised; the second WiFi
  // differs only in signal, -30 against -40, and is dropped as well. Code 0 becomes Unknown, which
  // is a change and is raised.
  ASSERT_TRUE(MonitorPlugin::ReportChanges({{3, true, "rmnet1", -60, ""},
                                            {2, false, "wlan0", -40, "ssid"},
                                            {2, false, "wlan0", -30, "ssid"},
                                            {0, false, "", -1, ""}}));
  // The handler fills the vector on the plug-in's thread, so the reports must be finished before
  // the vector is read. No frame is run, because the event does not pass through a NetworkMonitor
  // here.
  ASSERT_TRUE(JavaRuntime::WaitForThreads());
  EXPECT_THAT(raised, ElementsAre(NetworkStatus(WiFi, false, "wlan0", -40, "ssid"),
                                  NetworkStatus(NetworkType::Unknown, false, "", -1, "")));
  android.StopMonitoring();
  EXPECT_FALSE(MonitorPlugin::IsMonitoring());
  EXPECT_THAT(MonitorPlugin::Calls().back().method, "stopMonitoring");
  // After the stop the plug-in refuses the report, so the handler, which refers to locals of this
  // test, is not reached again.
  EXPECT_FALSE(MonitorPlugin::ReportChanges({{1, false, "", -1, ""}}));
}

TEST_F(NetworkMonitorTest, FallsBackToTheReachabilityPollerWhenThePluginCannotStart) {
  // The two failures leave the start at different points: without the class it ends before the
  // shared state is marked as monitoring, while a failing start call has to undo that mark.
  for (bool missing_class : {true, false}) {
    SCOPED_TRACE(missing_class ? "no plug-in class" : "the plug-in's start fails");
    corvane::testing::ResetEngine();
    JavaRuntime::ResetForTest();
    if (missing_class) {
      JavaRuntime::UnregisterClass(host::android::kNetworkMonitorPluginClass);
    } else {
      MonitorPlugin::SetFailStart(true);
    }
    testing::LogCapture log;
    auto monitor = Monitor();
    // The Android monitor's error is logged twice, once by RegisterMonitor and once by the
    // fallback, and neither line may repeat.
    EXPECT_EQ(log.Count("NetworkMonitor register failed: AndroidJavaException: java.lang."), 1u);
    EXPECT_EQ(log.Count("Failed to register native monitor "
                        "corvane::network::monitor::AndroidMonitor, falling back to "
                        "EngineMonitor. Error: AndroidJavaException: java.lang."),
              1u);
    EXPECT_FALSE(MonitorPlugin::IsMonitoring());
    std::vector<Seen> seen;
    monitor->RegisterClient(Recorder(seen));
    FrameAt(0);
    EXPECT_EQ(monitor->CurrentStatus(), Status(WiFi));
    Application::SetInternetReachability(NetworkReachability::ReachableViaCarrierDataNetwork);
    FrameAt(10);  // the poller reads the change; the monitor processes it next frame
    FrameAt(10.1);
    // The events carry 10.1, the time of the frame that processed the change, not 10, when the
    // poller read it.
    EXPECT_THAT(seen, ElementsAre(Seen{Switch, Cellular, 10.1}, Seen{Recovered, Cellular, 10.1}));
    monitor->Shutdown();
    // Shutdown stops the poller, whose routine would otherwise stay on the bridge object, which
    // outlives the monitor.
    EXPECT_EQ(NetworkMonitorBridge::EnsureInstance()->RunningCoroutines(), 0u);
  }
}

TEST_F(NetworkMonitorTest, TheReachabilityPollerReadsEveryIntervalOfGameTime) {
  auto poller = std::make_shared<EngineMonitor>();
  std::vector<NetworkType> raised;
  poller->OnStatusChanged().Attach([&](const NetworkStatus& s) { raised.push_back(s.Type); });
  EXPECT_EQ(poller->StartMonitoring(), Status(WiFi));
  // Changed after the start, so the initial WiFi is what the next pass compares with.
  Application::SetInternetReachability(NetworkReachability::NotReachable);
  // The interval is 0.5 seconds. After one frame 0.2 have passed and the poller still waits; after
  // two more it is 0.6 and the change is seen.
  corvane::testing::RunFrames(1, 0.2);
  EXPECT_THAT(raised, IsEmpty());
  corvane::testing::RunFrames(2, 0.2);
  EXPECT_THAT(raised, ElementsAre(None));
  poller->StopMonitoring();
  Application::SetInternetReachability(NetworkReachability::ReachableViaLocalAreaNetwork);
  // Five frames make one second, two full intervals, enough for a routine that was still running
  // to raise WiFi.
  corvane::testing::RunFrames(5, 0.2);
  EXPECT_THAT(raised, ElementsAre(None));
  // Started again, the first pass runs at once against a forgotten type.
  poller->StartMonitoring();
  // Destroyed while its routine is active: the destructor has to stop it, because the routine
  // reads and writes the poller's members.
  poller.reset();  // stops its routine
  corvane::testing::RunFrames(5, 0.2);
  EXPECT_EQ(NetworkMonitorBridge::EnsureInstance()->RunningCoroutines(), 0u);
}

TEST_F(NetworkMonitorTest, AMonitorThatCannotStartIsRemoved) {
  testing::LogCapture log;
  auto monitor = Monitor();
  auto scripted = std::make_shared<ScriptedMonitor>();
  scripted->fail = true;
  EXPECT_THROW(monitor->RegisterMonitor(scripted), host::InvalidOperationException);
  // A failed registration must leave no handler behind, or a later report would reach the monitor
  // from a source it does not list.
  EXPECT_EQ(scripted->event.Count(), 0u);
  EXPECT_EQ(log.Count("NetworkMonitor register failed: InvalidOperationException: cannot watch"),
            1u);
  scripted->fail = false;
  monitor->RegisterMonitor(scripted);  // not left registered: tried again
  monitor->RegisterMonitor(scripted);  // now registered: ignored
  monitor->RegisterMonitor(nullptr);
  // One failed start and one that worked. The repeated registration and the null one add neither a
  // start nor a subscription.
  EXPECT_EQ(scripted->starts, 2);
  EXPECT_EQ(scripted->event.Count(), 1u);
  monitor->Shutdown();
  EXPECT_EQ(scripted->stops, 1);
  EXPECT_EQ(scripted->event.Count(), 0u);
}

TEST_F(NetworkMonitorTest, ClientsRegisterOnceAndErrorsDoNotStopThePublish) {
  testing::LogCapture log;
  auto monitor = Monitor();
  std::vector<std::string> calls;
  auto a = MakeClient([&](const NetworkEvent&) { calls.push_back("a"); });
  auto b = MakeClient([&](const NetworkEvent&) { calls.push_back("b"); });
  auto failing = MakeClient([&](const NetworkEvent&) {
    calls.push_back("failing");
    throw host::InvalidOperationException("boom");
  });
  monitor->RegisterClient(a, false);
  monitor->RegisterClient(a, false);
  monitor->RegisterClient(nullptr);
  FrameAt(0);
  monitor->NotifyStatus(Status(None));
  FrameAt(10);
  // One call shows two things: the second registration of the same client was ignored, and a
  // switch to None publishes no recovery.
  EXPECT_THAT(calls, ElementsAre("a"));

  calls.clear();
  // Replacing empties the list, so the earlier a is gone; it is registered again below and now
  // comes after the failing client.
  monitor->RegisterClient(b, true);
  monitor->RegisterClient(failing);
  monitor->RegisterClient(a);
  monitor->NotifyStatus(Status(Cellular));
  FrameAt(20);  // a switch and a recovery
  EXPECT_THAT(calls, ElementsAre("b", "failing", "a", "b", "failing", "a"));
  // The counts are two because the frame publishes two events; each publish reports its own
  // errors.
  EXPECT_EQ(log.Count("NetworkMonitor client error: InvalidOperationException: boom"), 2u);
  EXPECT_EQ(log.Count("NetworkMonitor publish completed with 1 client errors."), 2u);

  calls.clear();
  monitor->UnregisterClient(failing);
  monitor->UnregisterClient(nullptr);
  monitor->NotifyStatus(Status(None));
  FrameAt(30);
  EXPECT_THAT(calls, ElementsAre("b", "a"));
}

TEST_F(NetworkMonitorTest, AClientThatChangesTheListDoesNotMakeOthersMissTheEvent) {
  auto monitor = Monitor();
  std::vector<std::string> calls;
  ClientCallback late, gone, last;
  late = MakeClient([&](const NetworkEvent&) { calls.push_back("late"); });
  gone = MakeClient([&](const NetworkEvent&) { calls.push_back("gone"); });
  last = MakeClient([&](const NetworkEvent&) { calls.push_back("last"); });
  // Changes the list from inside a publish. The walk goes on over the old list of changer, gone
  // and last: late is not in it, and gone is skipped because it is no longer registered.
  auto changer = MakeClient([&](const NetworkEvent&) {
    calls.push_back("changer");
    monitor->RegisterClient(late);
    monitor->UnregisterClient(gone);
  });
  monitor->RegisterClient(changer);
  monitor->RegisterClient(gone);
  monitor->RegisterClient(last);
  FrameAt(0);
  // None is used because it gives a single event; a recovery after the switch would already reach
  // late through the new list.
  monitor->NotifyStatus(Status(None));
  FrameAt(10);
  EXPECT_THAT(calls, ElementsAre("changer", "last"));

  // A client that shuts the monitor down ends the publish for the others, safely.
  calls.clear();
  // Shutdown empties the list during the switch, so last is skipped there, and the recovery that
  // follows finds no clients.
  monitor->RegisterClient(MakeClient([&](const NetworkEvent&) { monitor->Shutdown(); }), true);
  monitor->RegisterClient(last);
  monitor->NotifyStatus(Status(WiFi));
  FrameAt(20);
  EXPECT_THAT(calls, IsEmpty());
  // Shutdown cleared the slot, so this call makes a new monitor, which is then handed to the
  // fixture to be shut down at the end.
  EXPECT_NE(NetworkMonitor::Instance(), monitor);
  made_.push_back(NetworkMonitor::Instance());
}

TEST_F(NetworkMonitorTest, OptionsAreClampedAndConfiguredAsACopy) {
  NetworkMonitorOptions options = NetworkMonitorOptions::Default();
  EXPECT_EQ(options.ThrottleSeconds(), 0.5f);
  EXPECT_EQ(options.FluctuationThresholdSeconds(), 2.0f);
  // The setters change the object itself and return it, which is what makes the chained calls
  // below work on options and not on a copy.
  EXPECT_EQ(&options.WithThrottle(-1), &options);
  EXPECT_EQ(options.ThrottleSeconds(), 0.0f);
  EXPECT_EQ(options.WithFluctuation(0).FluctuationThresholdSeconds(), 0.0f);
  options.WithThrottle(3).WithFluctuation(1);
  auto monitor = Monitor();
  monitor->Configure(options);
  // Changes just the local object; the monitor cloned its options in Configure and keeps 3.
  options.WithThrottle(9);
  EXPECT_EQ(monitor->Options().ThrottleSeconds(), 3.0f);
  EXPECT_EQ(monitor->Options().FluctuationThresholdSeconds(), 1.0f);
}

TEST_F(NetworkMonitorTest, ShutdownStopsEverythingAndTheNextInstanceIsFresh) {
  auto first = Monitor();
  std::vector<Seen> seen;
  first->RegisterClient(Recorder(seen));
  first->Shutdown();
  EXPECT_FALSE(MonitorPlugin::IsMonitoring());
  // The bridge outlives the monitor, so it must let go of it, and the static payload event must
  // hold no handler to a monitor that is finished.
  EXPECT_EQ(NetworkMonitorBridge::EnsureInstance()->Monitor(), nullptr);
  EXPECT_EQ(NetworkMonitorBridge::NativePayloadReceived().Count(), 0u);

  auto second = Monitor();
  EXPECT_NE(second, first);
  EXPECT_TRUE(MonitorPlugin::IsMonitoring());
  EXPECT_EQ(NetworkMonitorBridge::EnsureInstance()->Monitor(), second);
  // A start, the stop from the first monitor's Shutdown and the start of the second one; a missing
  // stop would leave two.
  ASSERT_EQ(MonitorPlugin::Calls().size(), 3u);
  EXPECT_EQ(MonitorPlugin::Calls()[1].method, "stopMonitoring");
  FrameAt(0);
  ASSERT_TRUE(MonitorPlugin::ReportChanges({{1, false, "", -1, ""}}));
  ASSERT_TRUE(JavaRuntime::WaitForThreads());
  FrameAt(10);
  EXPECT_THAT(seen, IsEmpty());  // the first monitor's client is gone with it
  EXPECT_EQ(second->CurrentStatus().Type, None);
  // The report of None reached the second monitor alone; the first keeps the WiFi status it had
  // when it was shut down.
  EXPECT_EQ(first->CurrentStatus().Type, WiFi);
}

TEST_F(NetworkMonitorTest, NothingIsAllocatedPerChange) {
  auto monitor = Monitor();
  monitor->Configure(NetworkMonitorOptions::Default().WithThrottle(0.5f).WithFluctuation(2));
  int events = 0;
  monitor->RegisterClient(
      MakeClient([&](const NetworkEvent& e) { events += e.Status->Type != NetworkType::Unknown; }));
  const std::vector<NetworkStatus> statuses = {
      NetworkStatus(Cellular, true, "rmnet_data0", -70, "lte"),
      NetworkStatus(None, false, "", -1, ""),
      NetworkStatus(WiFi, false, "wlan0", -40, "home-ssid"),
  };
  double t = 0;
  auto step = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      monitor->NotifyStatus(statuses[i % statuses.size()]);
      // The clock is advanced and the monitor called directly, without a frame, so the engine's
      // own allocations do not enter the count. With a throttle of 0.5, a change 0.3 after a
      // switch is held back and one 0.6 after it is applied, so both paths are used.
      host::tasks::Clock::Advance(0.3);  // switches, fluctuations and deferred switches
      t += 0.3;
      monitor->ProcessPendingStatus();
      monitor->ParsePayload("3|1|rmnet_data0|-70|lte");
    }
  };
  // The first rounds let the strings inside the reused statuses grow to the longest texts; after
  // that, updates fit in the space they have.
  step(10);  // the reused objects take their sizes
  const long before = corvane::testing::AllocationCount();
  step(300);
  EXPECT_EQ(corvane::testing::AllocationCount() - before, 0);
  // Shows that the rounds did publish, since a monitor that ignored the changes would also
  // allocate nothing.
  EXPECT_GT(events, 300);
}

}  // namespace
}  // namespace corvane::network::monitor
