// Helpers shared by the catalog coordinator's tests only: a fixture with a fresh engine, asset
// system, configuration service and coordinator over temporary folders; the packaged runtime
// files made with the system's own writers (encrypted bundles, "catalog.enc", the profile); a
// snapshot of the asset system's state to prove that a refused or failed step changed nothing.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/assets/asset_bundle_writer.h"
#include "host/assets/assets.h"
#include "host/assets/assets_internals.h"
#include "host/assets/content_catalog.h"
#include "host/assets/instance_template.h"
#include "host/code/type_name.h"
#include "host/engine/application.h"
#include "host/engine/resources.h"
#include "host/fs/fs.h"
#include "security/encrypted_asset_bundle_provider.h"
#include "security/resource_security_catalog_coordinator.h"
#include "security/resource_security_crypto.h"
#include "security/test_support.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_remote_config.h"
#include "startup/startup_shell_config_runtime.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::security::test {

namespace assets = host::assets;
using Coordinator = ResourceSecurityCatalogCoordinator;
using Bytes = std::vector<std::uint8_t>;

// The local version resource, the packaged files and the remote configuration all take this value,
// so they agree until a test changes one of them.
inline constexpr char kPackagedVersion[] = "1.2.3";
// Used by default for encrypting the files, in the remote configuration and in the key service's
// reply; a test makes an epoch mismatch by passing another number to one of them.
inline constexpr std::int32_t kConfigEpoch = 4;
inline constexpr char kCatalogLocatorId[] = "PackagedEncryptedCatalog";
// Names the view both inside the bundle and in the catalog; the two must stay equal for the
// catalog entry to match what the archive holds.
inline constexpr char kView[] = "Local/StartUp/LoadingView";
// The bytes 1..32 and their Base64 text.
inline const Bytes& MasterKey() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const Bytes key = [] {
    Bytes k(32);
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i + 1);
    return k;
  }();
  return key;
}
// Must change together with MasterKey: the files are encrypted with the bytes, while the profile,
// the remote configuration and the key reply carry this text.
inline constexpr char kMasterKeyBase64[] = "AQBPDPPGJosQGbeWIF8RUIWUAkTEOslSROadLV6rVfP=";

// The bare prefix, with nothing after it, serves as the provider's id in the test catalog.
inline std::string EncryptedId() { return std::string(Coordinator::EncryptedProviderIdPrefix); }
// Taken from the type itself, so the catalog entry follows if the class is renamed.
inline const std::string& EncryptedType() {
  return host::code::TypeName<EncryptedAssetBundleProvider>();
}

// What the packaged runtime folder holds.
struct PackagedFiles {
  // Epoch, version and key apply to the bundle and the catalog alike. The profile's text is
  // independent of them, so a test can let it disagree with the files.
  std::int32_t epoch = kConfigEpoch;
  std::string version = kPackagedVersion;
  Bytes key = MasterKey();
  // Changes the catalog before it is encrypted.
  std::function<void(assets::ContentCatalogData&)> edit;
  // Replaces the catalog's plaintext.
  std::optional<std::string> plaintext;
  // The profile's text (mode 2); none writes no profile.
  std::optional<std::string> profile;
};

// Doubled braces come out as single ones, and the two raw strings join into one format. The values
// go in unescaped, so a version containing a quote would break the JSON.
inline std::string ProfileJson(std::int32_t epoch, std::string_view version,
                               std::string_view key_base64 = kMasterKeyBase64) {
  return fmt::format(R"({{"formatVersion":1,"mode":2,"keyEpoch":{},"resourceVersion":"{}",)"
                     R"("masterKeyBase64":"{}","catalogFileName":"catalog.enc"}})",
                     epoch, version, key_base64);
}

