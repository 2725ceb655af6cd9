// The coordinator's bridge into the asset system's internal state: the runtime providers, the
// dynamic locator and the initialisation state, each replaced with a record of what it held.
#include <array>
#include <exception>
#include <typeindex>

#include "host/assets/assets.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "security/resource_security_catalog_coordinator.h"

namespace corvane::security {

namespace {

namespace assets = host::assets;
namespace names = assets::internal_names;
using assets::AssetsImpl;
using assets::AssetsInternals;
using assets::AssetsMember;
using assets::AssetsMemberKind;
using assets::HandleCallback;
using host::InvalidDataException;
using host::InvalidOperationException;
using LocatorHandle = ResourceSecurityCatalogCoordinator::LocatorHandle;
using LocatorPtr = ResourceSecurityCatalogCoordinator::LocatorPtr;

// A member that holds values of T and can be written, or null.
template <class T>
const AssetsMember* WritableMember(std::string_view name, AssetsMemberKind kind) {
  // The value type must match T exactly. A missing, mistyped or read-only member gives null, and
  // the two setters below turn that null into an exception, so neither of them writes through a
  // member it has not checked.
  const AssetsMember* member = AssetsInternals::FindMember(name, kind);
  return member && member->ValueType() == typeid(T) && member->CanWrite() ? member : nullptr;
}
// Unlike WritableMember, a missing or mistyped member is no error here: the result is a default T,
// which is null for the provider pointers this is used with. A getter's null can therefore mean an
// empty slot or an unusable member, and the setter is what tells the two apart by throwing.
template <class T>
T ReadMember(std::string_view name, AssetsMemberKind kind, AssetsImpl* implementation) {
  const AssetsMember* member = AssetsInternals::FindMember(name, kind);
  if (!member || member->ValueType() != typeid(T)) return T{};
  return member->Get<T>(implementation);
}

// The five fields of the initialisation state, looked up in this order.
struct InitializationFields {
  const AssetsMember* operation;
  const AssetsMember* started;
  const AssetsMember* completed;
  const AssetsMember* scene_completed;
  const AssetsMember* destroyed;

