/*
 * Registers small plug-in assemblies, runs the scanner over them and checks which providers reach
 * the registry, in what order, and what is logged. Each fake plug-in adds a provider that carries
 * a label, and the fixture collects from the providers to turn a registry back into a list of
 * labels. The assemblies are registered once per process and shared by the fixture's tests, while
 * the instance counter, context pointer and session subscriptions are reset around each test.
 * Scans cover either the loaded assemblies or a fake resolver's snapshot, and one plug-in from a
 * code image is carried through a coordinator flow.
 */
#include "update/update_plugin_scanner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/code/registration.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "startup/startup_hot_update_context.h"
#include "testing/log_capture.h"
#include "update/testdata/plugin_image.h"
#include "update/testdata/scan_scope.h"
#include "update/update_context.h"
#include "update/update_coordinator.h"
#include "update/update_feature_runtime.h"

namespace corvane::update {
namespace {

using host::log::Level;

// Proposes one task whose reason is its label, so a registry's providers read back as labels.
class LabelProvider final : public IUpdateProvider {
 public:
  explicit LabelProvider(std::string label) : label_(std::move(label)) {}
  std::vector<UpdateTaskPtr> Collect(const UpdateContextPtr&) override {
    return {std::make_shared<const UpdateTask>(UpdateTaskType::ResourceModule,
                                               UpdateOperation::NotifyOnly, 0, "", label_)};
  }

