/*
 * Resolves string keys to locations through an ordered list of locators and turns those locations
 * into asynchronous operations on the resource manager. The public loads go through
 * AfterInitialization, which starts the catalog load on first use and chains the work onto it
 * while it is still running. The catalog load installs providers first, then locators, and
 * completes its operation last, so chained work finds both in place. Completed instance handles
 * are stored by engine instance id; ReleaseInstance and the destroyed handler take them out again.
 */
#include "host/assets/assets_impl.h"

#include <set>

#include "host/assets/bundled_asset_provider.h"
#include "host/assets/content_catalog.h"
#include "host/assets/dynamic_resource_locator.h"
#include "host/errors.h"
#include "host/http/url.h"
#include "host/http/web_request.h"
#include "host/text.h"

namespace corvane::host::assets {

namespace {

// A catalog is a text index: far larger than this is no catalog, and must not fill memory.
constexpr std::uint64_t kMaxCatalogBytes = 64u << 20;

// A null result becomes an exception naming the role and type. In RunInitialization it is thrown
// before the assignment, so the provider held until then stays and the initialisation operation
// fails.
template <class Provider>
std::shared_ptr<Provider> CreateFrom(const ObjectInitializationData& data, const char* what) {
  auto made = data.CreateInstance<Provider>();
  if (!made)
    throw InvalidDataException(std::string("The content catalog's ") + what +
                               " provider could not be created. type=" + data.ObjectType);
  return made;
}

}  // namespace

// Nothing process-wide is reset here: operations of other managers may be held already.
AssetsImpl::AssetsImpl() { SetDefaultCallbacks(); }

// --- Locators ---

void AssetsImpl::AddResourceLocator(std::shared_ptr<IResourceLocator> locator,
                                    std::string local_hash, LocationPtr catalog_location) {
  if (!locator) throw ArgumentNullException("locator");
  locators_.push_back({std::move(locator), std::move(local_hash), std::move(catalog_location)});
}

// Compares pointers, not locator ids, and removes the first match only: a locator registered twice
// needs two calls. Erasing invalidates the iterator, so the loop must end there.
bool AssetsImpl::RemoveResourceLocator(const std::shared_ptr<IResourceLocator>& locator) {
  for (auto it = locators_.begin(); it != locators_.end(); ++it) {
    if (it->Locator == locator) {
      locators_.erase(it);
      return true;
    }
  }
  return false;
}

void AssetsImpl::ClearResourceLocators() { locators_.clear(); }

std::vector<std::shared_ptr<IResourceLocator>> AssetsImpl::ResourceLocators() const {
  std::vector<std::shared_ptr<IResourceLocator>> snapshot;
  snapshot.reserve(locators_.size());
  for (const auto& info : locators_) snapshot.push_back(info.Locator);
  return snapshot;
}

bool AssetsImpl::GetResourceLocations(std::string_view key, std::string_view type,
                                      std::vector<LocationPtr>& locations) const {
  // Registration order is the priority: once a locator answers true, later ones are not asked,
  // even if they know the same key.
  for (const auto& info : locators_)
    if (info.Locator && info.Locator->Locate(key, type, locations)) return true;
  return false;
}

// --- Initialisation ---

AsyncOperationHandle<std::shared_ptr<IResourceLocator>> AssetsImpl::InitializeAsync(
    bool auto_release_handle) {
  using LocatorHandle = AsyncOperationHandle<std::shared_ptr<IResourceLocator>>;
  // A repeated call shares the stored handle while it is valid. After that it gets an already
  // completed operation carrying the first registered locator, or an error text when there is
  // none.
  if (has_started_initialization_) {
    if (initialization_operation_.IsValid()) return initialization_operation_;
    std::shared_ptr<IResourceLocator> first =
        locators_.empty() ? nullptr : locators_.front().Locator;
    return resource_manager_.CreateCompletedOperation(
        first, first ? "" : "The asset system has no registered locator.");
  }
  // Raised before the load starts, so a call made from here on takes the branch above instead of
  // starting a second load.
  has_started_initialization_ = true;
  auto op = detail::Operation::Create("InitializationOperation",
                                      typeid(std::shared_ptr<IResourceLocator>));
  initialization_operation_ = LocatorHandle(op);
  if (auto_release_handle) op->ReleaseWhenDone();
  // Copied before the load starts, so the caller keeps this operation's handle even if the member
  // is replaced in the meantime.
  LocatorHandle handle = initialization_operation_;
  RunInitialization(op).Forget();
  return handle;
}

// Takes the operation by value, so the coroutine frame keeps it alive across the suspension.
// Whatever the try block throws becomes the operation's exception, with a null locator as its
// result.
tasks::Task<void> AssetsImpl::RunInitialization(std::shared_ptr<detail::Operation> operation) {
  const std::string url = RuntimePath() + "/" + std::string(kCatalogFileName);
  auto request = http::WebRequest::Get(url);
  request->SetMaxBodyBytes(kMaxCatalogBytes);
  // Read before the suspension: a load started at generation 0 that resumes after one ResetForTest
  // finds 1 and leaves providers and locators alone. The operation is checked as well, so one that
  // was completed elsewhere is not completed again.
  const std::uint64_t generation = generation_;
  co_await *request->SendWebRequest();
  // A reset since then owns the state now.
  if (generation != generation_ || operation->destroyed() || operation->IsDone()) co_return;
  try {
    if (request->Result() != http::WebRequestResult::Success)
      throw InvalidOperationException("Unable to load the content catalog. url=" + url +
                                      ", error=" + request->Error());
    const ContentCatalogData catalog = ContentCatalogData::Parse(request->Text().value_or(""));
    for (const auto& data : catalog.ResourceProviderData) {
      // Blank ids are skipped, and an id the resource manager already knows keeps its present
      // provider.
      if (text::IsBlank(data.Id) || resource_manager_.FindProvider(data.Id)) continue;
      auto provider = data.CreateInstance<IResourceProvider>();
      if (!provider)
        throw InvalidDataException(
            "The content catalog's resource provider could not be created. "
            "id=" +
            data.Id + ", type=" + data.ObjectType);
      resource_manager_.AddProvider(std::move(provider));
    }
    // The catalog's choice replaces an installed provider; without one, an installed provider
    // stays and the default is made only when there is none. The default's name needs the word
    // class because the InstanceProvider() accessor hides the type inside this class.
    if (catalog.InstanceProviderData)
      instance_provider_ = CreateFrom<IInstanceProvider>(*catalog.InstanceProviderData, "instance");
    else if (!instance_provider_)
      instance_provider_ = std::make_shared<class InstanceProvider>();
    if (catalog.SceneProviderData)
      scene_provider_ = CreateFrom<ISceneProvider>(*catalog.SceneProviderData, "scene");
    else if (!scene_provider_)
      scene_provider_ = std::make_shared<SceneProvider>();

    // Built before any locator is removed, so a failure here leaves the registered ones untouched.
    std::shared_ptr<IResourceLocator> locator = catalog.CreateLocator();
    // Walks the snapshot because the removal changes locators_. A locator with the same id is
    // replaced, and the new one goes to the end of the list.
    for (const auto& existing : ResourceLocators())
      if (existing->LocatorId() == locator->LocatorId()) RemoveResourceLocator(existing);
    AddResourceLocator(locator, {},
                       std::make_shared<ResourceLocation>(
                           url, "", url, std::string(asset_types::ResourceLocator)));
    bool has_dynamic = false;
    for (const auto& existing : ResourceLocators())
      has_dynamic |= existing->LocatorId() == kDynamicLocatorId;
    // When added here it stands behind the catalog's locator, so the catalog is asked first for a
    // key.
    if (!has_dynamic) AddResourceLocator(std::make_shared<DynamicResourceLocator>(*this));
    // Must stay last: work chained in StartAfterInitialization looks up keys and providers once
    // this operation is done.
    operation->Complete(std::move(locator), true, nullptr);
  } catch (...) {
    operation->Complete(std::shared_ptr<IResourceLocator>(), false, std::current_exception());
  }
}

// --- Instances, scenes, downloads ---

AsyncOperationHandle<engine::Ref<engine::GameObject>> AssetsImpl::InstantiateAsync(
    std::string key, engine::Transform* parent) {
  using InstanceHandle = AsyncOperationHandle<engine::Ref<engine::GameObject>>;
  InstantiationParameters parameters(parent);
  // Key and parameters are captured by value because the work may run long after this call has
  // returned.
  return AfterInitialization<engine::Ref<engine::GameObject>>(
      [this, key, parameters]() -> InstanceHandle {
        std::vector<LocationPtr> locations;
        if (!GetResourceLocations(key, asset_types::GameObject, locations))
          return resource_manager_.CreateCompletedOperationWithException(
              engine::Ref<engine::GameObject>(),
              std::make_exception_ptr(InvalidKeyException(key, asset_types::GameObject)));
        if (!instance_provider_)
          return resource_manager_.CreateCompletedOperationWithException(
              engine::Ref<engine::GameObject>(),
              std::make_exception_ptr(
                  InvalidOperationException("The asset system has no instance provider.")));
        // Relies on a locator that answers true having put at least one location in the list.
        return resource_manager_.ProvideInstance(instance_provider_, locations.front(), parameters);
      },
      on_handle_completed_);
}

AsyncOperationHandle<engine::Scene> AssetsImpl::LoadSceneAsync(std::string key) {
  return AfterInitialization<engine::Scene>(
      [this, key]() -> AsyncOperationHandle<engine::Scene> {
        std::vector<LocationPtr> locations;
        if (!GetResourceLocations(key, asset_types::Scene, locations))
          return resource_manager_.CreateCompletedOperationWithException(
              engine::Scene(),
              std::make_exception_ptr(InvalidKeyException(key, asset_types::Scene)));
        if (!scene_provider_)
          return resource_manager_.CreateCompletedOperationWithException(
              engine::Scene(), std::make_exception_ptr(InvalidOperationException(
                                   "The asset system has no scene provider.")));
        return scene_provider_->ProvideScene(resource_manager_, locations.front());
      },
      on_scene_handle_completed_);
}

// Collects the dependencies only, not the keys' own locations. Duplicates are found by object
// identity: keys depending on {X, Y} and {Y, Z} give X, Y, Z if both share the same Y object. An
// unknown key throws, which StartAfterInitialization turns into a failed handle when it runs the
// work at once.
std::vector<LocationPtr> AssetsImpl::DependencyLocations(
    const std::vector<std::string>& keys) const {
  std::vector<LocationPtr> out;
  std::set<const ResourceLocation*> seen;
  for (const auto& key : keys) {
    std::vector<LocationPtr> locations;
    if (!GetResourceLocations(key, {}, locations)) throw InvalidKeyException(key, {});
    for (const auto& location : locations)
      for (const auto& dependency : location->Dependencies())
        if (dependency && seen.insert(dependency.get()).second) out.push_back(dependency);
  }
  return out;
}

AsyncOperationHandle<std::int64_t> AssetsImpl::GetDownloadSizeAsync(std::vector<std::string> keys) {
  return AfterInitialization<std::int64_t>(
      [this, keys]() {
        // The address is tested after TransformInternalId, so a rewritten one decides. Negative
        // sizes count as zero: remote bundles of 300 and -1 and a local one of 500 give 300.
        std::int64_t size = 0;
        // Nothing is kept on disk here: a bundle costs a download whenever it comes over HTTP.
        for (const auto& location : DependencyLocations(keys))
          if (location->Data() &&
              http::IsRemoteUrl(resource_manager_.TransformInternalId(location)))
            size += std::max<std::int64_t>(0, location->Data()->BundleSize);
        return resource_manager_.CreateCompletedOperation(size, "");
      },
      HandleCallback{});
}

AsyncOperationHandle<std::vector<std::any>> AssetsImpl::DownloadDependenciesAsync(
    std::vector<std::string> keys, bool auto_release_handle) {
  auto handle = AfterInitialization<std::vector<std::any>>(
      [this, keys]() {
        std::vector<AsyncOperationHandle<>> loads;
        for (const auto& location : DependencyLocations(keys))
          loads.push_back(resource_manager_.ProvideResource(location));
        return resource_manager_.CreateGroupOperation(std::move(loads));
      },
      HandleCallback{});
  if (auto_release_handle) handle.InternalOp()->ReleaseWhenDone();
  return handle;
}

bool AssetsImpl::ReleaseInstance(engine::GameObject* instance) {
  if (!instance) return false;
  auto it = instances_.find(instance->GetInstanceID());
  if (it == instances_.end()) return false;
  AsyncOperationHandle<> handle = it->second;
  // Erased before the release, since destroying the handle may run OnHandleDestroyed, which erases
  // from the same map and would leave this iterator dangling.
  instances_.erase(it);
  if (!handle.IsValid()) return false;
  resource_manager_.Release(handle);
  return true;
}

// --- Handlers ---

void AssetsImpl::OnHandleCompleted(const AsyncOperationHandle<>& handle) {
  if (!handle.IsValid() || handle.Status() != AsyncOperationStatus::Succeeded) return;
  // The pointer form of any_cast gives null for another result type, so handles of other kinds
  // pass through without an exception.
  if (const auto* instance = std::any_cast<engine::Ref<engine::GameObject>>(&handle.Result()))
    if (instance->IsAlive()) instances_[instance->get()->GetInstanceID()] = handle;
}

// Scenes are not tracked: the engine unloads a scene when the next one loads, and its handle
// stays with whoever loaded it.
void AssetsImpl::OnSceneHandleCompleted(const AsyncOperationHandle<>&) {}

void AssetsImpl::OnHandleDestroyed(const AsyncOperationHandle<>& handle) {
  // Searches by handle rather than by instance id, so the object itself is not needed. The erase
  // returns the next iterator, which keeps the walk valid.
  for (auto it = instances_.begin(); it != instances_.end();)
    it = it->second == handle ? instances_.erase(it) : std::next(it);
}

void AssetsImpl::ResetForTest() {
  resource_manager_.ResetForTest();
  locators_.clear();
  instance_provider_.reset();
  scene_provider_.reset();
  initialization_operation_ = {};
  has_started_initialization_ = false;
  SetDefaultCallbacks();
  instances_.clear();
  // Raised, not set back to zero, so a load suspended before the reset cannot match the new state.
  ++generation_;
}

// The lambdas hold this, which stays right because the class cannot be copied. ResetForTest calls
// it again to undo callbacks replaced through AssetsInternals.
void AssetsImpl::SetDefaultCallbacks() {
  on_handle_completed_ = [this](const AsyncOperationHandle<>& h) { OnHandleCompleted(h); };
  on_scene_handle_completed_ = [this](const AsyncOperationHandle<>& h) {
    OnSceneHandleCompleted(h);
  };
  on_handle_destroyed_ = [this](const AsyncOperationHandle<>& h) { OnHandleDestroyed(h); };
}

}  // namespace corvane::host::assets
