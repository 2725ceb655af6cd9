/*
 * Checks what ChannelStartupRuntime scans, runs and logs, using made-up channel assemblies whose
 * plug-ins succeed, fail or carry a name that should not match. The plug-ins fill the registry
 * with initializers, the initializers write tagged Info lines, and the tests read those lines back
 * from the log capture, so log order stands for run order. Type registration lasts for the process
 * and is done once, while the fixture resets the runtime, the registration counter and the
 * re-entry switch between tests. The last test uses a ChannelStartupRegistry by itself.
 */
#include "startup/channel_startup_runtime.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <string>
#include <vector>

#include "host/code/registration.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "startup/testdata/listed_assemblies.h"
#include "startup/testdata/plugin_image.h"
#include "testing/log_capture.h"

namespace corvane::startup {
namespace {

using host::log::Level;

// Each initializer writes "[ChannelInit] <label> sdk=<text> channel=<text>".
class LabelInitializer : public IChannelStartupInitializer {
 public:
  LabelInitializer(std::int32_t priority, std::string label)
      : priority_(priority), label_(std::move(label)) {}
  std::int32_t Priority() const override { return priority_; }
  void Initialize(const ChannelStartupContext& context) override {
    // InitializerLines selects these lines by their "[ChannelInit] " prefix, so a change to the
    // prefix must be made in both places.
    host::log::Info(fmt::format("[ChannelInit] {} sdk={} channel={}", label_, context.SdkInitJson(),
                                context.LoginChannel()));
  }