 private:
  std::string label_;
};

// Globals, because the scanner creates the plug-in objects itself and a test gets no handle to
// them. SetUp resets both.
int alpha_instances = 0;
// Compared by address only; it does not keep the context alive.
UpdateContext* alpha_context = nullptr;

// Leaves Register and Extra pure, so no instance can exist. The scan must pass over it without an
// error line.
class AlphaAbstractPlugin : public IUpdatePluginRegister {
 public:
  virtual void Extra() = 0;
};

class AlphaPlugin final : public IUpdatePluginRegister {
 public:
  AlphaPlugin() { ++alpha_instances; }
  void Register(UpdateRegistry& registry, const UpdateContextPtr& context) override {
    alpha_context = context.get();
    registry.RegisterProvider(std::make_shared<LabelProvider>("alpha"));
  }
};

// Declaring the int constructor removes the implicit default one, so creation fails before
// Register and the label "never" must not show up.
class AlphaNoDefaultConstructorPlugin final : public IUpdatePluginRegister {
 public:
  explicit AlphaNoDefaultConstructorPlugin(int) {}
  void Register(UpdateRegistry& registry, const UpdateContextPtr&) override {
    registry.RegisterProvider(std::make_shared<LabelProvider>("never"));
  }
};

// Adds a provider before it throws, which shows that parts registered ahead of an error stay in
// the registry.
class AlphaThrowingPlugin final : public IUpdatePluginRegister {
 public:
  void Register(UpdateRegistry& registry, const UpdateContextPtr&) override {
    registry.RegisterProvider(std::make_shared<LabelProvider>("before-throw"));
    throw host::InvalidOperationException("register boom");
  }
};

// Defined after the throwing type, so its label appears only if the scan goes on past that
// failure.
class AlphaLastPlugin final : public IUpdatePluginRegister {
 public:
  void Register(UpdateRegistry& registry, const UpdateContextPtr&) override {
    registry.RegisterProvider(std::make_shared<LabelProvider>("alpha-last"));
  }
};

// Registered with no interface, so it must yield neither a provider nor an error.
class NotAPlugin final {};

class BetaPlugin final : public IUpdatePluginRegister {
 public:
  void Register(UpdateRegistry& registry, const UpdateContextPtr&) override {
    registry.RegisterProvider(std::make_shared<LabelProvider>("beta"));
  }
};

// Implements an interface no assembly registers, so listing its assembly fails for it.
class IUnregistered {
 public:
  virtual ~IUnregistered() = default;
};
class BetaOrphan final : public IUnregistered {};

// The number gives each lookalike assembly its own C++ type and its own label, such as "outside3",
// so an unwanted match can be traced to its assembly.
template <int N>
class OutsidePlugin final : public IUpdatePluginRegister {
 public:
  void Register(UpdateRegistry& registry, const UpdateContextPtr&) override {
    registry.RegisterProvider(std::make_shared<LabelProvider>("outside" + std::to_string(N)));
  }
};

// Borrowed pointers to registered assemblies; tests use them to build resolver snapshots.
struct PluginAssemblies {
  const host::code::Assembly* alpha;
  const host::code::Assembly* image;
  const host::code::Assembly* beta;
  const host::code::Assembly* lower;
};

// Exact, case-sensitive match; the first hit in load order wins, and null means that no such
// assembly is loaded.
const host::code::Assembly* Find(std::string_view name) {
  for (const host::code::Assembly* assembly : host::code::GetAssemblies())
    if (assembly->Name() == name) return assembly;
  return nullptr;
}

// The plug-in assemblies, in load order: Alpha, the code image, Beta, then assemblies whose
// names only resemble a prefix. Registered once per process.
const PluginAssemblies& RegisterPluginAssemblies() {
  // The static initializer runs the lambda on the first call only, so later tests reuse the same
  // registrations. The order of the statements inside is the load order that the tests expect.
  static const PluginAssemblies assemblies = [] {
    using host::code::AssemblyBuilder;
    host::code::RegisterTypes("Corvane.OnlineUpdate.TestAlpha", [](AssemblyBuilder& assembly) {
      // The order of the Type calls is the definition order behind the labels "alpha",
      // "before-throw", "alpha-last". Moving an entry changes the expected lists and the order of
      // the errors.
      assembly.Type<AlphaAbstractPlugin>("Alpha.AbstractPlugin")
          .Interface<IUpdatePluginRegister>()
          .Type<AlphaPlugin>("Alpha.Plugin")
          .Interface<IUpdatePluginRegister>()
          .Type<NotAPlugin>("Alpha.NotAPlugin")
          .Type<AlphaNoDefaultConstructorPlugin>("Alpha.NoDefaultConstructorPlugin")
          .Interface<IUpdatePluginRegister>()
          .Type<AlphaThrowingPlugin>("Alpha.ThrowingPlugin")
          .Interface<IUpdatePluginRegister>()
          .Type<AlphaLastPlugin>("Alpha.LastPlugin")
          .Interface<IUpdatePluginRegister>();
    });
    // Loaded between Alpha and Beta, so "image task" must come between "alpha-last" and "beta".
    const host::code::Assembly& image = testdata::LoadPluginImage();
    host::code::RegisterTypes("HotUpdate.OnlineUpdate.TestBeta", [](AssemblyBuilder& assembly) {
      // The type that fails to list stands before the good one, so the label "beta" proves that a
      // partial listing still yields the remaining types.
      assembly.Type<BetaOrphan>("Beta.Orphan")
          .Interface<IUnregistered>()
          .Type<BetaPlugin>("Beta.Plugin")
          .Interface<IUpdatePluginRegister>();
    });
    // Letters directly after the word, letter case, the prefix inside a name, no final dot.
    host::code::RegisterTypes("Corvane.OnlineUpdateExtra", [](AssemblyBuilder& assembly) {
      assembly.Type<OutsidePlugin<1>>("Extra.Plugin").Interface<IUpdatePluginRegister>();
    });
    host::code::RegisterTypes("corvane.onlineupdate.Lower", [](AssemblyBuilder& assembly) {
      assembly.Type<OutsidePlugin<2>>("Lower.Plugin").Interface<IUpdatePluginRegister>();
    });
    host::code::RegisterTypes("HotUpdate.onlineUpdate.Mixed", [](AssemblyBuilder& assembly) {
      assembly.Type<OutsidePlugin<3>>("Mixed.Plugin").Interface<IUpdatePluginRegister>();
    });
    host::code::RegisterTypes("Game.HotUpdate.OnlineUpdate.Inner", [](AssemblyBuilder& assembly) {
      assembly.Type<OutsidePlugin<4>>("Inner.Plugin").Interface<IUpdatePluginRegister>();
    });
    host::code::RegisterTypes("HotUpdate.OnlineUpdate", [](AssemblyBuilder& assembly) {
      assembly.Type<OutsidePlugin<5>>("Bare.Plugin").Interface<IUpdatePluginRegister>();
    });
    // Looked up by name only after all registrations are done, since Find sees just the loaded
    // assemblies.
    return PluginAssemblies{Find("Corvane.OnlineUpdate.TestAlpha"), &image,
                            Find("HotUpdate.OnlineUpdate.TestBeta"),
                            Find("corvane.onlineupdate.Lower")};
  }();
  return assemblies;
}

// Serves a fixed snapshot, or throws when asked for one. The lookup methods report a miss and
// leave their out-parameters untouched.
class FakeResolver final : public startup::IStartupHotUpdateAssemblyResolver {
 public:
  explicit FakeResolver(std::vector<const host::code::Assembly*> assemblies, bool fail = false)
      : assemblies_(std::move(assemblies)), fail_(fail) {}
  bool TryGetLoadedAssembly(std::string_view, const host::code::Assembly*&) const override {
    return false;
  }
  bool TryGetLoadedType(std::string_view, std::string_view,
                        const host::code::Type*&) const override {
    return false;
  }
  std::vector<const host::code::Assembly*> GetLoadedAssembliesSnapshot() const override {
    if (fail_) throw host::InvalidOperationException("snapshot boom");
    return assemblies_;
  }

