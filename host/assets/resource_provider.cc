/*
 * Carries a provider's answer back to the operation that waits for it, and creates providers from
 * their type names. Copies of a ProvideHandle share one request, which refers to its operation
 * weakly, so a slow provider cannot keep a released operation alive. Calls that need the operation
 * look it up through ProvideRequest::Operation and do nothing to it once it is gone. The factory
 * tables are separate from this: one per interface, each behind its own mutex.
 */
#include "host/assets/resource_provider.h"

#include <map>
#include <mutex>

#include "host/assets/provide_request.h"
#include "host/text.h"

namespace corvane::host::assets {

// --- ProvideHandle ---

const LocationPtr& ProvideHandle::Location() const { return request_->location; }
const std::string& ProvideHandle::Type() const { return request_->type; }
// The manager clears its pointer in the shared life record when it goes, so a late request gets an
// exception and not a dangling reference. Fetch the manager when needed and do not store it.
ResourceManager& ProvideHandle::GetResourceManager() const {
  const auto& life = request_->resource_manager;
  if (!life || !life->manager)
    throw ObjectDisposedException("The resource manager of the request has been destroyed.");
  return *life->manager;
}

bool ProvideHandle::IsValid() const { return !request_->completed && request_->Operation(); }

// A dependency that is no longer valid leaves an empty std::any in its place, so positions still
// match the location's list.
std::vector<std::any> ProvideHandle::GetDependencies() const {
  std::vector<std::any> results;
  results.reserve(request_->dependencies.size());
  for (const auto& dependency : request_->dependencies)
    results.push_back(dependency.IsValid() ? dependency.Result() : std::any());
  return results;
}

bool ProvideHandle::Complete(std::any result, bool success, std::exception_ptr error) {
  detail::ProvideRequest& r = *request_;
  if (r.completed) return false;
  // Set before anything is called out to, so a provider or callback that completes the request
  // again from inside gets false.
  r.completed = true;
  auto op = r.Operation();
  // A result nobody can receive goes back to its provider, so nothing it holds leaks (a result
  // of the wrong type fails the operation below).
  const bool orphaned = !op || !op->Accepts(result);
  // This must come before the move below, which empties `result`. The provider is held weakly; if
  // it is gone there is nobody to hand the result to.
  if (orphaned && success && result.has_value())
    if (auto provider = r.provider.lock()) provider->Release(*r.location, result);
  if (!op) return true;
  op->Complete(std::move(result), success, std::move(error));
  return true;
}

void ProvideHandle::SetProgressCallback(std::function<float()> progress) {
  if (auto op = request_->Operation()) op->SetProgress(std::move(progress));
}

void ProvideHandle::SetWaitForCompletionCallback(std::function<bool()> wait) {
  if (auto op = request_->Operation()) op->SetWaitForCompletion(std::move(wait));
}

namespace detail {

// Null unless the operation is alive and still at the version this request was made for. A request
// made at version 3 gets nothing from an object now at version 4.
std::shared_ptr<Operation> ProvideRequest::Operation() const {
  auto op = operation.lock();
  if (!op || op->destroyed() || op->version() != version) return nullptr;
  return op;
}

}  // namespace detail

// --- ResourceProviderBase ---

const std::string& ResourceProviderBase::ProviderId() const {
  // Worked out on first use because typeid inside a base constructor would name the base class,
  // not the provider.
  if (id_.empty()) id_ = TypeName();
  return id_;
}

bool ResourceProviderBase::Initialize(std::string_view id, std::string_view) {
  // A blank id keeps the current one, or the type name if none was set.
  if (!text::IsBlank(id)) id_ = std::string(id);
  return true;
}

// --- Factories ---

namespace detail {

namespace {
template <class I>
struct FactoryTable {
  std::mutex mutex;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, typename NamedFactories<I>::Factory, std::less<>> factories;
};
template <class I>
FactoryTable<I>& Table() {
  // Created on first use, so registrations during static initialization find it ready, and not
  // destroyed at exit.
  static FactoryTable<I>& table = *new FactoryTable<I>;
  return table;
}
}  // namespace

template <class I>
bool NamedFactories<I>::Register(std::string type_name, Factory factory) {
  auto& t = Table<I>();
  std::lock_guard lock(t.mutex);
  t.factories[std::move(type_name)] = std::move(factory);
  return true;
}

template <class I>
bool NamedFactories<I>::Contains(std::string_view type_name) {
  auto& t = Table<I>();
  std::lock_guard lock(t.mutex);
  return t.factories.find(type_name) != t.factories.end();
}

template <class I>
std::shared_ptr<I> NamedFactories<I>::Create(std::string_view type_name) {
  // The factory is copied out and called after the lock is gone, so it may itself register or
  // create by name without deadlocking.
  Factory factory;
  {
    auto& t = Table<I>();
    std::lock_guard lock(t.mutex);
    auto it = t.factories.find(type_name);
    if (it == t.factories.end()) return nullptr;
    factory = it->second;
  }
  return factory ? factory() : nullptr;
}

// Each of these pairs with an extern template in the header; a new interface needs both.
template class NamedFactories<IResourceProvider>;
template class NamedFactories<IInstanceProvider>;
template class NamedFactories<ISceneProvider>;

}  // namespace detail

}  // namespace corvane::host::assets