  // GetRequiredAssetsField throws on the first name it cannot find, so a returned struct holds no
  // null pointer and callers dereference the five members without checks.
  static InitializationFields Find() {
    InitializationFields f{};
    f.operation =
        &ResourceSecurityCatalogCoordinator::GetRequiredAssetsField(names::InitializationOperation);
    f.started = &ResourceSecurityCatalogCoordinator::GetRequiredAssetsField(
        names::HasStartedInitialization);
    f.completed =
        &ResourceSecurityCatalogCoordinator::GetRequiredAssetsField(names::OnHandleCompleteAction);
    f.scene_completed = &ResourceSecurityCatalogCoordinator::GetRequiredAssetsField(
        names::OnSceneHandleCompleteAction);
    f.destroyed =
        &ResourceSecurityCatalogCoordinator::GetRequiredAssetsField(names::OnHandleDestroyedAction);
    return f;
  }
  // Has to hold before any typed Get or Set on these members. ConfigureAssetsInitializationState
  // tests it before touching a field; RestoreAssetsInitializationState does not repeat the test,
  // because it goes on only after a configure that passed it.
  bool TypesMatch() const {
    return started->ValueType() == typeid(bool) &&
           operation->ValueType() == typeid(LocatorHandle) &&
           completed->ValueType() == typeid(HandleCallback) &&
           scene_completed->ValueType() == typeid(HandleCallback) &&
           destroyed->ValueType() == typeid(HandleCallback);
  }
};

assets::ResourceManager& Rm() { return assets::Assets::GetResourceManager(); }

// Takes the handle to fit the handler signature but does not use it. A null error is ignored.
void LogAssetsException(const assets::AsyncOperationHandle<>&, const std::exception_ptr& error) {
  if (error) host::log::Exception(error);
}

}  // namespace

// --- Implementation object and runtime providers ---

AssetsImpl* ResourceSecurityCatalogCoordinator::GetAssetsImplementation() {
  State& s = S();
  // The pointer is looked up once and kept in the shared state. It is stored only when non-null,
  // so a failed lookup is tried again on the next call. The restore methods read the stored
  // pointer directly and treat null as nothing to undo.
  if (s.assets_implementation) return s.assets_implementation;
  const AssetsMember* accessor = AssetsInternals::FindStaticMember(names::ImplementationAccessor);
  if (!accessor)
    throw InvalidOperationException("Assets internal implementation accessor is unavailable.");
  // The accessor is static, so Get is passed no object. An accessor of another type is treated
  // like one that returns null, and both end in the exception below.
  AssetsImpl* implementation =
      accessor->ValueType() == typeid(AssetsImpl*) ? accessor->Get<AssetsImpl*>(nullptr) : nullptr;
  if (!implementation) throw InvalidOperationException("Assets internal implementation is null.");
  s.assets_implementation = implementation;
  return implementation;
}

std::shared_ptr<assets::IInstanceProvider> ResourceSecurityCatalogCoordinator::GetInstanceProvider(
    AssetsImpl* implementation) {
  // Null here makes ConfigureAssetsRuntimeProviders create a provider from the catalog.
  return ReadMember<std::shared_ptr<assets::IInstanceProvider>>(
      names::InstanceProvider, AssetsMemberKind::Property, implementation);
}

void ResourceSecurityCatalogCoordinator::SetInstanceProvider(
    AssetsImpl* implementation, std::shared_ptr<assets::IInstanceProvider> provider) {
  const AssetsMember* member = WritableMember<std::shared_ptr<assets::IInstanceProvider>>(
      names::InstanceProvider, AssetsMemberKind::Property);
  // Thrown before anything is written, so the caller's changed flag stays false and a later undo
  // skips this member.
  if (!member) throw InvalidOperationException("Assets instance Provider setter is unavailable.");
  member->Set(implementation, std::move(provider));
}

std::shared_ptr<assets::ISceneProvider> ResourceSecurityCatalogCoordinator::GetSceneProvider(
    AssetsImpl* implementation) {
  return ReadMember<std::shared_ptr<assets::ISceneProvider>>(
      names::SceneProvider, AssetsMemberKind::Field, implementation);
}

void ResourceSecurityCatalogCoordinator::SetSceneProvider(
    AssetsImpl* implementation, std::shared_ptr<assets::ISceneProvider> provider) {
  const AssetsMember* member = WritableMember<std::shared_ptr<assets::ISceneProvider>>(
      names::SceneProvider, AssetsMemberKind::Field);
  if (!member) throw InvalidOperationException("Assets scene Provider field is unavailable.");
  member->Set(implementation, std::move(provider));
}

void ResourceSecurityCatalogCoordinator::ConfigureAssetsRuntimeProviders(
    const assets::ContentCatalogData& catalog) {
  // Only slots that read as null are filled; a provider already in place is kept and its flag
  // stays as it was. The two slots are handled one after the other: if the scene provider fails
  // after the instance provider went in, only the instance flag has been set here, and
  // RestoreAssetsRuntimeProviders can take that one back out.
  AssetsImpl* implementation = GetAssetsImplementation();
  State& s = S();
  // The flag is set once the write succeeded: an undo must never write through a member that
  // refused the write in the first place.
  if (!GetInstanceProvider(implementation)) {
    // A catalog without provider data and data that yields no instance both come out as null and
    // raise the same InvalidDataException, with the slot still empty.
    auto provider = catalog.InstanceProviderData
                        ? catalog.InstanceProviderData->CreateInstance<assets::IInstanceProvider>()
                        : nullptr;
    if (!provider)
      throw InvalidDataException("Decrypted Catalog instance Provider initialization failed.");
    SetInstanceProvider(implementation, std::move(provider));
    // The previous value is null by construction, since this branch runs only when the getter
    // returned null.
    s.previous_instance_provider = nullptr;
    s.instance_provider_changed = true;
  }
  if (!GetSceneProvider(implementation)) {
    auto provider = catalog.SceneProviderData
                        ? catalog.SceneProviderData->CreateInstance<assets::ISceneProvider>()
                        : nullptr;
    if (!provider)
      throw InvalidDataException("Decrypted Catalog scene Provider initialization failed.");
    SetSceneProvider(implementation, std::move(provider));
    s.previous_scene_provider = nullptr;
    s.scene_provider_changed = true;
  }
}

void ResourceSecurityCatalogCoordinator::RestoreAssetsRuntimeProviders() {
  State& s = S();
  if (!s.assets_implementation) return;
  // The flag is cleared after the setter returns, which makes a second call a no-op. If the setter
  // throws, the flag and the saved value are kept and the scene provider below is not reached.
  if (s.instance_provider_changed) {
    SetInstanceProvider(s.assets_implementation, s.previous_instance_provider);
    s.previous_instance_provider = nullptr;
    s.instance_provider_changed = false;
  }
  if (s.scene_provider_changed) {
    SetSceneProvider(s.assets_implementation, s.previous_scene_provider);
    s.previous_scene_provider = nullptr;
    s.scene_provider_changed = false;
  }
}

// --- Dynamic locator ---

LocatorPtr ResourceSecurityCatalogCoordinator::CreateDynamicLocator(AssetsImpl* implementation) {
  const assets::AssetsType* type =
      AssetsInternals::FindType(AssetsInternals::DynamicLocatorTypeName());
  if (!type) throw InvalidOperationException("Assets DynamicLocator type is unavailable.");
  // The constructor is looked up by the class type AssetsImpl, while the argument handed to it is
  // a pointer to the object. Both are passed as one-element views of these locals.
  const std::type_index parameter = typeid(AssetsImpl);
  const assets::AssetsType::Constructor* constructor = type->FindConstructor({&parameter, 1});
  if (!constructor)
    throw InvalidOperationException("Assets DynamicLocator constructor is unavailable.");
  std::any argument = implementation;
  std::any built;
  try {
    built = constructor->invoke({&argument, 1});
  } catch (...) {
    // Rethrowing is the way to inspect the type of the current exception. A
    // TargetInvocationException that carries an inner exception is replaced by that inner one;
    // anything else stays as caught. The empty handler swallows the rethrown copy, so control
    // reaches the InvalidDataException, which carries the real cause.
    std::exception_ptr inner = std::current_exception();
    try {
      throw;
    } catch (const host::TargetInvocationException& e) {
      if (e.InnerException()) inner = e.InnerException();
    } catch (...) {
    }
    throw InvalidDataException("Assets DynamicLocator construction failed.", inner);
  }
  // The pointer form of any_cast returns null on a type mismatch where the reference form would
  // throw. A result of another type, an empty result and a null locator thus share one error.
  const LocatorPtr* locator = std::any_cast<LocatorPtr>(&built);
  if (!locator || !*locator)
    throw InvalidDataException("Assets DynamicLocator construction returned null.");
  return *locator;
}

// --- Initialisation state ---

const AssetsMember& ResourceSecurityCatalogCoordinator::GetRequiredAssetsField(
    std::string_view field_name) {
  // Only fields are searched, so a property or method of the same name does not satisfy the
  // lookup.
  const AssetsMember* member = AssetsInternals::FindMember(field_name, AssetsMemberKind::Field);
  if (!member)
    throw InvalidOperationException("Assets initialization field is unavailable. field=" +
                                    std::string(field_name));
  return *member;
}

HandleCallback ResourceSecurityCatalogCoordinator::CreateAssetsCallback(
    AssetsImpl& implementation, std::string_view method_name) {
  const AssetsMember* method = AssetsInternals::FindMember(method_name, AssetsMemberKind::Method);
  // A handler that takes something else is no handler of this signature.
  if (!method || method->ValueType() != typeid(HandleCallback))
    throw InvalidOperationException("Assets initialization callback is unavailable. method=" +
                                    std::string(method_name));
  return method->Bind(implementation);
}

void ResourceSecurityCatalogCoordinator::ConfigureAssetsInitializationState(LocatorPtr locator) {
  // All checks and lookups come before the first field write, so an exception from any of them
  // leaves the initialisation fields as they were.
  if (!locator) throw InvalidDataException("Assets initialization Locator is missing.");
  AssetsImpl* implementation = GetAssetsImplementation();
  const InitializationFields f = InitializationFields::Find();
  if (!f.TypesMatch())
    throw InvalidOperationException("Assets 1.21.15 initialization field types are incompatible.");
  State& s = S();
  // A second run would save the values written by the first as the previous ones, and the original
  // state could no longer be restored.
  if (s.assets_initialization_changed)
    throw InvalidOperationException("Assets security initialization state was already configured.");
  // The callbacks are made before the completed operation, so a missing handler method throws
  // while there is no handle to release yet.
  HandleCallback on_completed = CreateAssetsCallback(*implementation, names::OnHandleCompleted);
  HandleCallback on_scene_completed =
      CreateAssetsCallback(*implementation, names::OnSceneHandleCompleted);
  HandleCallback on_destroyed = CreateAssetsCallback(*implementation, names::OnHandleDestroyed);

  // From here on this method owns the handle: it either releases it in the catch block or hands it
  // to the shared state at the end.
  LocatorHandle completed = Rm().CreateCompletedOperation(locator, "");
  // The writes in order, each with the value it replaces; on a failure the ones done are undone
  // in reverse, and the one that failed changed nothing.
  struct Write {
    const AssetsMember* member;
    std::any value;
  };
  std::array<Write, 5> writes{};
  // Counts the writes that have succeeded. It is still zero if reading the previous values throws,
  // so the undo loop then has nothing to do.
  std::size_t written = 0;
  try {
    // The old values go into the shared state, not just into locals, because
    // RestoreAssetsInitializationState needs them long after this call has returned.
    s.previous_initialization_operation = f.operation->Get<LocatorHandle>(implementation);
    s.previous_has_started_initialization = f.started->Get<bool>(implementation);
    s.previous_on_handle_complete_action = f.completed->Get<HandleCallback>(implementation);
    s.previous_on_scene_handle_complete_action =
        f.scene_completed->Get<HandleCallback>(implementation);
    s.previous_on_handle_destroyed_action = f.destroyed->Get<HandleCallback>(implementation);
    s.previous_exception_handler = assets::ResourceManager::ExceptionHandler();
    // The started flag comes last: once it reads true, the three callbacks and the operation are
    // already in place.
    writes = {Write{f.completed, s.previous_on_handle_complete_action},
              Write{f.scene_completed, s.previous_on_scene_handle_complete_action},
              Write{f.destroyed, s.previous_on_handle_destroyed_action},
              Write{f.operation, s.previous_initialization_operation},
              Write{f.started, s.previous_has_started_initialization}};
    // Must stay in the same order as the writes array, since both are indexed by the same counter.
    // Each element must also hold exactly the type that TypesMatch checked for its field.
    const std::array<std::any, 5> values = {std::any(on_completed), std::any(on_scene_completed),
                                            std::any(on_destroyed), std::any(completed),
                                            std::any(true)};
    // The counter moves on only after SetValue returns. If the operation write at index 3 throws,
    // written is 3 and the catch block restores indexes 2, 1 and 0: destroyed, scene-completed,
    // completed.
    for (; written < writes.size(); ++written)
      writes[written].member->SetValue(implementation, values[written]);
    // A handler that is already installed is kept. The flag records that this class installed its
    // own, so the restore knows whether to touch it.
    if (!assets::ResourceManager::ExceptionHandler()) {
      assets::ResourceManager::SetExceptionHandler(&LogAssetsException);
      s.exception_handler_changed = true;
    }
  } catch (...) {
    while (written > 0) {
      --written;
      try {
        writes[written].member->SetValue(implementation, writes[written].value);
      } catch (...) {
        // The first error is the one to report.
      }
    }
    assets::ResourceManager::SetExceptionHandler(s.previous_exception_handler);
    s.exception_handler_changed = false;
    s.previous_initialization_operation = {};
    s.previous_on_handle_complete_action = nullptr;
    s.previous_on_scene_handle_complete_action = nullptr;
    s.previous_on_handle_destroyed_action = nullptr;
    s.previous_exception_handler = nullptr;
    // Released after the undo loop, so the operation field has been given its previous value,
    // where that write succeeded, before the handle goes.
    if (completed.IsValid()) Rm().Release(completed);
    // The inner catch blocks have ended by now, so this rethrows the error that stopped the
    // configuration and not one from the undo.
    throw;
  }
  // The shared state takes over the handle. The flag set next is what
  // RestoreAssetsInitializationState and ReplaceAssetsInitializationLocator require before they
  // act.
  s.security_initialization_operation = completed;
  s.assets_initialization_changed = true;
}

void ResourceSecurityCatalogCoordinator::RestoreAssetsInitializationState() {
  State& s = S();
  // Does nothing unless a configure ran to its end; a configure that failed has already undone its
  // own writes.
  if (!s.assets_initialization_changed || !s.assets_implementation) return;
  AssetsImpl* implementation = s.assets_implementation;
  const InitializationFields f = InitializationFields::Find();
  if (s.security_initialization_operation.IsValid())
    Rm().Release(s.security_initialization_operation);
  f.completed->Set(implementation, s.previous_on_handle_complete_action);
  f.scene_completed->Set(implementation, s.previous_on_scene_handle_complete_action);
  f.destroyed->Set(implementation, s.previous_on_handle_destroyed_action);
  f.operation->Set(implementation, s.previous_initialization_operation);
  f.started->Set(implementation, s.previous_has_started_initialization);
  // When another handler was present at configure time it was left alone, and it is left alone
  // here too.
  if (s.exception_handler_changed)
    assets::ResourceManager::SetExceptionHandler(s.previous_exception_handler);
  // Clearing the flag makes a repeated restore a no-op and lets ConfigureAssetsInitializationState
  // run again.
  s.assets_initialization_changed = false;
  s.security_initialization_operation = {};
  s.previous_initialization_operation = {};
  s.previous_on_handle_complete_action = nullptr;
  s.previous_on_scene_handle_complete_action = nullptr;
  s.previous_on_handle_destroyed_action = nullptr;
  s.previous_exception_handler = nullptr;
  s.exception_handler_changed = false;
}

// --- Locator swap for the refresh ---

LocatorHandle ResourceSecurityCatalogCoordinator::ReplaceAssetsInitializationLocator(
    LocatorPtr locator) {
  if (!locator) throw InvalidDataException("Refreshed Assets initialization Locator is missing.");
  State& s = S();
  // The swap builds on a finished configure: without one there is no operation of this class in
  // the field to replace.
  if (!s.assets_initialization_changed || !s.security_initialization_operation.IsValid())
    throw InvalidOperationException(
        "Assets security initialization state is unavailable for Locator refresh.");
  AssetsImpl* implementation = GetAssetsImplementation();
  const AssetsMember& field = GetRequiredAssetsField(names::InitializationOperation);
  if (field.ValueType() != typeid(LocatorHandle))
    throw InvalidOperationException(
        "Assets initialization operation type is incompatible during Locator refresh.");
  // The field must still hold the handle this class put there. If other code has changed it, the
  // swap is refused, as it would overwrite an operation that this class does not own.
  if (!(field.Get<LocatorHandle>(implementation) == s.security_initialization_operation))
    throw InvalidOperationException(
        "Assets initialization operation ownership changed before Locator refresh.");
  // Created after every check, so a refusal has no handle to clean up. If the write below throws,
  // the new handle is released and the state still names the old one.
  LocatorHandle replacement = Rm().CreateCompletedOperation(std::move(locator), "");
  try {
    field.Set(implementation, replacement);
  } catch (...) {
    if (replacement.IsValid()) Rm().Release(replacement);
    throw;
  }
  // The old handle is returned unreleased and the caller now owns it. With A installed and B the
  // replacement, field and state hold B and the caller gets A. It then either passes A to
  // ReleaseAssetsInitializationOperation to finish the refresh, or to
  // RestoreAssetsInitializationOperation to roll back.
  return std::exchange(s.security_initialization_operation, replacement);
}

void ResourceSecurityCatalogCoordinator::RestoreAssetsInitializationOperation(
    LocatorHandle previous_operation) {
  if (!previous_operation.IsValid())
    throw InvalidOperationException(
        "Previous Assets initialization operation is invalid during rollback.");
  AssetsImpl* implementation = GetAssetsImplementation();
  const AssetsMember& field = GetRequiredAssetsField(names::InitializationOperation);
  State& s = S();
  // Copied before the state is overwritten, since it is the replacement that has to be released at
  // the end.
  const LocatorHandle current = s.security_initialization_operation;
  // The order matters: field, then state, then release. The replacement is released only when
  // neither refers to it any more, and if this write throws, the state is unchanged and nothing
  // has been released.
  field.Set(implementation, previous_operation);
  s.security_initialization_operation = previous_operation;
  if (current.IsValid()) Rm().Release(current);
}

void ResourceSecurityCatalogCoordinator::ReleaseAssetsInitializationOperation(
    const LocatorHandle& operation) noexcept {
  // An invalid handle is accepted and ignored here, whereas the rollback above rejects one.
  if (!operation.IsValid()) return;
  // The method is noexcept, so an escaping exception would end the program. By this point the new
  // locator is in place, and a failed release of the old operation is logged by its error type
  // without failing the refresh.
  try {
    Rm().Release(operation);
  } catch (...) {
    host::log::Warning(
        "[ResourceSecurity] Previous Assets initialization operation release failed after "
        "Locator refresh. errorType=" +
        host::ErrorTypeName(std::current_exception()));
  }
}

}  // namespace corvane::security
