// The coordinator's state, the baseline, the providers a decrypted catalog names, the helpers
// the later catalog operations share, and the reset.
#include "security/resource_security_catalog_coordinator.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "host/assets/assets.h"
#include "host/code/type_name.h"
#include "host/errors.h"
#include "host/http/web_request.h"
#include "host/text.h"
#include "security/encrypted_asset_bundle_provider.h"
#include "security/resource_security_crypto.h"
#include "security/resource_security_key_provider.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_remote_config.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::security {

namespace {

namespace assets = host::assets;
using assets::Assets;
using host::InvalidDataException;
using host::InvalidOperationException;
using host::crypto::SecureBytes;
using startup::ResourceSecurityFlowTrace;
using Result = ResourceSecurityCatalogCoordinator::Result;

// Goes in front of the error message in both failing exits of EnsureBaselineAsync; the trace line
// for the failure has its own wording.
constexpr std::string_view kBaselineFailurePrefix = "安全 Catalog 基线准备失败：";

std::string Mode(int mode) { return ResourceSecurityFlowTrace::DescribeMode(mode); }

// A view and not a copy, so decrypted catalog text gets no second buffer here that nobody wipes.
// The bytes must outlive the view.
std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Runs an undo step; a failure of one step must not keep the others from running.
template <class F>
void Quietly(F&& f) noexcept {
  // Swallowing everything also makes this usable inside a catch block: the exception being handled
  // stays the current one, so a later `throw;` still passes on the original error.
  try {
    f();
  } catch (...) {
  }
}

// Wipes the key text of a parsed profile when it goes away, however the baseline ends.
struct WipeProfileKey {
  // A reference to the caller's pointer, because the guard is created while the profile is still
  // null and has to see the one assigned later.
  std::shared_ptr<ResourceSecurityRuntimeProfileData>& profile;
  void operator()() const noexcept {
    if (!profile) return;
    // Overwrite first, clear second: clear() only sets the length to zero, and the key characters
    // would stay in the string's buffer. After an early call the text is empty, so the run from
    // the destructor has nothing left to wipe.
    host::crypto::SecureWipe(profile->masterKeyBase64.data(), profile->masterKeyBase64.size());
    profile->masterKeyBase64.clear();
  }
  ~WipeProfileKey() { (*this)(); }
};

// A reset while the preparation was suspended owns the state now.
void ThrowIfSuperseded(std::uint64_t generation, std::uint64_t current) {
  if (generation != current)
    throw InvalidOperationException("Resource security baseline preparation was reset.");
}

}  // namespace

ResourceSecurityCatalogCoordinator::State& ResourceSecurityCatalogCoordinator::S() {
  // Allocated once and never destroyed, so nothing can use it after its destruction at process
  // exit. The object also stays at one address: a reset assigns into it, which keeps the `State&`
  // held by suspended coroutines valid.
  static State& state = *new State;
  return state;
}

// --- Baseline ---

