/*
 * Checks that members found by name reach the live asset state and that injected faults look to a
 * caller as documented. Both tests get the implementation object from the static accessor and hand
 * it to the other members as their target. The first writes an already completed initialisation
 * into that object, then uses the facade to see that the writes took effect. The second sets
 * faults by name; they stay in force until ResetForTest, so its steps depend on their order and it
 * ends by proving that the normal members are back.
 */
#include "host/assets/assets_internals.h"

#include <gtest/gtest.h>

#include "host/assets/assets.h"
#include "host/assets/bundled_asset_provider.h"
#include "host/assets/dynamic_resource_locator.h"
#include "host/assets/test_support.h"
#include "host/assets/text_asset.h"

namespace corvane::host::assets {
namespace {

using Fault = AssetsInternals::Fault;
using Kind = AssetsMemberKind;
using test::ErrorOf;

class AssetsInternalsTest : public test::AssetsTest {
 protected:
  // Null both when the accessor is not found and when it is found but reads null, so a caller that
  // must tell the two apart looks the accessor up itself.
  AssetsImpl* Impl() {
    const AssetsMember* accessor =
        AssetsInternals::FindStaticMember(internal_names::ImplementationAccessor);
    return accessor ? accessor->Get<AssetsImpl*>(nullptr) : nullptr;
  }
  // EXPECT_NE records a failure but does not leave the method, and the member is dereferenced
  // next, so pass only names of fields that are present. A field under the Missing fault is
  // checked through FindMember instead.
  const AssetsMember& Field(std::string_view name) {
    const AssetsMember* member = AssetsInternals::FindMember(name, Kind::Field);
    EXPECT_NE(member, nullptr) << name;
    return *member;
  }
};

TEST_F(AssetsInternalsTest, MembersReachTheLiveState) {
  AssetsImpl* impl = Impl();
  ASSERT_NE(impl, nullptr);
  EXPECT_EQ(AssetsInternals::FindStaticMember(internal_names::ImplementationAccessor)->ValueType(),
            typeid(AssetsImpl*));

  // Marking the initialisation done with an operation of ours makes the facade use it.
  auto locator = std::make_shared<ResourceLocationMap>("Memory");
  // This provider keeps each request until the test completes it. Its id has to equal the second
  // argument of the location added below, because that is how the load of "A" finds it.
  auto provider = std::make_shared<test::ManualProvider>("memory");
  Assets::GetResourceManager().AddProvider(provider);
  locator->Add("A", std::make_shared<ResourceLocation>("A", "memory", "A", "TextAsset"));
  Assets::AddResourceLocator(locator);
  auto completed = Assets::GetResourceManager().CreateCompletedOperation(
      std::shared_ptr<IResourceLocator>(locator), "");
  const AssetsMember& operation = Field(internal_names::InitializationOperation);
  const AssetsMember& started = Field(internal_names::HasStartedInitialization);
  EXPECT_EQ(operation.ValueType(), typeid(InitializationOperationHandle));
  EXPECT_EQ(started.ValueType(), typeid(bool));
  // Nothing before this point may start the initialisation: the test replaces it, which works only
  // while the flag is still false.
  EXPECT_FALSE(started.Get<bool>(impl));
  // Set deduces the type it stores from its argument, and std::any matches exact types only, so
  // the value is spelled as the member's own type. Both members are written before the facade is
  // called again.
  operation.Set(impl, InitializationOperationHandle(completed));
  started.Set(impl, true);
  EXPECT_TRUE(Assets::InitializeAsync() == completed);
  auto text = Assets::LoadAssetAsync<TextAsset>("A");
  ASSERT_EQ(provider->requests.size(), 1u);  // no catalog was read: straight to the provider
  // Completing the request finishes the load within this call, so the result can be read on the
  // next line without running a frame.
  provider->requests[0].Complete(std::make_shared<TextAsset>("A", "a"), true, nullptr);
  EXPECT_EQ(text.Result()->text(), "a");

  // The providers of instances and scenes.
  const AssetsMember* instances =
      AssetsInternals::FindMember(internal_names::InstanceProvider, Kind::Property);
  ASSERT_NE(instances, nullptr);
  // A lookup matches name and kind together: the same name asked for as a field finds nothing.
  EXPECT_EQ(AssetsInternals::FindMember(internal_names::InstanceProvider, Kind::Field), nullptr);
  // The unset provider reads as a null pointer of the right type, not as an empty std::any, for
  // which Get would throw.
  EXPECT_EQ(instances->Get<std::shared_ptr<IInstanceProvider>>(impl), nullptr);
  auto made = std::make_shared<InstanceProvider>();
  // The conversion to the interface pointer matters: a std::any holding
  // shared_ptr<InstanceProvider> is another type, and SetValue raises InvalidCastException for
  // that.
  instances->Set(impl, std::shared_ptr<IInstanceProvider>(made));
  EXPECT_EQ(impl->InstanceProvider(), made);
  const AssetsMember& scenes = Field(internal_names::SceneProvider);
  scenes.Set(impl, std::shared_ptr<ISceneProvider>(std::make_shared<SceneProvider>()));
  EXPECT_NE(scenes.Get<std::shared_ptr<ISceneProvider>>(impl), nullptr);

  // The callbacks and the handlers they hold by default.
  for (auto name :
       {internal_names::OnHandleCompleteAction, internal_names::OnSceneHandleCompleteAction,
        internal_names::OnHandleDestroyedAction}) {
    EXPECT_EQ(Field(name).ValueType(), typeid(HandleCallback));
    // Get succeeds for an empty callback as well, since only the type is checked; the conversion
    // to bool shows that a handler is really set.
    EXPECT_TRUE(static_cast<bool>(Field(name).Get<HandleCallback>(impl))) << name;
  }
  for (auto name : {internal_names::OnHandleCompleted, internal_names::OnSceneHandleCompleted,
                    internal_names::OnHandleDestroyed}) {
    const AssetsMember* method = AssetsInternals::FindMember(name, Kind::Method);
    ASSERT_NE(method, nullptr) << name;
    EXPECT_EQ(method->ValueType(), typeid(HandleCallback));
    method->Bind (*impl)(completed);  // callable with any handle
  }
  // An empty HandleCallback is still a value of the member's type, so the write is accepted and
  // clears the callback.
  Field(internal_names::OnHandleDestroyedAction).Set(impl, HandleCallback{});
  Assets::Release(text);  // without a destroyed callback, nothing is told; nothing breaks

  // The dynamic locator type, built with the implementation object.
  const AssetsType* type = AssetsInternals::FindType(AssetsInternals::DynamicLocatorTypeName());
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->FullName(), "corvane::host::assets::DynamicResourceLocator");
  // The constructor is looked up by AssetsImpl, while the argument passed to it below holds an
  // AssetsImpl pointer. The two types differ on purpose, and a lookup by the pointer type would
  // not be an exact match.
  const std::type_index parameter = typeid(AssetsImpl);
  const AssetsType::Constructor* constructor = type->FindConstructor({&parameter, 1});
  ASSERT_NE(constructor, nullptr);
  std::any argument = impl;
  std::any built = constructor->invoke({&argument, 1});
  // The result holds the interface pointer, so the cast must name IResourceLocator; asking for the
  // concrete locator type would throw std::bad_any_cast.
  auto dynamic = std::any_cast<std::shared_ptr<IResourceLocator>>(built);
  EXPECT_EQ(dynamic->LocatorId(), kDynamicLocatorId);
  EXPECT_EQ(AssetsInternals::FindType("corvane::host::assets::Other"), nullptr);
}

TEST_F(AssetsInternalsTest, TheSeamBreaksMembersAsCallersMustExpect) {
  // Fetched before any fault is set, because the accessor stays broken from the first fault until
  // the reset near the end.
  AssetsImpl* impl = Impl();
  ASSERT_NE(impl, nullptr);
  const std::string dynamic = AssetsInternals::DynamicLocatorTypeName();

  AssetsInternals::SetFaultForTest(internal_names::ImplementationAccessor, Fault::Missing);
  EXPECT_EQ(AssetsInternals::FindStaticMember(internal_names::ImplementationAccessor), nullptr);
  // A second fault for the same name replaces the first: the accessor is found again, but its
  // value is null.
  AssetsInternals::SetFaultForTest(internal_names::ImplementationAccessor, Fault::ReturnsNull);
  EXPECT_EQ(Impl(), nullptr);

  AssetsInternals::SetFaultForTest(internal_names::HasStartedInitialization, Fault::Missing);
  EXPECT_EQ(AssetsInternals::FindMember(internal_names::HasStartedInitialization, Kind::Field),
            nullptr);
  AssetsInternals::SetFaultForTest(internal_names::InitializationOperation, Fault::WrongType);
  const AssetsMember& wrong = Field(internal_names::InitializationOperation);
  EXPECT_NE(wrong.ValueType(), typeid(InitializationOperationHandle));
  // The lookup succeeds here and the failure comes from the cast inside Get, so a caller that
  // compares ValueType first can avoid the exception.
  EXPECT_EQ(ErrorOf([&] { wrong.Get<InitializationOperationHandle>(impl); }),
            "InvalidCastException: The member InitializationOperation holds another type.");

  AssetsInternals::SetFaultForTest(internal_names::InstanceProvider, Fault::ReadOnly);
  const AssetsMember* read_only =
      AssetsInternals::FindMember(internal_names::InstanceProvider, Kind::Property);
  EXPECT_FALSE(read_only->CanWrite());
  EXPECT_EQ(test::ErrorTypeOf([&] { read_only->Set(impl, std::shared_ptr<IInstanceProvider>()); }),
            "InvalidOperationException");

  AssetsInternals::SetFaultForTest(internal_names::OnHandleCompleteAction, Fault::ThrowOnWrite);
  // The member is still found and the error comes from the write itself, so checks made beforehand
  // do not spare a caller from handling an exception from Set.
  EXPECT_EQ(
      ErrorOf([&] { Field(internal_names::OnHandleCompleteAction).Set(impl, HandleCallback{}); }),
      "IOException: The member could not be written. member=OnHandleCompleteAction");

  AssetsInternals::SetFaultForTest(internal_names::OnHandleDestroyed, Fault::WrongType);
  const AssetsMember* method =
      AssetsInternals::FindMember(internal_names::OnHandleDestroyed, Kind::Method);
  EXPECT_NE(method->ValueType(), typeid(HandleCallback));
  // The type mismatch shows when the method is bound, before there is a callback to call.
  EXPECT_EQ(test::ErrorTypeOf([&] { method->Bind(*impl); }), "InvalidCastException");

  // The dynamic locator type and its constructor.
  const std::type_index parameter = typeid(AssetsImpl);
  std::any argument = impl;
  // Looks up the type and its constructor anew on each call, so it sees the fault set last.
  // Neither lookup is checked for null, so it must not run under Missing or NoConstructor.
  auto invoke = [&]() -> std::any {
    return AssetsInternals::FindType(dynamic)
        ->FindConstructor({&parameter, 1})
        ->invoke({&argument, 1});
  };
  AssetsInternals::SetFaultForTest(dynamic, Fault::Missing);
  EXPECT_EQ(AssetsInternals::FindType(dynamic), nullptr);
  // Unlike Missing, this leaves the type in place and hides only its constructor, so a caller
  // needs a null check at each of the two steps.
  AssetsInternals::SetFaultForTest(dynamic, Fault::NoConstructor);
  EXPECT_EQ(AssetsInternals::FindType(dynamic)->FindConstructor({&parameter, 1}), nullptr);
  AssetsInternals::SetFaultForTest(dynamic, Fault::ConstructorThrows);
  try {
    invoke();
    ADD_FAILURE() << "no error";
  } catch (const TargetInvocationException& e) {
    EXPECT_EQ(ErrorText(e.InnerException()),
              "InvalidOperationException: The dynamic locator refused to be built.");
  }
  AssetsInternals::SetFaultForTest(dynamic, Fault::ConstructorThrowsWithoutInner);
  try {
    invoke();
    ADD_FAILURE() << "no error";
  } catch (const TargetInvocationException& e) {
    // A caller that reports the inner error must allow for there being none.
    EXPECT_EQ(e.InnerException(), nullptr);
  }
  AssetsInternals::SetFaultForTest(dynamic, Fault::ReturnsNull);
  // The constructor returns normally but hands back an empty std::any, so a caller has to test
  // has_value before casting.
  EXPECT_FALSE(invoke().has_value());

  // One reset clears the faults of all names. The checks after it cover the accessor, the locator
  // type and a field, each of which was broken above.
  AssetsInternals::ResetForTest();
  EXPECT_NE(Impl(), nullptr);
  EXPECT_TRUE(invoke().has_value());
  EXPECT_TRUE(Field(internal_names::InitializationOperation).ValueType() ==
              typeid(InitializationOperationHandle));
}

}  // namespace
}  // namespace corvane::host::assets