 private:
  std::int32_t priority_;
  std::string label_;
};

// Priority 0 places the failure between the -5 and the 10 initializers, so the lines of the latter
// prove that the run went on after it.
class ThrowingInitializer final : public IChannelStartupInitializer {
 public:
  std::int32_t Priority() const override { return 0; }
  void Initialize(const ChannelStartupContext&) override {
    throw host::InvalidOperationException("init boom");
  }
};

// Counts scans of Alpha, one step per scan. Atomic because the scan runs on whichever thread calls
// Initialize first.
std::atomic<int> alpha_registrations{0};

// Plug-in register types of the channel assemblies the tests register.
class AlphaAbstractPlugin : public IChannelStartupPluginRegister {
 public:
  // Left pure, so the type cannot be created. The scan has to pass over it without an error; the
  // failure test counts on that.
  virtual void Extra() = 0;
};

class AlphaPlugin final : public IChannelStartupPluginRegister {
 public:
  void Register(ChannelStartupRegistry& registry) override {
    ++alpha_registrations;
    // Registered out of priority order, with a null in between and two entries of priority 10. The
    // expected run is alpha-5, alpha+10a, alpha+10b: sorted by priority, ties as registered.
    registry.RegisterInitializer(std::make_shared<LabelInitializer>(10, "alpha+10a"));
    registry.RegisterInitializer(std::make_shared<LabelInitializer>(-5, "alpha-5"));
    registry.RegisterInitializer(nullptr);
    registry.RegisterInitializer(std::make_shared<LabelInitializer>(10, "alpha+10b"));
  }
};

class AlphaNoDefaultConstructorPlugin final : public IChannelStartupPluginRegister {
 public:
  // The one constructor takes an argument, so creating the plug-in fails with
  // MissingMethodException and the "never" initializer does not reach the registry.
  explicit AlphaNoDefaultConstructorPlugin(int) {}
  void Register(ChannelStartupRegistry& registry) override {
    registry.RegisterInitializer(std::make_shared<LabelInitializer>(0, "never"));
  }
};

class AlphaThrowingPlugin final : public IChannelStartupPluginRegister {
 public:
  void Register(ChannelStartupRegistry&) override {
    throw host::InvalidOperationException("register boom");
  }
};

// Listed after the two failing plug-ins, so its initializer can run only if the scan carried on
// past them.
class AlphaLastPlugin final : public IChannelStartupPluginRegister {
 public:
  void Register(ChannelStartupRegistry& registry) override {
    registry.RegisterInitializer(std::make_shared<ThrowingInitializer>());
  }
};

// Calls back into the runtime while it registers, when a test asks it to.
std::atomic<bool> reenter{false};
class AlphaReenteringPlugin final : public IChannelStartupPluginRegister {
 public:
  void Register(ChannelStartupRegistry&) override {
    // The inner call asks for the registry that this very scan is building. Its exception leaves
    // Register and is logged as this plug-in's failure.
    if (reenter) ChannelStartupRuntime::Initialize(ChannelStartupContext("{}", "inner"));
  }
};

// Shares priority -5 with alpha-5, which makes assembly load order decide between the two.
class BetaPlugin final : public IChannelStartupPluginRegister {
 public:
  void Register(ChannelStartupRegistry& registry) override {
    registry.RegisterInitializer(std::make_shared<LabelInitializer>(-5, "beta-5"));
  }
};

// Implements an interface no assembly registers, so listing its assembly fails for it.
class IUnregistered {
 public:
  virtual ~IUnregistered() = default;
};
class BetaOrphan final : public IUnregistered {};

// The label holds "outside", the word the order test looks for in the whole log; N tells which
// assembly was wrongly scanned.
template <int N>
class OutsidePlugin final : public IChannelStartupPluginRegister {
 public:
  void Register(ChannelStartupRegistry& registry) override {
    registry.RegisterInitializer(
        std::make_shared<LabelInitializer>(0, fmt::format("outside{}", N)));
  }
};

// The channel assemblies, in load order: Alpha, the code image, Beta, and assemblies whose names
// only resemble the prefix. Registered once per process.
void RegisterPluginAssemblies() {
  // A local static is initialised once even if several threads arrive, which keeps repeated SetUp
  // calls from registering the assemblies again.
  static const bool registered = [] {
    using host::code::AssemblyBuilder;
    // The failure test expects errors in the order of this list: NoDefaultConstructorPlugin before
    // ThrowingPlugin.
    host::code::RegisterTypes("Corvane.ChannelStartup.Alpha", [](AssemblyBuilder& assembly) {
      assembly.Type<AlphaAbstractPlugin>("Alpha.AbstractPlugin")
          .Interface<IChannelStartupPluginRegister>()
          .Type<AlphaPlugin>("Alpha.Plugin")
          .Interface<IChannelStartupPluginRegister>()
          .Type<AlphaNoDefaultConstructorPlugin>("Alpha.NoDefaultConstructorPlugin")
          .Interface<IChannelStartupPluginRegister>()
          .Type<AlphaThrowingPlugin>("Alpha.ThrowingPlugin")
          .Interface<IChannelStartupPluginRegister>()
          .Type<AlphaLastPlugin>("Alpha.LastPlugin")
          .Interface<IChannelStartupPluginRegister>()
          .Type<AlphaReenteringPlugin>("Alpha.ReenteringPlugin")
          .Interface<IChannelStartupPluginRegister>();
    });
    testdata::LoadPluginImage();
    host::code::RegisterTypes("Corvane.ChannelStartup.Beta", [](AssemblyBuilder& assembly) {
      assembly.Type<BetaOrphan>("Beta.Orphan")
          .Interface<IUnregistered>()
          .Type<BetaPlugin>("Beta.Plugin")
          .Interface<IChannelStartupPluginRegister>();
    });
    // Differs from the prefix in letter case alone, so it is left out only if the comparison is
    // case-sensitive.
    host::code::RegisterTypes("corvane.channelstartup.Lower", [](AssemblyBuilder& assembly) {
      assembly.Type<OutsidePlugin<1>>("Lower.Plugin").Interface<IChannelStartupPluginRegister>();
    });
    // Lacks the dot after "ChannelStartup", which shows that the dot is part of the match.
    host::code::RegisterTypes("Corvane.ChannelStartupExtra", [](AssemblyBuilder& assembly) {
      assembly.Type<OutsidePlugin<2>>("Extra.Plugin").Interface<IChannelStartupPluginRegister>();
    });
    // Contains the whole prefix, but not at the start of the name.
    host::code::RegisterTypes("Game.Corvane.ChannelStartup.Inner", [](AssemblyBuilder& assembly) {
      assembly.Type<OutsidePlugin<3>>("Inner.Plugin").Interface<IChannelStartupPluginRegister>();
    });
    return true;
  }();
  (void)registered;
}

class ChannelStartupRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPluginAssemblies();
    // Drops a registry left by earlier code, so the first Initialize of the test is the one that
    // scans.
    ChannelStartupRuntime::ResetForTest();
    alpha_registrations = 0;
  }
  void TearDown() override {
    // Cleared before the next test, whose scan would otherwise re-enter and log one more error.
    reenter = false;
    ChannelStartupRuntime::ResetForTest();
  }