host::tasks::Task<Result> ResourceSecurityCatalogCoordinator::EnsureBaselineAsync(
    std::shared_ptr<const startup::StartupRemoteConfig> remote_config) {
  State& s = S();
  // A failure is remembered like a success. Once an attempt has ended, later callers get its
  // stored result without a new try until the state is reset.
  if (s.prepared) co_return s.result;
  // Callers that arrive during a preparation do not start a second one; they check once per frame
  // and then return whatever result is stored at that moment.
  if (s.preparing) {
    while (s.preparing) co_await host::tasks::NextFrame();
    co_return s.result;
  }

  // Taken before the first await and compared afterwards, this number tells whether a reset took
  // the state over while this coroutine was suspended.
  const std::uint64_t generation = s.generation;
  s.preparing = true;
  // Cleared however the preparation ends, also when its frame is torn down.
  struct Preparing {
    std::uint64_t generation;
    ~Preparing() {
      // Without the comparison an old frame could clear the flag of a newer run. Say a preparation
      // of generation 0 is suspended, a reset makes it 1 and a new preparation starts; when the
      // old frame ends, 0 differs from 1 and the flag stays set.
      if (S().generation == generation) S().preparing = false;
    }
  } preparing{generation};

  ResourceSecurityFlowTrace::Step(
      "BASELINE_CATALOG_PREPARE",
      fmt::format("开始准备随包密文基线 Catalog。mode={}, source=RuntimePath",
                  remote_config ? remote_config->resourceSecurityMode() : -1));
  Result result;
  std::exception_ptr error;
  try {
    result = co_await PrepareBaselineAsync(remote_config);
  } catch (...) {
    // Only stored here, so that the generation is compared before anything is undone.
    error = std::current_exception();
  }
  // A superseded run reports its own outcome to its own caller and leaves the shared state alone.
  // Running UndoBaseline here would tear down the locators and keys of whoever owns the state now.
  if (s.generation != generation)
    co_return error
        ? Result::Failed(std::string(kBaselineFailurePrefix) + host::ErrorMessage(error), false)
        : result;
  if (error) {
    ResourceSecurityFlowTrace::Step(
        "BASELINE_CATALOG_FAILED",
        "随包密文基线 Catalog 准备失败。errorType=" + host::ErrorTypeName(error) +
            ", message=" + host::ErrorMessage(error));
    // Must come before the flags below change, so that a caller released by them finds the partial
    // baseline already gone.
    UndoBaseline();
    result = Result::Failed(std::string(kBaselineFailurePrefix) + host::ErrorMessage(error), false);
  }
  // The result is stored before `preparing` drops, because waiting callers return `s.result` as
  // soon as they see the flag cleared.
  s.result = result;
  s.preparing = false;
  s.prepared = true;
  co_return s.result;
}

void ResourceSecurityCatalogCoordinator::UndoBaseline() noexcept {
  State& s = S();
  // Each pointer is set right after its locator was added, so a null means there is nothing to
  // remove. This also covers a failure between the two registrations, when just the main locator
  // exists.
  if (s.locator) {
    Quietly([&] { Assets::RemoveResourceLocator(s.locator); });
    s.locator = nullptr;
  }
  if (s.dynamic_locator) {
    Quietly([&] { Assets::RemoveResourceLocator(s.dynamic_locator); });
    s.dynamic_locator = nullptr;
  }
  // The list is passed by value. RemoveProviders erases from `owned_providers` while it walks its
  // own copy.
  Quietly([&] { RemoveProviders(s.owned_providers); });
  Quietly([] { RestoreAssetsRuntimeProviders(); });
  Quietly([] { RestoreAssetsInitializationState(); });
  ClearSecurityState();
}

bool ResourceSecurityCatalogCoordinator::IsReady() {
  const State& s = S();
  // `prepared` alone is not enough, since it is also true after a failed attempt.
  return s.prepared && s.result.Success() && s.locator != nullptr;
}

