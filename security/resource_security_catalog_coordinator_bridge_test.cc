/*
 * Exercises the coordinator's access to the asset system's internals by member name, with faults
 * planted through AssetsInternals to break single members. The first test runs a table of broken
 * members and bad inputs, and checks the exact error text and that the system ends as it began.
 * The others follow the normal paths: configure and undo, providers set only where none exist, and
 * the locator refresh with rollback, commit and a failing release. State is shared through the
 * asset system and the coordinator's record of what it configured, so configure must come before a
 * refresh or an undo that is to have an effect.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/assets/bundled_asset_provider.h"
#include "host/assets/resource_provider.h"
#include "security/catalog_coordinator_test_support.h"
#include "security/resource_security_catalog_coordinator.h"

namespace corvane::security {
namespace {

using namespace test;
using assets::Assets;
using assets::AssetsInternals;
using ::testing::HasSubstr;
using Fault = assets::AssetsInternals::Fault;
namespace names = assets::internal_names;

// Each name adds four rows to the table test, one per fault: Missing, WrongType, ThrowOnWrite and
// ReadOnly. That makes 20 rows for these five fields.
const std::vector<std::string_view> kFields = {
    names::InitializationOperation, names::HasStartedInitialization, names::OnHandleCompleteAction,
    names::OnSceneHandleCompleteAction, names::OnHandleDestroyedAction};
// Each name adds two rows, Missing and WrongType, and both expect the same message, since an
// unusable callback is reported like an absent one.
const std::vector<std::string_view> kMethods = {
    names::OnHandleCompleted, names::OnSceneHandleCompleted, names::OnHandleDestroyed};

class AssetsBridgeTest : public CoordinatorTest {
 protected:
  // The accessor is static, so it is read with a null target. The lookup result is dereferenced
  // unchecked, so use this only while the accessor can be found.
  static assets::AssetsImpl* Impl() {
    return AssetsInternals::FindStaticMember(names::ImplementationAccessor)
        ->Get<assets::AssetsImpl*>(nullptr);
  }
  static Coordinator::LocatorPtr MakeLocator(std::string id) {
    return std::make_shared<assets::ResourceLocationMap>(std::move(id));
  }
  // Gives a test direct write access to a field, past the coordinator. The name must exist as a
  // field, because the lookup result is dereferenced unchecked.
  static const assets::AssetsMember& Field(std::string_view name) {
    return *AssetsInternals::FindMember(name, assets::AssetsMemberKind::Field);
  }
};

// Each missing, mistyped, failing or null member gives its message, and the asset system is as
// it was once the callers' undo (the runtime providers') has run.
TEST_F(AssetsBridgeTest, EveryBrokenMemberGivesItsMessageAndChangesNothing) {
  // One case of the table: plant the faults, run the operation, compare the error text. An empty
  // fault list means the operation itself passes the bad input.
  struct Row {
    std::vector<std::pair<std::string, Fault>> faults;
    std::function<void()> operation;
    std::string error;
  };
  // The lambdas below capture the catalog and locator by reference and are stored in the rows, so
  // both have to live until the loop at the end is done.
  const auto catalog = assets::ContentCatalogData::CreateDefault();
  const auto locator = MakeLocator("Baseline");
  auto implementation = [] { Coordinator::GetAssetsImplementation(); };
  auto runtime_providers = [&] { Coordinator::ConfigureAssetsRuntimeProviders(catalog); };
  // Resolves the implementation first, so a fault on the accessor would show up here as an
  // accessor error. The rows using this therefore break only the locator type.
  auto dynamic = [] { Coordinator::CreateDynamicLocator(Coordinator::GetAssetsImplementation()); };
  auto initialise = [&] { Coordinator::ConfigureAssetsInitializationState(locator); };
  const std::string type = AssetsInternals::DynamicLocatorTypeName();
  const std::string instance_setter =
      "InvalidOperationException: Assets instance Provider setter is unavailable.";
  const std::string scene_field =
      "InvalidOperationException: Assets scene Provider field is unavailable.";

  std::vector<Row> rows = {
      {{{"Instance", Fault::Missing}},
       implementation,
       "InvalidOperationException: Assets internal implementation accessor is unavailable."},
      {{{"Instance", Fault::ReturnsNull}},
       implementation,
       "InvalidOperationException: Assets internal implementation is null."},
      {{{"InstanceProvider", Fault::Missing}}, runtime_providers, instance_setter},
      {{{"InstanceProvider", Fault::ReadOnly}}, runtime_providers, instance_setter},
      {{{"InstanceProvider", Fault::WrongType}}, runtime_providers, instance_setter},
      {{{"SceneProvider", Fault::Missing}}, runtime_providers, scene_field},
      {{{"SceneProvider", Fault::ReadOnly}}, runtime_providers, scene_field},
      {{{"SceneProvider", Fault::WrongType}}, runtime_providers, scene_field},
      {{},
       [] {
         // A fresh catalog is altered rather than the shared one, which other rows still need
         // intact.
         auto bare = assets::ContentCatalogData::CreateDefault();
         bare.InstanceProviderData.reset();
         Coordinator::ConfigureAssetsRuntimeProviders(bare);
       },
       "InvalidDataException: Decrypted Catalog instance Provider initialization failed."},
      {{},
       [] {
         // Only the scene data is spoiled and the instance data stays usable, so the error has to
         // name the scene Provider.
         auto bare = assets::ContentCatalogData::CreateDefault();
         bare.SceneProviderData->ObjectType = "corvane::Unknown";
         Coordinator::ConfigureAssetsRuntimeProviders(bare);
       },
       "InvalidDataException: Decrypted Catalog scene Provider initialization failed."},
      {{{type, Fault::Missing}},
       dynamic,
       "InvalidOperationException: Assets DynamicLocator type is unavailable."},
      {{{type, Fault::NoConstructor}},
       dynamic,
       "InvalidOperationException: Assets DynamicLocator constructor is unavailable."},
      {{{type, Fault::ConstructorThrows}},
       dynamic,
       "InvalidDataException: Assets DynamicLocator construction failed. ---> "
       "InvalidOperationException: The dynamic locator refused to be built."},
      {{{type, Fault::ConstructorThrowsWithoutInner}},
       dynamic,
       "InvalidDataException: Assets DynamicLocator construction failed. ---> "
       "TargetInvocationException: Exception has been thrown by the target of an invocation."},
      {{{type, Fault::ReturnsNull}},
       dynamic,
       "InvalidDataException: Assets DynamicLocator construction returned null."},
      {{},
       [] { Coordinator::ConfigureAssetsInitializationState(nullptr); },
       "InvalidDataException: Assets initialization Locator is missing."},
      // The first missing field in lookup order is the one named.
      {{{std::string(names::OnHandleDestroyedAction), Fault::Missing},
        {std::string(names::HasStartedInitialization), Fault::Missing}},
       initialise,
       "InvalidOperationException: Assets initialization field is unavailable. "
       "field=HasStartedInitialization"},
  };
  // The field names are appended to the expected text, so a message that names a different field
  // fails the row.
  for (auto field : kFields) {
    const std::string name(field);
    rows.push_back(
        {{{name, Fault::Missing}},
         initialise,
         "InvalidOperationException: Assets initialization field is unavailable. field=" + name});
    // This message is shared by all five fields and names none of them, unlike the other three
    // faults.
    rows.push_back({{{name, Fault::WrongType}},
                    initialise,
                    "InvalidOperationException: Assets 1.21.15 initialization field types are "
                    "incompatible."});
    // Writes that fail midway are undone before the error leaves.
    rows.push_back({{{name, Fault::ThrowOnWrite}},
                    initialise,
                    "IOException: The member could not be written. member=" + name});
    // A read-only member is an InvalidOperationException ("cannot be written"), while a write that
    // throws is an IOException ("could not be written"). The rows keep the two apart.
    rows.push_back({{{name, Fault::ReadOnly}},
                    initialise,
                    "InvalidOperationException: The member cannot be written. member=" + name});
  }
  for (auto method : kMethods) {
    const std::string name(method);
    for (Fault fault : {Fault::Missing, Fault::WrongType})
      rows.push_back({{{name, fault}},
                      initialise,
                      "InvalidOperationException: Assets initialization callback is unavailable. "
                      "method=" +
                          name});
  }

  // Each row starts from ResetAll, so neither a configured state nor a fault from the row before
  // can decide its outcome.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    ResetAll();
    // No exception handler: one would be installed, and must not stay.
    assets::ResourceManager::SetExceptionHandler({});
    // Taken before the faults are planted, so it describes the intact system that the later
    // snapshots are compared with.
    const AssetsSnapshot before = AssetsSnapshot::Take();
    for (const auto& [name, fault] : row.faults) AssetsInternals::SetFaultForTest(name, fault);

    EXPECT_EQ(ErrorOf(row.operation), row.error);

    // Lifts the faults first, so that the undo, the snapshot and the configure call below work on
    // intact members. It does not touch what the coordinator has installed.
    AssetsInternals::ResetForTest();
    // The initialisation rows must have cleaned up after themselves by now, since only the
    // Provider undo is called before the comparison.
    Coordinator::RestoreAssetsRuntimeProviders();
    EXPECT_EQ(AssetsSnapshot::Take(), before);
    // Nothing was recorded as configured: the state can be configured and undone now.
    EXPECT_EQ(ErrorOf(initialise), "");
    // This undo also shows that the configure call was recorded: without a record there would be
    // nothing to undo and the snapshots would differ.
    Coordinator::RestoreAssetsInitializationState();
    EXPECT_EQ(AssetsSnapshot::Take(), before);
  }
}

// Follows one configure and undo cycle through snapshots: planted state, refused second configure,
// full return to the start, and a second undo that changes nothing.
TEST_F(AssetsBridgeTest, TheInitialisationStateIsTheCoordinatorsUntilTheUndo) {
  const AssetsSnapshot before = AssetsSnapshot::Take();
  ASSERT_TRUE(before.has_exception_handler);  // the asset system's default handler
  const auto locator = MakeLocator("Baseline");
  Coordinator::ConfigureAssetsInitializationState(locator);

  AssetsSnapshot during = AssetsSnapshot::Take();
  EXPECT_TRUE(during.started);
  ASSERT_TRUE(during.operation.IsValid());
  // The planted operation is already complete and carries the locator as its result, so code
  // waiting for initialisation gets the coordinator's locator at once.
  EXPECT_TRUE(during.operation.IsDone());
  EXPECT_EQ(during.operation.Result(), locator);
  // Initialising now hands out the planted operation instead of starting another one.
  EXPECT_TRUE(Assets::InitializeAsync() == during.operation);
  EXPECT_NE(during.callback_types, before.callback_types);
  EXPECT_TRUE(during.has_exception_handler);  // kept, not replaced

  EXPECT_EQ(ErrorOf([&] { Coordinator::ConfigureAssetsInitializationState(MakeLocator("B")); }),
            "InvalidOperationException: Assets security initialization state was already "
            "configured.");
  // The refused call must leave the first configuration in place, including its operation, not
  // merely report an error.
  EXPECT_EQ(AssetsSnapshot::Take(), during);

  Coordinator::RestoreAssetsInitializationState();
  EXPECT_EQ(AssetsSnapshot::Take(), before);
  // The snapshot holds its own copy of the handle. It turns invalid as well because validity
  // belongs to the operation behind the handle, which the undo has released.
  EXPECT_FALSE(during.operation.IsValid());         // released
  Coordinator::RestoreAssetsInitializationState();  // nothing more to undo
  EXPECT_EQ(AssetsSnapshot::Take(), before);

  // Without a handler the coordinator installs one that logs errors as exceptions, until the
  // undo takes it away.
  assets::ResourceManager::SetExceptionHandler({});
  Coordinator::ConfigureAssetsInitializationState(locator);
  ASSERT_TRUE(static_cast<bool>(assets::ResourceManager::ExceptionHandler()));
  // The non-empty error text makes this a failed operation, which reaches the installed handler
  // and so the log. The test owns the operation and releases it below.
  auto failed = Assets::GetResourceManager().CreateCompletedOperation(0, "bundle went away");
  EXPECT_TRUE(log_.Contains("bundle went away"));
  Assets::Release(failed);
  Coordinator::RestoreAssetsInitializationState();
  EXPECT_FALSE(static_cast<bool>(assets::ResourceManager::ExceptionHandler()));
}

// Covers both sides of the rule: absent Providers are created and later taken away, present ones
// are neither replaced nor removed.
TEST_F(AssetsBridgeTest, RuntimeProvidersAreInstalledOnlyWhereMissing) {
  const auto catalog = assets::ContentCatalogData::CreateDefault();
  Coordinator::ConfigureAssetsRuntimeProviders(catalog);
  EXPECT_NE(Coordinator::GetInstanceProvider(Impl()), nullptr);
  EXPECT_NE(Coordinator::GetSceneProvider(Impl()), nullptr);
  Coordinator::RestoreAssetsRuntimeProviders();
  EXPECT_EQ(Coordinator::GetInstanceProvider(Impl()), nullptr);
  EXPECT_EQ(Coordinator::GetSceneProvider(Impl()), nullptr);

  // Present ones stay; nothing is recorded, so the undo leaves them too.
  auto instances = std::make_shared<assets::InstanceProvider>();
  auto scenes = std::make_shared<assets::SceneProvider>();
  Coordinator::SetInstanceProvider(Impl(), instances);
  Coordinator::SetSceneProvider(Impl(), scenes);
  // The catalog loses its Provider data on purpose. With no instance Provider present this data
  // gap is an error, so a call that succeeds here proves the data is not consulted when Providers
  // exist.
  auto bare = catalog;
  bare.InstanceProviderData.reset();
  bare.SceneProviderData.reset();
  Coordinator::ConfigureAssetsRuntimeProviders(bare);
  Coordinator::RestoreAssetsRuntimeProviders();
  EXPECT_EQ(Coordinator::GetInstanceProvider(Impl()), instances);
  EXPECT_EQ(Coordinator::GetSceneProvider(Impl()), scenes);
}

// Runs the refresh in its three outcomes, rolled back, committed and refused, and checks after
// each which operation the field holds and which handles are still valid.
TEST_F(AssetsBridgeTest, TheRefreshSwapsTheLocatorAndCanHandItBack) {
  const auto baseline = MakeLocator("Baseline");
  const auto refreshed = MakeLocator("Refreshed");
  EXPECT_EQ(ErrorOf([&] { Coordinator::ReplaceAssetsInitializationLocator(refreshed); }),
            "InvalidOperationException: Assets security initialization state is unavailable for "
            "Locator refresh.");
  Coordinator::ConfigureAssetsInitializationState(baseline);
  // Kept so that the later checks can tell the very same operation from a new one with an equal
  // result.
  const auto installed = Assets::InitializeAsync();
  EXPECT_EQ(ErrorOf([&] { Coordinator::ReplaceAssetsInitializationLocator(nullptr); }),
            "InvalidDataException: Refreshed Assets initialization Locator is missing.");

  // Swap and roll back: the replacement is released, the baseline's operation is back.
  auto previous = Coordinator::ReplaceAssetsInitializationLocator(refreshed);
  // The refresh returns the operation it displaced without releasing it. The caller now owns it
  // and must either restore it or release it.
  EXPECT_TRUE(previous == installed);
  const auto replacement = Assets::InitializeAsync();
  EXPECT_EQ(replacement.Result(), refreshed);
  Coordinator::RestoreAssetsInitializationOperation(previous);
  EXPECT_TRUE(Assets::InitializeAsync() == installed);
  // Restoring also releases the operation that was swapped in, so a rollback leaves no second
  // operation behind.
  EXPECT_FALSE(replacement.IsValid());

  // Swap and commit: the caller releases the previous operation.
  previous = Coordinator::ReplaceAssetsInitializationLocator(refreshed);
  Coordinator::ReleaseAssetsInitializationOperation(previous);
  EXPECT_FALSE(previous.IsValid());
  EXPECT_EQ(Assets::InitializeAsync().Result(), refreshed);
  Coordinator::ReleaseAssetsInitializationOperation(previous);  // invalid: nothing
  // A released operation can't be put back. Commit is therefore final, and a rollback has to
  // happen before the release.
  EXPECT_EQ(ErrorOf([&] { Coordinator::RestoreAssetsInitializationOperation(previous); }),
            "InvalidOperationException: Previous Assets initialization operation is invalid "
            "during rollback.");

  // Somebody else's operation in the field: refused, and nothing changes.
  const auto current = Assets::InitializeAsync();
  auto foreign = Assets::GetResourceManager().CreateCompletedOperation(MakeLocator("Foreign"), "");
  // Writes past the coordinator, so the field no longer holds the operation that the coordinator
  // recorded as its own.
  Field(names::InitializationOperation).Set(Impl(), assets::InitializationOperationHandle(foreign));
  EXPECT_EQ(ErrorOf([&] { Coordinator::ReplaceAssetsInitializationLocator(baseline); }),
            "InvalidOperationException: Assets initialization operation ownership changed before "
            "Locator refresh.");
  EXPECT_TRUE(Assets::InitializeAsync() == foreign);
  // Puts the coordinator's operation back before the foreign one is released, so the field doesn't
  // refer to a released operation.
  Field(names::InitializationOperation).Set(Impl(), current);
  Assets::Release(foreign);

  // Each fault hits the refresh at a different step: finding the field, checking its type, writing
  // it. In all three cases the current operation must still be in place.
  for (auto [fault, error] : std::vector<std::pair<Fault, std::string>>{
           {Fault::Missing,
            "InvalidOperationException: Assets initialization field is unavailable. "
            "field=InitializationOperation"},
           {Fault::WrongType,
            "InvalidOperationException: Assets initialization operation type is incompatible "
            "during Locator refresh."},
           {Fault::ThrowOnWrite,
            "IOException: The member could not be written. member=InitializationOperation"}}) {
    AssetsInternals::SetFaultForTest(names::InitializationOperation, fault);
    EXPECT_EQ(ErrorOf([&] { Coordinator::ReplaceAssetsInitializationLocator(baseline); }), error);
    AssetsInternals::ResetForTest();
    EXPECT_TRUE(Assets::InitializeAsync() == current);
  }
  // The coordinator still owns the field: a refresh goes through.
  previous = Coordinator::ReplaceAssetsInitializationLocator(baseline);
  EXPECT_TRUE(previous == current);
  Coordinator::ReleaseAssetsInitializationOperation(previous);
}

// A release comes after the point of no return, so its failure must not reach the caller as an
// error. The test provokes one by releasing again from inside the destruction.
TEST_F(AssetsBridgeTest, AReleaseThatFailsAfterTheRefreshIsOnlyLogged) {
  Coordinator::ConfigureAssetsInitializationState(MakeLocator("Baseline"));
  const auto previous = Coordinator::ReplaceAssetsInitializationLocator(MakeLocator("Refreshed"));
  // Released a second time while it is being destroyed: the resource manager refuses.
  previous.Destroyed([&](const assets::AsyncOperationHandle<>&) {
    Coordinator::ReleaseAssetsInitializationOperation(previous);
  });
  // Destroying the operation runs the callback above, whose nested release is the one that fails.
  // The outer release still completes, hence one warning and an invalid handle.
  Coordinator::ReleaseAssetsInitializationOperation(previous);
  EXPECT_FALSE(previous.IsValid());
  EXPECT_EQ(log_.Count("[ResourceSecurity] Previous Assets initialization operation release "
                       "failed after Locator refresh. errorType=InvalidOperationException"),
            1u);
}

}  // namespace
}  // namespace corvane::security