 private:
  std::vector<const host::code::Assembly*> assemblies_;
  bool fail_;
};

class UpdatePluginScannerTest : public ::testing::Test {
 protected:
  // Registration has to come before any scan. The globals and subscriptions outlive a single
  // fixture object, so each test starts by clearing them.
  void SetUp() override {
    assemblies_ = &RegisterPluginAssemblies();
    alpha_instances = 0;
    alpha_context = nullptr;
    UpdateFeatureRuntime::ResetSessionSubscriptions();
  }
  // A handler may capture locals of the test body by reference, as the flow test does, so it must
  // not stay attached after the test.
  void TearDown() override { UpdateFeatureRuntime::ResetSessionSubscriptions(); }

  // Flattens the tasks of all providers in registration order. Collect gets a null context, so a
  // provider scanned here must not dereference it.
  static std::vector<std::string> Labels(const UpdateRegistry& registry) {
    std::vector<std::string> labels;
    for (const auto& provider : registry.Providers())
      for (const UpdateTaskPtr& task : provider->Collect(nullptr)) labels.push_back(task->Reason());
    return labels;
  }

  // This test's assemblies only: neither the built-in plug-ins nor other tests' assemblies.
  testdata::ScanScope scan_scope_{{"Corvane.OnlineUpdate.TestAlpha",
                                   "HotUpdate.OnlineUpdate.TestImage",
                                   "HotUpdate.OnlineUpdate.TestBeta", "Corvane.OnlineUpdateExtra",
                                   "corvane.onlineupdate.Lower", "HotUpdate.onlineUpdate.Mixed",
                                   "Game.HotUpdate.OnlineUpdate.Inner", "HotUpdate.OnlineUpdate"}};
  const PluginAssemblies* assemblies_ = nullptr;
  // A fresh context for each test, so comparing addresses shows that plug-ins receive this very
  // object.
  UpdateContextPtr context_ = std::make_shared<UpdateContext>();
  corvane::testing::LogCapture log_;
};

TEST_F(UpdatePluginScannerTest, ScansPrefixedAssembliesInLoadOrderAndTypesInDefinitionOrder) {
  UpdateRegistry registry;
  UpdatePluginScanner::RegisterPlugins(registry, context_);

  // Full equality also rules out extras: the abstract type, the plain class, the type lacking a
  // default constructor and the lookalike assemblies add no label.
  EXPECT_EQ(Labels(registry), (std::vector<std::string>{"alpha", "before-throw", "alpha-last",
                                                        "image task", "beta"}));
  EXPECT_EQ(registry.Executors().size(), 1u);  // the image's
  EXPECT_EQ(alpha_context, context_.get());
  EXPECT_FALSE(log_.Contains("outside"));
}

TEST_F(UpdatePluginScannerTest, LogsEachFailingTypeAndPartialListingAndGoesOn) {
  UpdateRegistry registry;
  UpdatePluginScanner::RegisterPlugins(registry, context_);

  const auto errors = log_.Texts(Level::Error);
  // Two failing Alpha types and one partial Beta listing make three. The assertion stops the test
  // here, as the lines below index into the list.
  ASSERT_EQ(errors.size(), 3u);
  // Only the start is compared, because the message after the exception name is not set by this
  // test; the next error is compared whole because its text is thrown above.
  EXPECT_TRUE(errors[0].starts_with(
      "OnlineUpdate plugin register failed: Alpha.NoDefaultConstructorPlugin, "
      "MissingMethodException: "))
      << errors[0];
  EXPECT_EQ(errors[1],
            "OnlineUpdate plugin register failed: Alpha.ThrowingPlugin, "
            "InvalidOperationException: register boom");
  EXPECT_TRUE(
      errors[2].starts_with("OnlineUpdate scan partial failed: HotUpdate.OnlineUpdate.TestBeta, "
                            "ReflectionTypeLoadException: "))
      << errors[2];
}

TEST_F(UpdatePluginScannerTest, EveryRunCreatesNewInstances) {
  UpdateRegistry first, second;
  UpdatePluginScanner::RegisterPlugins(first, context_);
  UpdatePluginScanner::RegisterPlugins(second, context_);

  // SetUp set the counter to zero, so one AlphaPlugin per run gives 2.
  EXPECT_EQ(alpha_instances, 2);
  ASSERT_EQ(first.Providers().size(), second.Providers().size());
  // Both registries still hold their providers, so an address cannot have been reused and
  // different pointers mean different objects.
  for (std::size_t i = 0; i < first.Providers().size(); ++i)
    EXPECT_NE(first.Providers()[i], second.Providers()[i]);
}

TEST_F(UpdatePluginScannerTest, ResolverSnapshotIsScannedInItsOrder) {
  // The null entry must be skipped, and `lower` must add nothing: being in a snapshot does not
  // exempt an assembly from the name check.
  const FakeResolver resolver(
      {nullptr, assemblies_->beta, assemblies_->lower, assemblies_->image, assemblies_->alpha});
  UpdateRegistry registry;
  UpdatePluginScanner::RegisterPlugins(registry, context_, &resolver);

  // Assemblies follow the snapshot, Beta first and Alpha last, while the types within Alpha keep
  // their definition order.
  EXPECT_EQ(Labels(registry), (std::vector<std::string>{"beta", "image task", "alpha",
                                                        "before-throw", "alpha-last"}));
}

TEST_F(UpdatePluginScannerTest, NullResolverRegistersNothingAndLogsOnce) {
  UpdateRegistry registry;
  // An explicit null differs from leaving the argument out: the shorter call scans the loaded
  // assemblies, while this one must not fall back to them.
  UpdatePluginScanner::RegisterPlugins(registry, context_, nullptr);

  EXPECT_TRUE(registry.Providers().empty());
  EXPECT_EQ(alpha_instances, 0);
  EXPECT_EQ(log_.Texts(Level::Error),
            std::vector<std::string>{"OnlineUpdate hot assembly resolver is null."});
}

// Unlike an error in a plug-in's Register, which is logged and passed over, a failing snapshot
// ends the scan with the exception.
TEST_F(UpdatePluginScannerTest, ErrorOfTheResolverReachesTheCaller) {
  const FakeResolver resolver({}, true);
  UpdateRegistry registry;
  EXPECT_THROW(UpdatePluginScanner::RegisterPlugins(registry, context_, &resolver),
               host::InvalidOperationException);
}

TEST_F(UpdatePluginScannerTest, PluginOfACodeImageRunsItsTaskInAFlow) {
  // Without this check the test could pass with an ordinary registered assembly and prove nothing
  // about code images.
  ASSERT_TRUE(assemblies_->image->IsFromCodeImage());
  const FakeResolver resolver({assemblies_->image});
  // Shared ownership, because the coordinator is created with the registry pointer itself.
  auto registry = std::make_shared<UpdateRegistry>();
  UpdatePluginScanner::RegisterPlugins(*registry, context_, &resolver);

  std::vector<std::string> published;
  // Captures `published` by reference. The checks follow Run directly, so the flow has to publish
  // its result before Run returns.
  UpdateFeatureRuntime::ResultPublished().Attach([&](const UpdateResultPtr& result) {
    published.push_back(result->Task()->Reason() + ": " + result->Message());
  });
  // Starts as false, so it turns true only if the completion callback delivers true.
  bool verdict = false;
  UpdateCoordinator::Create(
      registry, context_, [&](bool v) { verdict = v; }, true)
      ->Run();

  EXPECT_EQ(published, std::vector<std::string>{"image task: image executed"});
  EXPECT_TRUE(verdict);
}

TEST(UpdateRegistryTest, KeepsRegistrationOrderIgnoresNullAndKeepsDuplicates) {
  UpdateRegistry registry;
  auto a = std::make_shared<LabelProvider>("a");
  auto b = std::make_shared<LabelProvider>("b");
  // The calls a, null, b, a must leave a, b, a: null takes no slot and the second `a` is not
  // merged with the first.
  registry.RegisterProvider(a);
  registry.RegisterProvider(nullptr);
  registry.RegisterProvider(b);
  registry.RegisterProvider(a);
  registry.RegisterExecutor(nullptr);
  registry.RegisterStage(nullptr);
  registry.RegisterNotifier(nullptr);
  // Compares shared pointers, hence object identity rather than labels.
  EXPECT_EQ(registry.Providers(), (std::vector<std::shared_ptr<IUpdateProvider>>{a, b, a}));
  EXPECT_TRUE(registry.Executors().empty());
  EXPECT_TRUE(registry.Stages().empty());
  EXPECT_TRUE(registry.Notifiers().empty());
}

}  // namespace
}  // namespace corvane::update