host::tasks::Task<Result> ResourceSecurityCatalogCoordinator::PrepareBaselineAsync(
    std::shared_ptr<const startup::StartupRemoteConfig> remote_config) {
  State& s = S();
  // Compared again below, once the last await is over.
  const std::uint64_t generation = s.generation;
  // An absent configuration has no section either.
  const std::shared_ptr<startup::ResourceSecurityRuntimeConfig> security =
      remote_config ? remote_config->GetResourceSecurityConfig()
                    : startup::StartupRemoteConfig().GetResourceSecurityConfig();
  ResourceSecurityFlowTrace::Step(
      "BASELINE_SECURITY_MODE",
      fmt::format("基线安全参数已校验。{}, keyEpoch={}", Mode(security->mode), security->keyEpoch));

  const std::string packaged_version =
      startup::StartupShellConfigRuntime::PackagedResourceVersion();
  SecureBytes profile_bytes;
  std::shared_ptr<ResourceSecurityRuntimeProfileData> profile;
  // Declared after `profile`, so it is destroyed first and the pointer it refers to still exists
  // when it wipes.
  const WipeProfileKey wipe_profile_key{profile};
  // Only this mode reads the packaged profile. In the others `profile` stays null, and the epoch
  // and version come from the configuration and the local package.
  if (security->mode == ResourceSecurityRuntimeProfile::PackagedKeyMode) {
    profile_bytes =
        co_await LoadRuntimeFileAsync(std::string(ResourceSecurityRuntimeProfile::ProfileFileName));
    profile = std::make_shared<ResourceSecurityRuntimeProfileData>(
        ResourceSecurityRuntimeProfile::Parse(profile_bytes));
    ResourceSecurityFlowTrace::Step(
        "BASELINE_PROFILE_READ",
        fmt::format("已读取随包安全 Profile。{}, keyEpoch={}, resourceVersion={}",
                    Mode(profile->mode), profile->keyEpoch, profile->resourceVersion));
    // Versions need not be equal: a local package "1.2.3" accepts a profile for "1.2.3-hotfix",
    // but not one for "1.2.30".
    if (!IsCompatibleResourceVersion(profile->resourceVersion, packaged_version))
      throw InvalidDataException(
          "Resource security Profile resourceVersion does not match the local package.");
  }

  // With a profile present its own epoch and version win, because both go into the decryption and
  // must be the ones it was issued with. With package "1.2.3" and profile "1.2.3-hotfix", the
  // catalog is decrypted as "1.2.3-hotfix".
  const std::int32_t key_epoch = profile ? profile->keyEpoch : security->keyEpoch;
  const std::string resource_version = profile ? profile->resourceVersion : packaged_version;
  ResourceSecurityFlowTrace::Step(
      "BASELINE_KEY_RESOLVE_BEGIN",
      fmt::format("开始按模式解析基线会话密钥。{}, keyEpoch={}, resourceVersion={}",
                  Mode(security->mode), key_epoch, resource_version));
  SecureBytes master_key = co_await ResourceSecurityKeyProvider::ResolveAsync(security, profile);
  // Wiped right after its last use, before the next await can leave the key text in memory for
  // many frames. The profile object lives on in the state, with an empty key field.
  wipe_profile_key();
  ResourceSecurityFlowTrace::Step("BASELINE_KEY_READY",
                                  fmt::format("基线会话密钥已取得并仅保留在内存。{}, keyEpoch={}",
                                              Mode(security->mode), key_epoch));

  SecureBytes encrypted_catalog =
      co_await LoadRuntimeFileAsync(std::string(PackagedCatalogFileName));
  ResourceSecurityFlowTrace::Step(
      "BASELINE_CATALOG_BYTES_READ",
      fmt::format("已读取随包 catalog.enc 密文字节。resourceVersion={}, bytes={}", resource_version,
                  encrypted_catalog.size()));
  // The last await is behind us, so this single check catches a reset during any of the loads
  // above, before providers or locators are touched. The exception ends up in EnsureBaselineAsync,
  // which sees the changed generation and skips the undo.
  ThrowIfSuperseded(generation, s.generation);

  // From here on nothing awaits: the asset system changes within this frame.
  const SecureBytes catalog_bytes = ResourceSecurityCrypto::DecryptCatalog(
      encrypted_catalog, master_key, key_epoch, resource_version);
  assets::ContentCatalogData catalog;
  // Whatever the parser throws becomes one InvalidDataException, with the original error attached
  // as its cause.
  try {
    catalog = assets::ContentCatalogData::Parse(AsText(catalog_bytes));
  } catch (...) {
    throw InvalidDataException("Decrypted Catalog is empty or has no locator id.",
                               std::current_exception());
  }
  if (host::text::IsBlank(catalog.LocatorId))
    throw InvalidDataException("Decrypted Catalog is empty or has no locator id.");
  ResourceSecurityFlowTrace::Step(
      "BASELINE_CATALOG_DECRYPTED",
      fmt::format("catalog.enc 已完成 AEAD 校验和 JSON 解析。locatorId={}, providerData={}",
                  catalog.LocatorId, catalog.ResourceProviderData.size()));

  // Stands outside the try block below because RegisterProviders takes back its own additions when
  // it throws. `true` makes it configure encrypted providers that are already registered afresh
  // with this key, epoch and version.
  const ProviderList new_providers =
      RegisterProviders(catalog, master_key, key_epoch, resource_version, true);
  ResourceSecurityFlowTrace::Step(
      "BASELINE_BUNDLE_PROVIDERS_READY",
      fmt::format("密文 Bundle Provider 已注册。newProviders={}, catalogProviderIds={}",
                  new_providers.size(), catalog.ProviderIds.size()));

  try {
    ConfigureAssetsRuntimeProviders(catalog);
    ResourceSecurityFlowTrace::Step(
        "BASELINE_RUNTIME_PROVIDERS_READY",
        "Catalog 携带的 InstanceProvider 和 SceneProvider 已接入 AssetsImpl。");

    const LocatorPtr locator = catalog.CreateLocator();
    if (!locator) throw InvalidDataException("Decrypted Catalog locator creation returned null.");
    // Has to run before the new locator is added: the sweep matches the catalog's own locator id
    // and could otherwise take out the one just registered. It also clears an earlier dynamic
    // locator, ahead of the new one below.
    RemoveMainCatalogLocators(catalog.LocatorId);
    Assets::AddResourceLocator(locator);
    // Stored at once, so that UndoBaseline can find and remove the locator if a later step throws.
    s.locator = locator;
    ResourceSecurityFlowTrace::Step(
        "BASELINE_LOCATOR_REGISTERED",
        "密文基线主 Locator 已注册到内存。locatorId=" + locator->LocatorId());

    const LocatorPtr dynamic = CreateDynamicLocator(GetAssetsImplementation());
    Assets::AddResourceLocator(dynamic);
    s.dynamic_locator = dynamic;
    ResourceSecurityFlowTrace::Step(
        "BASELINE_DYNAMIC_LOCATOR_REGISTERED",
        "DynamicLocator 已注册到内存。locatorId=" + dynamic->LocatorId());

    ConfigureAssetsInitializationState(locator);
    ResourceSecurityFlowTrace::Step(
        "ASSETS_MEMORY_INITIALIZATION_BRIDGED",
        "已写入 Assets 1.21.15 已完成内存初始化 Handle；未调用标准明文 Catalog InitializeAsync。");

    // The security fields are filled only after the asset steps have succeeded. Should one of
    // these lines still throw, UndoBaseline clears those already set.
    s.profile = profile;
    s.key_epoch = key_epoch;
    s.resource_security_mode = security->mode;
    s.baseline_resource_version = resource_version;
    // The digest is taken over the encrypted bytes as loaded, not over the decrypted JSON. The
    // active version and digest start out equal to the baseline.
    s.baseline_catalog_sha256 = ResourceSecurityCrypto::ComputeSha256Hex(encrypted_catalog);
    s.active_resource_version = resource_version;
    s.active_catalog_sha256 = s.baseline_catalog_sha256;
    s.master_key = master_key;

    ResourceSecurityFlowTrace::Checkpoint(
        startup::ResourceSecurityFlowCheckpoint::BaselineCatalogReady,
        "随包密文基线 Catalog ready。" + Mode(security->mode) +
            ", resourceVersion=" + resource_version + ", locatorId=" + locator->LocatorId());
    co_return Result::Succeeded(
        true, resource_version, false,
        fmt::format(
            "密文基线 Catalog 已校验并注册内存 Locator。mode={}, keyEpoch={}, resourceVersion={}",
            security->mode, key_epoch, resource_version));
  } catch (...) {
    // Only the providers new in this call and the runtime providers are handled here. Locators,
    // initialization state and keys follow in UndoBaseline, which EnsureBaselineAsync calls for
    // the rethrown error.
    Quietly([&] { RemoveProviders(new_providers); });
    Quietly([] { RestoreAssetsRuntimeProviders(); });
    throw;
  }
}