// The decrypted catalog: default providers plus the encrypted bundle provider, one encrypted
// bundle with a text asset and a view template.
inline assets::ContentCatalogData BaselineCatalog() {
  // The default catalog does not suffice for an encrypted bundle: the provider is added as data
  // and as an id, and the bundle's location below refers to it by the same id.
  assets::ContentCatalogData catalog = assets::ContentCatalogData::CreateDefault(kCatalogLocatorId);
  catalog.ResourceProviderData.push_back({EncryptedId(), EncryptedType(), std::string()});
  catalog.ProviderIds.push_back(EncryptedId());
  // The path after the placeholder has to match the file that WritePackaged writes under the
  // runtime folder. The key "main" is what the two assets below name as their dependency.
  catalog.Locations.push_back({{"main"},
                               "{RuntimePath}/bundles/main.rsbd",
                               EncryptedId(),
                               std::string(assets::asset_types::AssetBundle),
                               {},
                               assets::AssetBundleRequestOptions{"main", "h1", 0, 0, 0}});
  catalog.AddBundledAsset("Config/Main", "Config/Main", "TextAsset", {"main"});
  catalog.AddBundledAsset(kView, kView, "GameObject", {"main"});
  return catalog;
}

// The paths, resources and services that the tests use are global to the process, so SetUp
// replaces or resets them and TearDown undoes that. A usual test writes the packaged files, builds
// a remote configuration, runs Baseline and then looks at the result, the stages or a snapshot.
class CoordinatorTest : public corvane::testing::EngineTest {
 public:  // table rows reach the fixture through a reference
  void SetUp() override {
    EngineTest::SetUp();
    // The old paths are saved before they are replaced, because TearDown has to put them back for
    // tests that run later in the same process.
    previous_persistent_ = host::fs::PersistentDataPath();
    previous_packaged_ = host::fs::PackagedDataPath();
    host::fs::SetPersistentDataPath(temp_.path() / "persistent");
    host::fs::SetPackagedDataPath(temp_.path() / "packaged");
    host::engine::Application::SetPlatform(host::engine::RuntimePlatform::LinuxPlayer);
    // The reset comes before the local resources are set and the shell configuration is
    // initialized, so what an earlier test left is gone and the new setup is not wiped.
    ResetAll();
    host::engine::Resources::SetForTest(
        "data", R"({"gameId":7,"clientChannel":"official","remoteConfigUrl":""})");
    host::engine::Resources::SetForTest(
        "Startup/LocalResVersion", std::string(R"({"resVersion":")") + kPackagedVersion + "\"}");
    startup::ResourceSecurityFlowTrace::Begin("test");
    startup::StartupShellConfigRuntime::InitializeFromLocalConfig();
    startup::ResourceSecurityFlowTrace::Checkpoint(
        startup::ResourceSecurityFlowCheckpoint::SecurityConfigReady, "ready");
  }
  // The paths are restored last, so the resets and the engine's teardown still see the temporary
  // folders. Those folders are removed only afterwards, when the fixture object is destroyed.
  void TearDown() override {
    ResetAll();
    EngineTest::TearDown();
    host::fs::SetPersistentDataPath(previous_persistent_);
    host::fs::SetPackagedDataPath(previous_packaged_);
  }
  // Runs at both ends of a test: at the start against leftovers of other tests, at the end so that
  // this one leaves none.
  static void ResetAll() {
    assets::AssetsInternals::ResetForTest();
    Coordinator::ResetForTest();
    assets::Assets::ResetForTest();
    startup::StartupShellConfigRuntime::ResetForTest();
  }

  // Reads the packaged path on each call, so it leads into the temporary folder only after SetUp
  // has replaced that path.
  std::filesystem::path RuntimeFolder() const {
    return host::fs::PackagedDataPath() / std::string(assets::kRuntimeFolderName);
  }