  std::vector<std::string> InitializerLines() const {
    std::vector<std::string> lines;
    for (const auto& text : log_.Texts(Level::Info))
      if (text.starts_with("[ChannelInit] ")) lines.push_back(text);
    return lines;
  }

  testdata::ListedAssemblies assemblies_{
      "Corvane.ChannelStartup.Alpha", "Corvane.ChannelStartup.TestImage",
      "Corvane.ChannelStartup.Beta",  "corvane.channelstartup.Lower",
      "Corvane.ChannelStartupExtra",  "Game.Corvane.ChannelStartup.Inner"};
  corvane::testing::LogCapture log_;
};

TEST_F(ChannelStartupRuntimeTest, RunsInitializersOfPrefixedAssembliesInPriorityThenLoadOrder) {
  ChannelStartupRuntime::Initialize(ChannelStartupContext(R"({"appId":7})", "tap"));

  const std::string context = R"( sdk={"appId":7} channel=tap)";
  // The image's initializer comes before alpha-5 although Alpha is loaded earlier, so its priority
  // is below -5. ThrowingInitializer runs between beta-5 and alpha+10a but writes no Info line.
  EXPECT_EQ(InitializerLines(), (std::vector<std::string>{
                                    "[ChannelInit] image-7" + context,
                                    "[ChannelInit] alpha-5" + context,
                                    "[ChannelInit] beta-5" + context,
                                    "[ChannelInit] alpha+10a" + context,
                                    "[ChannelInit] alpha+10b" + context,
                                }));
  EXPECT_EQ(alpha_registrations, 1);
  EXPECT_FALSE(log_.Contains("outside"));
}

TEST_F(ChannelStartupRuntimeTest, LogsEachFailingPluginAndInitializerAndGoesOn) {
  ChannelStartupRuntime::Initialize(ChannelStartupContext("{}", ""));

  // In order: the scan of Alpha, the scan of Beta, then the run.
  const auto errors = log_.Texts(Level::Error);
  // Asserted, not just expected, because the four entries are indexed below. The abstract plug-in
  // and the null registration add no entry.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_TRUE(errors[0].starts_with(
      "ChannelStartup plugin register failed: Alpha.NoDefaultConstructorPlugin, "
      "MissingMethodException: "))
      << errors[0];
  EXPECT_EQ(errors[1],
            "ChannelStartup plugin register failed: Alpha.ThrowingPlugin, "
            "InvalidOperationException: register boom");
  EXPECT_TRUE(
      errors[2].starts_with("ChannelStartup scan partial failed: Corvane.ChannelStartup.Beta, "
                            "ReflectionTypeLoadException: "))
      << errors[2];
  // No RegisterTypes call gives ThrowingInitializer a name, so the expected one is asked of the
  // host.
  EXPECT_EQ(
      errors[3],
      fmt::format("ChannelStartup initializer failed: {}, InvalidOperationException: init boom",
                  host::code::TypeName<ThrowingInitializer>()));
  // The plug-in after the failing ones in Alpha, the one beside the orphan in Beta and every
  // initializer after the throwing one ran.
  EXPECT_EQ(InitializerLines().size(), 5u);
}