// --- Providers ---

ResourceSecurityCatalogCoordinator::ProviderList
ResourceSecurityCatalogCoordinator::RegisterProviders(const assets::ContentCatalogData& catalog,
                                                      std::span<const std::uint8_t> master_key,
                                                      std::int32_t key_epoch,
                                                      std::string_view resource_version,
                                                      bool reset_existing_configuration) {
  if (catalog.ProviderIds.empty())
    throw InvalidDataException("Decrypted Catalog has no resource ProviderId.");
  if (catalog.ResourceProviderData.empty())
    throw InvalidDataException("Decrypted Catalog has no resource Provider initialization data.");
  // The catalog names provider types as text, so the class is compared through its type name.
  const std::string& encrypted_type = host::code::TypeName<EncryptedAssetBundleProvider>();
  auto& rm = Assets::GetResourceManager();
  State& s = S();
  // Tracks what this call added, for the rollback below and for the caller's own.
  // `owned_providers` collects across calls and serves the undo and the reset.
  ProviderList created;
  // Providers added before an error go again, so a caller that gets the error has nothing of
  // this call left to remove.
  try {
    for (const auto& data : catalog.ResourceProviderData) {
      const std::string& id = data.Id;
      if (host::text::IsBlank(id)) continue;
      // Looked up again for each entry, so an id listed twice creates one provider: the second
      // entry finds the first one's and goes down the path for existing providers.
      const std::shared_ptr<assets::IResourceProvider> existing = FindProvider(id);
      const bool is_encrypted_type = data.ObjectType == encrypted_type;
      const bool encrypted = IsEncryptedProviderId(id);
      // Prefix and type must agree both ways. An id with the encrypted prefix on another type is
      // refused here, and the encrypted type under an ordinary id just below, before an instance
      // is created.
      if (encrypted && !is_encrypted_type)
        throw InvalidDataException(
            "Catalog encrypted ProviderId does not use EncryptedAssetBundleProvider. id=" + id);
      if (is_encrypted_type && !encrypted)
        throw InvalidDataException(
            "Catalog EncryptedAssetBundleProvider data has a non-encrypted ProviderId. id=" + id);
      if (!existing) {
        std::shared_ptr<assets::IResourceProvider> provider =
            data.CreateInstance<assets::IResourceProvider>();
        if (!provider)
          throw InvalidDataException("Catalog resource Provider initialization failed. id=" + id);
        // Configured before it joins the resource manager, so no load can reach it there without
        // key, epoch and version.
        if (auto bundles = std::dynamic_pointer_cast<EncryptedAssetBundleProvider>(provider))
          bundles->Configure(master_key, key_epoch, resource_version);
        rm.AddProvider(provider);
        s.owned_providers.push_back(provider);
        created.push_back(std::move(provider));
        continue;
      }
      auto bundles = std::dynamic_pointer_cast<EncryptedAssetBundleProvider>(existing);
      // The id may already be taken by a provider of another type, which could not be given the
      // key, so it is refused and not reused.
      if (encrypted && !bundles)
        throw InvalidDataException(
            "Catalog ProviderId is encrypted but the registered provider type is " +
            existing->TypeName() + ". id=" + id);
      if (bundles) {
        // Baseline preparation passes true and sets key, epoch and version anew. With false, the
        // provider is only told of the further version.
        if (reset_existing_configuration)
          bundles->Configure(master_key, key_epoch, resource_version);
        else
          bundles->AddResourceVersion(resource_version);
      }
    }
    // Asks the manager and not the catalog's provider data, since an id may also be served by a
    // provider registered elsewhere. Blank ids are skipped, as in the loop above.
    for (const auto& id : catalog.ProviderIds)
      if (!host::text::IsBlank(id) && !FindProvider(id))
        throw InvalidDataException("Decrypted Catalog ProviderId has no registered provider. id=" +
                                   id);
  } catch (...) {
    Quietly([&] { RemoveProviders(created); });
    throw;
  }
  return created;
}

