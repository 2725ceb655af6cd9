/*
 * Turns locations into reference-counted operations and drives them to completion. A load first
 * looks for a running operation to share; otherwise it creates one, waits for its dependencies and
 * then hands a request to the provider. Group, chain and instance operations follow the same
 * pattern: each owns references to what it waits for and gives them back in its destroy callback.
 * Waiting callbacks hold their operation weakly and check that it is still pending, and code that
 * needs the manager after a wait reaches it through the shared Life record.
 */
#include "host/assets/resource_manager.h"

#include <utility>

#include "host/assets/provide_request.h"
#include "host/log/log.h"

namespace corvane::host::assets {

namespace {

// The handler is allocated on first use and never deleted, so it stays usable while other static
// objects are being destroyed. All managers share it.
ResourceManager::ExceptionHandlerFunc& Handler() {
  static ResourceManager::ExceptionHandlerFunc& handler =
      *new ResourceManager::ExceptionHandlerFunc(&ResourceManager::DefaultExceptionHandler);
  return handler;
}

// The line breaks keep the parts apart: provider "ab" with id "c" gives "ab\nc\n...", while "a"
// with "bc" gives "a\nbc\n...". Joined directly, both would start with "abc" and share one
// operation.
std::string CacheKey(const ResourceLocation& location, std::string_view type) {
  std::string key = location.ProviderId();
  key += '\n';
  key += location.InternalId();
  key += '\n';
  key += type;
  return key;
}

std::string DebugName(const LocationPtr& location) {
  if (!location) return "<null location>";
  return location->PrimaryKey().empty() ? location->InternalId() : location->PrimaryKey();
}

// The first failure among finished operations, or null when all succeeded. `failed` tells
// whether any failed (a failure may carry no error).
std::exception_ptr FirstFailure(const std::vector<AsyncOperationHandle<>>& operations,
                                bool& failed) {
  // "First" means list order, not time: for [succeeded, failed X, failed Y] the result is X even
  // if Y failed earlier.
  failed = false;
  for (const auto& op : operations) {
    if (!op.IsValid()) {
      failed = true;
      return std::make_exception_ptr(
          InvalidOperationException("A dependency was released before it completed."));
    }
    if (op.Status() != AsyncOperationStatus::Succeeded) {
      failed = true;
      return op.OperationException();
    }
  }
  return nullptr;
}

// Runs `done` once every operation has finished (at once when there are none).
void WhenAllDone(const std::vector<AsyncOperationHandle<>>& operations,
                 std::function<void()> done) {
  // The count starts at the full size before any callback is attached, so a callback that runs
  // during the loop cannot reach zero early. With three operations it goes 3, 2, 1, 0 and `done`
  // runs on the third. Both values are shared because the callbacks outlive this call.
  auto pending = std::make_shared<std::size_t>(operations.size());
  auto shared_done = std::make_shared<std::function<void()>>(std::move(done));
  if (operations.empty()) {
    (*shared_done)();
    return;
  }
  for (const auto& op : operations) {
    op.Completed([pending, shared_done](const AsyncOperationHandle<>&) {
      if (--*pending == 0) (*shared_done)();
    });
  }
}

// Gives back a reference the operation holds; needs no manager.
void ReleaseHeld(const AsyncOperationHandle<>& handle) {
  // Invalid handles are skipped instead of raising as Release does, so destroy callbacks can call
  // this on a handle that was never set or was already given back.
  if (handle.IsValid()) handle.InternalOp()->Release();
}

std::exception_ptr ManagerGone() {
  return std::make_exception_ptr(
      ObjectDisposedException("The resource manager of the operation has been destroyed."));
}

}  // namespace

// Operations keep their own share of the Life record, so after this they read a null manager
// instead of a dangling pointer.
ResourceManager::~ResourceManager() { life_->manager = nullptr; }

// --- Providers ---

const std::shared_ptr<IResourceProvider>& ResourceManager::Provider(std::size_t index) const {
  if (index >= providers_.size()) throw ArgumentOutOfRangeException("index");
  return providers_[index];
}

void ResourceManager::AddProvider(std::shared_ptr<IResourceProvider> provider) {
  if (!provider) throw ArgumentNullException("provider");
  providers_.push_back(std::move(provider));
}

// Compares by identity, not by provider id, and erases one entry: a provider added twice stays
// registered once.
bool ResourceManager::RemoveProvider(const std::shared_ptr<IResourceProvider>& provider) {
  for (auto it = providers_.begin(); it != providers_.end(); ++it) {
    if (*it == provider) {
      providers_.erase(it);
      return true;
    }
  }
  return false;
}

std::shared_ptr<IResourceProvider> ResourceManager::FindProvider(
    std::string_view provider_id) const {
  for (const auto& provider : providers_)
    if (provider && provider->ProviderId() == provider_id) return provider;
  return nullptr;
}

// --- Internal ids ---

void ResourceManager::SetInternalIdTransformFunc(InternalIdTransformFunc transform) {
  transform_ = std::move(transform);
}

std::string ResourceManager::TransformInternalId(const LocationPtr& location) const {
  // An installed transform is also called for a null location and has to cope with it.
  if (transform_) return transform_(location);
  return location ? location->InternalId() : std::string();
}

// --- Exception handler ---

const ResourceManager::ExceptionHandlerFunc& ResourceManager::ExceptionHandler() {
  return Handler();
}

void ResourceManager::SetExceptionHandler(ExceptionHandlerFunc handler) {
  Handler() = std::move(handler);
}

void ResourceManager::DefaultExceptionHandler(const AsyncOperationHandle<>&,
                                              const std::exception_ptr& error) {
  if (error) log::Exception(error);
}

// --- Operations ---

std::exception_ptr ResourceManager::MissingError() {
  return std::make_exception_ptr(InvalidOperationException("The operation failed."));
}

std::shared_ptr<detail::Operation> ResourceManager::MakeCompleted(std::any result,
                                                                  std::type_index type,
                                                                  std::string_view error_text,
                                                                  std::exception_ptr error) {
  auto op = detail::Operation::Create("CompletedOperation", type);
  // An explicit error wins over the text, which is then ignored.
  if (!error && !error_text.empty())
    error = std::make_exception_ptr(Exception(std::string(error_text)));
  // Must be read before `error` is moved into Complete.
  const bool success = !error;
  op->Complete(std::move(result), success, std::move(error));
  return op;
}

AsyncOperationHandle<> ResourceManager::ProvideResource(const LocationPtr& location,
                                                        std::string_view type) {
  // The void result type marks an untyped load. It is compared when looking for an operation to
  // share, so typed and untyped loads of one location get separate operations.
  return AsyncOperationHandle<>(Provide(location, type, typeid(void)));
}

// The returned operation carries one reference for the caller, whether it is new or shared. A
// missing provider gives a failed operation, while a null location throws.
std::shared_ptr<detail::Operation> ResourceManager::Provide(const LocationPtr& location,
                                                            std::string_view type,
                                                            std::type_index result_type) {
  if (!location) throw ArgumentNullException("location");
  std::shared_ptr<IResourceProvider> provider = FindProvider(location->ProviderId());
  // The default type is resolved before the key is built, so a load with an empty type and one
  // naming that default explicitly get the same key.
  std::string requested =
      type.empty() && provider ? provider->GetDefaultType(*location) : std::string(type);
  std::string key = CacheKey(*location, requested);
  if (auto it = running_.find(key); it != running_.end()) {
    // The status is not checked, so an operation that has finished, even with a failure, is shared
    // until it is destroyed. An entry that cannot be shared is replaced below.
    if (auto op = it->second.lock(); op && !op->destroyed() && op->result_type() == result_type) {
      op->Acquire();
      return op;
    }
  }

  auto op = detail::Operation::Create(DebugName(location), result_type);
  running_[key] = op;
  std::weak_ptr<detail::Operation> weak = op;
  std::shared_ptr<Life> life = life_;
  if (!provider) {
    op->SetOnDestroy([life, weak, key] {
      if (life->manager) life->manager->ForgetRunning(key, weak);
    });
    op->Complete({}, false,
                 std::make_exception_ptr(InvalidOperationException(
                     "No provider is registered for the location. providerId=" +
                     location->ProviderId() + ", internalId=" + location->InternalId())));
    return op;
  }
  // Each dependency is requested with its provider's default type, and the reference that request
  // returns belongs to this operation until its destroy callback. Null entries are skipped.
  std::vector<AsyncOperationHandle<>> dependencies;
  for (const LocationPtr& dependency : location->Dependencies()) {
    if (!dependency) continue;
    dependencies.push_back(ProvideResource(dependency));
    op->AddDependency(dependencies.back());
  }
  // Installed before the wait starts, because without dependencies the provider is asked at once,
  // within this call. The captured provider stays alive for the release even if it is removed from
  // the list meanwhile.
  op->SetOnDestroy([life, weak, key, location, provider, dependencies] {
    if (life->manager) life->manager->ForgetRunning(key, weak);
    // Only a successful load with a value has something to return to the provider. This comes
    // before the dependencies are released, so the provider still has them while it lets go of the
    // result.
    if (auto self = weak.lock(); self && provider &&
                                 self->status() == AsyncOperationStatus::Succeeded &&
                                 self->result().has_value()) {
      provider->Release(*location, self->result());
    }
    for (const auto& dependency : dependencies) ReleaseHeld(dependency);
  });

  // The closures hold the operation weakly and read its dependencies from it, so a pending
  // dependency never keeps itself alive through its own callback.
  WhenAllDone(dependencies, [life, weak, location, requested, provider] {
    auto self = weak.lock();
    // The operation may have been released or completed while its dependencies were loading;
    // nothing is started for it then.
    if (!self || self->destroyed() || self->IsDone()) return;
    if (!life->manager) {
      self->Complete({}, false, ManagerGone());
      return;
    }
    const std::vector<AsyncOperationHandle<>> dependencies = self->dependencies();
    bool failed = false;
    std::exception_ptr failure = FirstFailure(dependencies, failed);
    if (failed) {
      // The dependency already reported its own failure.
      self->Complete({}, false, failure, false);
      return;
    }
    life->manager->StartProvide(self, location, requested, provider, dependencies);
  });
  return op;
}

void ResourceManager::ForgetRunning(const std::string& key,
                                    const std::weak_ptr<detail::Operation>& op) {
  auto it = running_.find(key);
  // The entry may already belong to a newer operation with the same key but another result type.
  // Comparing the operations keeps the older one from erasing it.
  if (it != running_.end() && it->second.lock() == op.lock()) running_.erase(it);
}

void ResourceManager::StartProvide(const std::shared_ptr<detail::Operation>& op,
                                   const LocationPtr& location, std::string type,
                                   std::shared_ptr<IResourceProvider> provider,
                                   std::vector<AsyncOperationHandle<>> dependencies) {
  auto request = std::make_shared<detail::ProvideRequest>();
  // The request records the operation's version next to the weak reference, so both describe the
  // operation as it was when the provider was asked.
  request->operation = op;
  request->version = op->version();
  request->location = location;
  request->type = std::move(type);
  request->resource_manager = life_;
  request->provider = provider;
  request->dependencies = std::move(dependencies);
  ProvideHandle handle(request);
  try {
    provider->Provide(handle);
  } catch (...) {
    // An exception thrown by the provider becomes a failed operation, reported through the same
    // handle, and does not reach the caller of the load.
    handle.Complete(std::any(), false, std::current_exception());
  }
}

// Takes over the references passed in without acquiring new ones, so the caller must not release
// them as well. An empty list succeeds at once with an empty result. A failing member does not end
// the group early; the outcome is decided after the last one finishes.
AsyncOperationHandle<std::vector<std::any>> ResourceManager::CreateGroupOperation(
    std::vector<AsyncOperationHandle<>> operations) {
  auto op = detail::Operation::Create("GroupOperation", typeid(std::vector<std::any>));
  for (const auto& member : operations) op->AddDependency(member);
  op->SetOnDestroy([operations] {
    for (const auto& member : operations) ReleaseHeld(member);
  });
  std::weak_ptr<detail::Operation> weak = op;
  WhenAllDone(operations, [weak] {
    auto self = weak.lock();
    if (!self || self->destroyed() || self->IsDone()) return;
    const std::vector<AsyncOperationHandle<>> operations = self->dependencies();
    bool failed = false;
    std::exception_ptr failure = FirstFailure(operations, failed);
    if (failed) {
      self->Complete({}, false, failure, false);
      return;
    }
    std::vector<std::any> results;
    results.reserve(operations.size());
    // Results keep the order of the operations passed in, whatever order they finished in.
    for (const auto& member : operations) results.push_back(member.Result());
    self->Complete(std::move(results), true, nullptr);
  });
  return AsyncOperationHandle<std::vector<std::any>>(op);
}

std::shared_ptr<detail::Operation> ResourceManager::Chain(
    const AsyncOperationHandle<>& dependency, std::type_index result_type,
    std::function<AsyncOperationHandle<>(const AsyncOperationHandle<>&)> next) {
  if (!dependency.IsValid()) detail::ThrowInvalidHandle();
  auto op = detail::Operation::Create("ChainOperation", result_type);
  // Shared by the destroy callback and the completion callback, so each sees which references the
  // other has already given back.
  struct Links {
    AsyncOperationHandle<> dependency;  // held until it is done
    AsyncOperationHandle<> inner;       // owned
  };
  auto links = std::make_shared<Links>();
  // The chain takes its own reference, so the caller may release the dependency before it is done.
  Acquire(dependency);
  links->dependency = dependency;
  op->AddDependency(dependency);
  op->SetOnDestroy([links] {
    // The exchange leaves an empty handle behind, so the dependency is released once, whether the
    // chain is destroyed before or after `next` has run.
    ReleaseHeld(std::exchange(links->dependency, {}));
    ReleaseHeld(links->inner);
  });
  std::weak_ptr<detail::Operation> weak = op;
  dependency.Completed([weak, links, next = std::move(next)](const AsyncOperationHandle<>& d) {
    auto self = weak.lock();
    if (!self || self->destroyed() || self->IsDone()) return;
    try {
      links->inner = next(d);
    } catch (...) {
      self->Complete({}, false, std::current_exception());
    }
    // Released only after `next` returns, so `next` can still read the dependency's result or take
    // its own reference. This also runs when `next` threw.
    ReleaseHeld(std::exchange(links->dependency, {}));
    // Stops here when `next` threw, since the chain was completed in the catch block, or when the
    // chain was released during the call.
    if (self->IsDone() || self->destroyed()) return;
    if (!links->inner.IsValid()) {
      self->Complete({}, false,
                     std::make_exception_ptr(InvalidOperationException(
                         "The chained operation returned an invalid handle.")));
      return;
    }
    self->AddDependency(links->inner);
    links->inner.Completed([weak](const AsyncOperationHandle<>& done) {
      auto chain = weak.lock();
      if (!chain || chain->destroyed() || chain->IsDone()) return;
      chain->Complete(done.Result(), done.Status() == AsyncOperationStatus::Succeeded,
                      done.OperationException(), false);
    });
  });
  return op;
}

// The template load can be shared with other requests, but the operation made here is not cached,
// so each call makes its own instance.
AsyncOperationHandle<engine::Ref<engine::GameObject>> ResourceManager::ProvideInstance(
    std::shared_ptr<IInstanceProvider> provider, const LocationPtr& location,
    InstantiationParameters parameters) {
  if (!provider) throw ArgumentNullException("provider");
  auto prefab = ProvideResource<engine::GameObject>(location);
  auto op = detail::Operation::Create(DebugName(location), typeid(engine::Ref<engine::GameObject>));
  op->AddDependency(prefab);
  std::weak_ptr<detail::Operation> weak = op;
  std::shared_ptr<Life> life = life_;
  op->SetOnDestroy([life, weak, provider, prefab] {
    if (auto self = weak.lock()) {
      // The pointer form of any_cast gives null when the result is empty, as after a failed load.
      // The IsAlive check skips an instance that was already destroyed elsewhere.
      if (const auto* instance = std::any_cast<engine::Ref<engine::GameObject>>(&self->result());
          instance && instance->IsAlive()) {
        // Without its manager the provider cannot be asked; the instance still goes.
        if (life->manager) {
          provider->ReleaseInstance(*life->manager, instance->get());
        } else {
          engine::Object::Destroy(instance->get());
        }
      }
    }
    // The template goes after the instance made from it, and it is released even when no instance
    // was made.
    ReleaseHeld(prefab);
  });
  prefab.Completed([life, weak, provider, parameters](const AsyncOperationHandle<>& done) {
    auto self = weak.lock();
    if (!self || self->destroyed() || self->IsDone()) return;
    if (!life->manager) {
      self->Complete({}, false, ManagerGone());
      return;
    }
    if (done.Status() != AsyncOperationStatus::Succeeded) {
      self->Complete({}, false, done.OperationException(), false);
      return;
    }
    const auto* loaded = std::any_cast<engine::Ref<engine::GameObject>>(&done.Result());
    try {
      // This throw is caught below and turns into a failure of the operation.
      if (!loaded || !loaded->IsAlive())
        throw InvalidOperationException("The template to instantiate is missing. key=" +
                                        self->debug_name());
      engine::GameObject* instance = provider->ProvideInstance(*life->manager, *loaded, parameters);
      // A null instance from the provider makes the operation fail without an error object.
      self->Complete(engine::Ref<engine::GameObject>(instance), instance != nullptr, nullptr);
    } catch (...) {
      self->Complete({}, false, std::current_exception());
    }
  });
  return AsyncOperationHandle<engine::Ref<engine::GameObject>>(op);
}

void ResourceManager::Acquire(const AsyncOperationHandle<>& handle) {
  if (!handle.IsValid()) detail::ThrowInvalidHandle();
  handle.InternalOp()->Acquire();
}

void ResourceManager::Release(const AsyncOperationHandle<>& handle) {
  if (!handle.IsValid()) detail::ThrowInvalidHandle();
  handle.InternalOp()->Release();
}

void ResourceManager::ResetForTest() {
  providers_.clear();
  transform_ = {};
  // This only forgets the operations. Those still referenced live on, and when they are destroyed
  // later ForgetRunning finds no entry and does nothing.
  running_.clear();
  // The handler and the two calls below act on state shared by the whole process, so a reset on
  // one manager affects the others too.
  Handler() = &ResourceManager::DefaultExceptionHandler;
  detail::Operation::SetWaitTimeoutForTest({});
  detail::Operation::ForgetHeldForTest();
}

}  // namespace corvane::host::assets