  // The runtime folder as `files` says: encrypted bundles, "catalog.enc" and maybe a profile.
  Bytes WritePackaged(const PackagedFiles& files = {}) {
    // The text's and the view's names here must equal the asset names in BaselineCatalog, or the
    // catalog would list assets that the archive lacks.
    assets::TemplateNode view{"LoadingView", true, true, {}, {{"Progress", true, true, {}, {}}}};
    const Bytes archive = assets::AssetBundleWriter()
                              .AddText("Config/Main", "main config")
                              .AddTemplate(kView, view)
                              .ToBytes();
    WriteFile("bundles/main.rsbd",
              MakeBundleContainer(archive, files.key, files.epoch, files.version, 4096));
    assets::ContentCatalogData catalog = BaselineCatalog();
    if (files.edit) files.edit(catalog);
    // The edit has already been applied, but a given plaintext replaces the whole JSON, so setting
    // both leaves the edit without effect on the file. ToJson runs in either case, because
    // value_or evaluates its argument first.
    const std::string plaintext = files.plaintext.value_or(catalog.ToJson());
    const Bytes encrypted = ResourceSecurityCrypto::EncryptCatalog(
        Bytes(plaintext.begin(), plaintext.end()), files.key, files.epoch, files.version);
    WriteFile("catalog.enc", encrypted);
    // Without a profile nothing is written and nothing is deleted, so a profile from an earlier
    // call in the same test stays in place.
    if (files.profile)
      WriteFile(std::string(ResourceSecurityRuntimeProfile::ProfileFileName),
                Bytes(files.profile->begin(), files.profile->end()));
    // The caller gets the exact bytes of "catalog.enc", which lets a test compare them or write
    // back a changed copy.
    return encrypted;
  }
  void WriteFile(const std::string& name, const Bytes& bytes) {
    const auto path = RuntimeFolder() / name;
    // The name may include a folder, as "bundles/main.rsbd" does, so the parent folders are made
    // before the write.
    std::filesystem::create_directories(path.parent_path());
    host::fs::WriteAtomic(path, std::string(bytes.begin(), bytes.end()));
  }

  // An accepted remote configuration with a resource-security section of `mode`.
  std::shared_ptr<startup::StartupRemoteConfig> Remote(int mode) {
    auto remote = std::make_shared<startup::StartupRemoteConfig>();
    remote->resVersion = kPackagedVersion;
    remote->cdnRoot = "http://127.0.0.1:1/cdn";
    auto security = std::make_shared<startup::ResourceSecurityRuntimeConfig>();
    security->mode = mode;
    // Mode 0 carries the key itself and mode 1 only the address to fetch it from. Other modes
    // leave both unset, as with mode 2, whose key stands in the packaged profile. The result is
    // not const, so a test can alter it before handing it to Baseline.
    if (mode == 0) {
      security->keyEpoch = kConfigEpoch;
      security->masterKey = kMasterKeyBase64;
    } else if (mode == 1) {
      security->keyEpoch = kConfigEpoch;
      security->keyUrl = server_.Url("/key");
    }
    remote->resourceSecurity = security;
    return remote;
  }
  // The key service's reply for mode 1.
  void ServeKey(std::int32_t epoch = kConfigEpoch, std::string_view key = kMasterKeyBase64) {
    // Answers the path that Remote(1) points to. The epoch and key can differ from the
    // configuration's, which gives a reply that does not match.
    server_.Serve(
        "/key",
        fmt::format(R"({{"code":"200","data":{{"keyEpoch":{},"masterKey":"{}"}}}})", epoch, key),
        "application/json");
  }

  Coordinator::Result Baseline(std::shared_ptr<const startup::StartupRemoteConfig> remote) {
    auto task = Coordinator::EnsureBaselineAsync(std::move(remote));
    // The task is driven by running frames here until it completes. EXPECT is used because ASSERT
    // cannot return from a function that has a result.
    EXPECT_TRUE(corvane::testing::RunFramesUntil([&] { return task.IsCompleted(); }));
    // If the frames ran out first, a default result is returned, so the test fails on the line
    // above without asking an unfinished task for its value.
    return task.IsCompleted() ? task.Result() : Coordinator::Result();
  }

  // The stage codes of the flow lines logged so far.
  std::vector<std::string> Stages() const {
    std::vector<std::string> stages;
    for (const auto& line : log_.Texts()) {
      // Other log lines are skipped, and so are flow lines without a stage, so the list may be
      // shorter than the flow log. The order is that of the log.
      if (!line.starts_with(startup::ResourceSecurityFlowTrace::Prefix)) continue;
      const auto at = line.find(" stage=");
      if (at == std::string::npos) continue;
      // 7 is the length of " stage=". The code runs to the next space; when it ends the line, find
      // gives npos and substr simply takes the rest.
      const auto begin = at + 7;
      stages.push_back(line.substr(begin, line.find(' ', begin) - begin));
    }
    return stages;
  }