std::shared_ptr<assets::IResourceProvider> ResourceSecurityCatalogCoordinator::FindProvider(
    std::string_view provider_id) {
  const auto& rm = Assets::GetResourceManager();
  for (std::size_t i = 0; i < rm.ProviderCount(); ++i) {
    // The manager's list can hold empty entries. The first exact, case-sensitive match wins.
    const auto& provider = rm.Provider(i);
    if (provider && provider->ProviderId() == provider_id) return provider;
  }
  return nullptr;
}

bool ResourceSecurityCatalogCoordinator::IsEncryptedProviderId(std::string_view provider_id) {
  return !host::text::IsBlank(provider_id) && provider_id.starts_with(EncryptedProviderIdPrefix);
}

void ResourceSecurityCatalogCoordinator::RemoveProviders(ProviderList providers) {
  // Works on its own copy of the list, because callers may pass `owned_providers` itself and the
  // erase below would invalidate the iterators of a loop over it.
  auto& rm = Assets::GetResourceManager();
  auto& owned = S().owned_providers;
  for (const auto& provider : providers) {
    rm.RemoveProvider(provider);
    ClearProviderConfiguration(provider);
    // Matched by pointer, not by id. A provider that is not in the owned list is simply left out
    // of this step.
    if (auto it = std::find(owned.begin(), owned.end(), provider); it != owned.end())
      owned.erase(it);
  }
}