TEST_F(ChannelStartupRuntimeTest, SecondInitializeRunsTheSameInitializersWithoutScanning) {
  ChannelStartupRuntime::Initialize(ChannelStartupContext("first", "a"));
  const auto first = InitializerLines();
  // Without this, the counts below would include the lines of the first call.
  log_.Clear();
  ChannelStartupRuntime::Initialize(ChannelStartupContext("second", "b"));

  EXPECT_EQ(alpha_registrations, 1);
  const auto second = InitializerLines();
  ASSERT_EQ(second.size(), first.size());
  // The initializers are kept between calls, but the context is not: the line shows the second
  // call's text and channel.
  EXPECT_EQ(second.front(), "[ChannelInit] image-7 sdk=second channel=b");
  // Failures of the scan are not logged again; the throwing initializer is.
  EXPECT_EQ(log_.Texts(Level::Error).size(), 1u);
}

TEST_F(ChannelStartupRuntimeTest, ConcurrentFirstCallsScanOnce) {
  constexpr int kThreads = 4;
  // Holds the threads until the fourth arrives, so that they compete for the first build. Declared
  // before the futures, whose destructors wait for the threads that use it.
  std::latch start(kThreads);
  std::vector<std::future<void>> calls;
  for (int i = 0; i < kThreads; ++i) {
    // Without the explicit async policy a call might be deferred, and the wait below would report
    // that instead of ready.
    calls.push_back(std::async(std::launch::async, [&start] {
      start.arrive_and_wait();
      ChannelStartupRuntime::Initialize(ChannelStartupContext("{}", "x"));
    }));
  }
  for (auto& call : calls) {
    ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Rethrows whatever the call threw, so a failed Initialize fails the test.
    call.get();
  }
  EXPECT_EQ(alpha_registrations, 1);
  // One caller's scan serves the four, yet each runs the five logging initializers itself: 20
  // lines.
  EXPECT_EQ(InitializerLines().size(), 5u * kThreads);
}

TEST_F(ChannelStartupRuntimeTest, APluginCallingBackWhileItRegistersFailsInsteadOfHanging) {
  reenter = true;
  // Run on its own thread so that a deadlock becomes a timeout here.
  auto call = std::async(std::launch::async, [] {
    ChannelStartupRuntime::Initialize(ChannelStartupContext("{}", ""));
  });
  if (call.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the re-entering plug-in hung the registry";
    // Returning would wait in the future's destructor for that thread; quick_exit runs no
    // destructors.
    std::quick_exit(1);  // the hung thread cannot be ended
  }
  call.get();
  EXPECT_EQ(log_.Count("ChannelStartup plugin register failed: Alpha.ReenteringPlugin, "
                       "InvalidOperationException: The channel startup registry is being built"),
            1u);
  EXPECT_EQ(InitializerLines().size(), 5u) << "the other plug-ins registered all the same";
}

TEST(ChannelStartupRegistryTest, KeepsRegistrationOrderAndIgnoresNull) {
  ChannelStartupRegistry registry;
  // The higher priority is registered first. The list must still be a, b, since sorting is the
  // runtime's work and not the registry's.
  auto a = std::make_shared<LabelInitializer>(3, "a");
  auto b = std::make_shared<LabelInitializer>(1, "b");
  registry.RegisterInitializer(a);
  registry.RegisterInitializer(nullptr);
  registry.RegisterInitializer(b);
  EXPECT_EQ(registry.Initializers(),
            (std::vector<std::shared_ptr<IChannelStartupInitializer>>{a, b}));
}

}  // namespace
}  // namespace corvane::startup