  // Members are destroyed in reverse order, so the server and the log capture are gone before the
  // temporary folder is.
  corvane::testing::TempDir temp_;
  corvane::testing::LogCapture log_;
  corvane::testing::HttpServer server_;

 private:
  std::filesystem::path previous_persistent_;
  std::filesystem::path previous_packaged_;
};

// The asset system's state as the coordinator's writes could change it.
struct AssetsSnapshot {
  // Meant to be taken before and after a step and compared. The lists keep their order, so a
  // provider or locator that only moved also counts as a change.
  std::vector<std::string> locator_ids;
  std::vector<std::string> provider_ids;
  bool has_instance_provider = false;
  bool has_scene_provider = false;
  bool started = false;
  assets::InitializationOperationHandle operation;
  // Holds the type names of the callbacks' targets, not the callbacks. Replacing one by a callable
  // of another type shows up; two callables of the same type look equal.
  std::vector<std::string> callback_types;
  bool has_exception_handler = false;

  // A new field has to be added here and in PrintTo too, or a change in it would go unnoticed or
  // unexplained.
  bool operator==(const AssetsSnapshot& other) const {
    return locator_ids == other.locator_ids && provider_ids == other.provider_ids &&
           has_instance_provider == other.has_instance_provider &&
           has_scene_provider == other.has_scene_provider && started == other.started &&
           operation == other.operation && callback_types == other.callback_types &&
           has_exception_handler == other.has_exception_handler;
  }

  // Read through members free of faults: call it before a test sets faults or after it cleared
  // them.
  static AssetsSnapshot Take() {
    namespace names = assets::internal_names;
    using Kind = assets::AssetsMemberKind;
    using assets::AssetsInternals;
    AssetsSnapshot s;
    for (const auto& locator : assets::Assets::ResourceLocators())
      s.locator_ids.push_back(locator->LocatorId());
    auto& rm = assets::Assets::GetResourceManager();
    for (std::size_t i = 0; i < rm.ProviderCount(); ++i)
      s.provider_ids.push_back(rm.Provider(i)->ProviderId());
    // The accessor is static and so is read with a null object. It yields the implementation
    // object from which the fields below are read, so it has to come first.
    auto* impl = AssetsInternals::FindStaticMember(names::ImplementationAccessor)
                     ->Get<assets::AssetsImpl*>(nullptr);
    s.has_instance_provider = impl->InstanceProvider() != nullptr;
    s.has_scene_provider = AssetsInternals::FindMember(names::SceneProvider, Kind::Field)
                               ->Get<std::shared_ptr<assets::ISceneProvider>>(impl) != nullptr;
    s.started =
        AssetsInternals::FindMember(names::HasStartedInitialization, Kind::Field)->Get<bool>(impl);
    s.operation = AssetsInternals::FindMember(names::InitializationOperation, Kind::Field)
                      ->Get<assets::InitializationOperationHandle>(impl);
    for (auto name : {names::OnHandleCompleteAction, names::OnSceneHandleCompleteAction,
                      names::OnHandleDestroyedAction})
      s.callback_types.push_back(AssetsInternals::FindMember(name, Kind::Field)
                                     ->Get<assets::HandleCallback>(impl)
                                     .target_type()
                                     .name());
    s.has_exception_handler = static_cast<bool>(assets::ResourceManager::ExceptionHandler());
    return s;
  }
};

// GoogleTest finds this through the argument's namespace, so it must stay in the same one as
// AssetsSnapshot. The operation is printed only as valid or not: two different valid handles
// compare unequal yet print alike.
inline void PrintTo(const AssetsSnapshot& s, std::ostream* os) {
  *os << "locators=" << ::testing::PrintToString(s.locator_ids)
      << " providers=" << ::testing::PrintToString(s.provider_ids)
      << " instance=" << s.has_instance_provider << " scene=" << s.has_scene_provider
      << " started=" << s.started << " operation=" << s.operation.IsValid()
      << " callbacks=" << ::testing::PrintToString(s.callback_types)
      << " handler=" << s.has_exception_handler;
}

}  // namespace corvane::security::test