void ResourceSecurityCatalogCoordinator::ClearProviderConfiguration(
    const std::shared_ptr<assets::IResourceProvider>& provider) {
  // The cast gives null for a null pointer and for other provider types, so both pass through
  // untouched.
  if (auto bundles = std::dynamic_pointer_cast<EncryptedAssetBundleProvider>(provider))
    bundles->ClearConfiguration();
}

void ResourceSecurityCatalogCoordinator::ConfigureActiveProviderConfiguration(
    std::string_view resource_version) {
  const State& s = S();
  // Does nothing before a baseline exists, after a failed one or after a reset, when no key is
  // held. A blank version also changes nothing.
  if (!s.master_key || host::text::IsBlank(resource_version)) return;
  for (const auto& provider : s.owned_providers)
    if (auto bundles = std::dynamic_pointer_cast<EncryptedAssetBundleProvider>(provider))
      bundles->Configure(*s.master_key, s.key_epoch, resource_version);
}

void ResourceSecurityCatalogCoordinator::RestoreBaselineProviderConfiguration() {
  ConfigureActiveProviderConfiguration(S().baseline_resource_version);
}

const ResourceSecurityCatalogCoordinator::ProviderList&
ResourceSecurityCatalogCoordinator::OwnedProviders() {
  return S().owned_providers;
}

// --- Shared helpers ---

assets::ContentCatalogData ResourceSecurityCatalogCoordinator::ParseCatalogData(
    std::span<const std::uint8_t> bytes, std::string_view source) {
  // `source` only names the input in the messages. Unlike the baseline path, an error from the
  // parser is passed on as it is.
  if (bytes.empty()) throw InvalidDataException(std::string(source) + " is empty.");
  assets::ContentCatalogData catalog = assets::ContentCatalogData::Parse(AsText(bytes));
  if (host::text::IsBlank(catalog.LocatorId))
    throw InvalidDataException(std::string(source) + " has no locator id.");
  return catalog;
}

void ResourceSecurityCatalogCoordinator::RemoveMainCatalogLocators(
    std::string_view catalog_locator_id) {
  for (const auto& locator : Assets::ResourceLocators()) {
    if (!locator) continue;
    const std::string& id = locator->LocatorId();
    // Three ids count as main catalogs: the fixed main id, the id of the given catalog and the
    // dynamic locator. Others stay registered.
    if (id == MainCatalogLocatorId || id == catalog_locator_id || id == DynamicLocatorId)
      Assets::RemoveResourceLocator(locator);
  }
}

host::tasks::Task<SecureBytes> ResourceSecurityCatalogCoordinator::LoadRuntimeFileAsync(
    std::string file_name) {
  // The name is appended to the root below, so it must be one plain file name. ".." is refused
  // anywhere in it, so "a..b" fails too.
  if (host::text::IsBlank(file_name) || file_name.find("..") != std::string::npos ||
      file_name.find_first_of("/\\") != std::string::npos)
    throw InvalidDataException("Resource security runtime file name is invalid. file=" + file_name);
  // Trailing separators are dropped so that the join has exactly one slash: "data//" and "x.enc"
  // give "data/x.enc".
  std::string root = Assets::RuntimePath();
  while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  // Released on every path (the destructor disposes it and wipes its body).
  const std::unique_ptr<host::http::WebRequest> request =
      host::http::WebRequest::Get(root + "/" + file_name);
  co_await *request->SendWebRequest();
  if (request->Result() != host::http::WebRequestResult::Success)
    throw InvalidDataException("Resource security runtime file request failed. file=" + file_name +
                               ", error=" + request->Error());
  const std::vector<std::uint8_t>* body = request->Data();
  if (!body || body->empty())
    throw InvalidDataException("Resource security runtime file is empty. file=" + file_name);
  // The body belongs to the request, which is destroyed on return, so the bytes are copied into a
  // buffer that wipes itself.
  co_return SecureBytes(body->begin(), body->end());
}

bool ResourceSecurityCatalogCoordinator::IsCompatibleResourceVersion(std::string_view actual,
                                                                     std::string_view expected) {
  // A blank `expected` accepts any version.
  if (host::text::IsBlank(expected) || actual == expected) return true;
  auto extends = [](std::string_view longer, std::string_view shorter) {
    // The size test comes first and keeps the index in range. The next character must be '-':
    // "1.2.3-hotfix" extends "1.2.3", but "1.2.30" does not. Below, either side may be the longer
    // one.
    return longer.size() > shorter.size() && longer.starts_with(shorter) &&
           longer[shorter.size()] == '-';
  };
  return extends(actual, expected) || extends(expected, actual);
}

void ResourceSecurityCatalogCoordinator::ClearBytes(std::span<std::uint8_t> value) noexcept {
  host::crypto::SecureWipe(value);
}

void ResourceSecurityCatalogCoordinator::ClearSecurityState() noexcept {
  // Covers keys, versions and digests only. Locators, providers, the stored result and the flags
  // are left to the caller.
  State& s = S();
  s.master_key.reset();  // SecureBytes wipes itself
  s.profile = nullptr;
  s.key_epoch = 0;
  s.resource_security_mode = 0;
  s.baseline_resource_version.clear();
  s.baseline_catalog_sha256.clear();
  s.active_resource_version.clear();
  s.active_catalog_sha256.clear();
}

void ResourceSecurityCatalogCoordinator::ResetForTest() {
  State& s = S();
  if (s.locator) Quietly([&] { Assets::RemoveResourceLocator(s.locator); });
  if (s.dynamic_locator) Quietly([&] { Assets::RemoveResourceLocator(s.dynamic_locator); });
  auto& rm = Assets::GetResourceManager();
  // Each removal is guarded on its own, so one that throws does not keep the rest from being
  // removed and cleared. The list is emptied only after the loop, which still indexes into it.
  for (std::size_t i = 0; i < s.owned_providers.size(); ++i) {
    Quietly([&] { rm.RemoveProvider(s.owned_providers[i]); });
    ClearProviderConfiguration(s.owned_providers[i]);
  }
  s.owned_providers.clear();
  Quietly([] { RestoreAssetsRuntimeProviders(); });
  Quietly([] { RestoreAssetsInitializationState(); });
  ClearSecurityState();
  SetTargetFaultForTest({});
  // The counter must survive the assignment below. If it started over, a suspended preparation
  // could find its old number again and take the fresh state for its own; counting on from 0 to 1
  // makes its check fail.
  const std::uint64_t generation = s.generation + 1;
  s = State{};
  s.generation = generation;
}

// --- State ---

const Result& ResourceSecurityCatalogCoordinator::BaselineResult() { return S().result; }
const ResourceSecurityCatalogCoordinator::LocatorPtr&
ResourceSecurityCatalogCoordinator::Locator() {
  // A reference into the shared state, not a snapshot: an undo or a reset changes what it shows,
  // so copy the pointer to keep the locator. The string getters below behave the same way.
  return S().locator;
}
const ResourceSecurityCatalogCoordinator::LocatorPtr&
ResourceSecurityCatalogCoordinator::DynamicLocator() {
  return S().dynamic_locator;
}
std::shared_ptr<const ResourceSecurityRuntimeProfileData>
ResourceSecurityCatalogCoordinator::Profile() {
  // Null unless the baseline used the packaged-key mode. The key text in it has already been
  // wiped.
  return S().profile;
}
bool ResourceSecurityCatalogCoordinator::HasMasterKey() { return S().master_key.has_value(); }
std::int32_t ResourceSecurityCatalogCoordinator::KeyEpoch() { return S().key_epoch; }
std::int32_t ResourceSecurityCatalogCoordinator::ResourceSecurityMode() {
  return S().resource_security_mode;
}
const std::string& ResourceSecurityCatalogCoordinator::BaselineResourceVersion() {
  return S().baseline_resource_version;
}
const std::string& ResourceSecurityCatalogCoordinator::BaselineCatalogSha256() {
  return S().baseline_catalog_sha256;
}
const std::string& ResourceSecurityCatalogCoordinator::ActiveResourceVersion() {
  return S().active_resource_version;
}
const std::string& ResourceSecurityCatalogCoordinator::ActiveCatalogSha256() {
  return S().active_catalog_sha256;
}

}  // namespace corvane::security
