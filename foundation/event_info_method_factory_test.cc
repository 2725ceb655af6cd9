/*
 * Exercises the factory through a Listener whose methods each fit or miss the handler signature in
 * one way. The registration block makes these types visible to reflection, and Create looks a
 * method up by name and hands it to the factory with its attribute. The tests then check dispatch
 * through a real EventSystem, the exact log line of each failed binding, the cases that raise, and
 * what happens once the owner is gone.
 */
#include "foundation/event_info_method_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/code/registration.h"
#include "host/errors.h"
#include "testing/log_capture.h"

namespace corvane::foundation::event_test {

struct Hit {
  int count = 0;
};
struct Span {
  int length = 0;
};

class Listener {
 public:
  // Increments before adding, so a call shows both in the shared record and in the listener: a
  // count of 100 becomes 101 and hits grows by 101.
  void OnHit(Hit& hit) { hits += ++hit.count; }
  void ByValue(Hit hit) { hits += hit.count; }
  void ByConstRef(const Hit& hit) { hits += hit.count; }
  void OnSpan(Span&) {}
  void OnText(std::string&) {}
  void NoRecord() {}
  void Fails(Hit&) { throw host::InvalidOperationException("listener broke"); }
  static void OnStatic(Hit& hit) { hit.count += 100; }

  int hits = 0;
};

class Unrelated {};

}  // namespace corvane::foundation::event_test

namespace {
using corvane::foundation::AutoEventInfoTriggerAttribute;
using namespace corvane::foundation::event_test;
using corvane::host::code::TypeFlags;
}  // namespace

CORVANE_REGISTER_TYPES(assembly, "Corvane.FoundationTest.Events") {
  // Span is a value type as well as by-ref-like, so it is the by-ref-like check that turns OnSpan
  // away, not the value type one.
  assembly.Type<Hit>("FoundationTest.Events.Hit", TypeFlags::ValueType)
      .Type<Span>("FoundationTest.Events.Span", TypeFlags::ValueType | TypeFlags::ByRefLike)
      .Type<Unrelated>("FoundationTest.Events.Unrelated")
      .Type<Listener>("FoundationTest.Events.Listener")
      .Method<&Listener::OnHit>("OnHit", AutoEventInfoTriggerAttribute(2))
      .Method<&Listener::ByValue>("ByValue", AutoEventInfoTriggerAttribute())
      .Method<&Listener::ByConstRef>("ByConstRef")
      .Method<&Listener::OnSpan>("OnSpan", AutoEventInfoTriggerAttribute())
      .Method<&Listener::OnText>("OnText")
      .Method<&Listener::NoRecord>("NoRecord")
      .Method<&Listener::Fails>("Fails")
      .Method<&Listener::OnStatic>("OnStatic");
}

namespace corvane::foundation {
namespace {

using event_test::Hit;
using event_test::Listener;
using host::code::ObjectRef;
using host::code::TypeOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const host::code::Method& MethodOf(std::string_view name) {
  const host::code::Method* method = TypeOf<Listener>().GetMethod(name);
  EXPECT_NE(method, nullptr) << name;
  return *method;
}

std::shared_ptr<IEventInfoMethod> Create(ObjectRef instance, std::string_view name,
                                         EventOwner owner = {}) {
  const host::code::Method& method = MethodOf(name);
  // Methods registered without the attribute, such as Fails and OnStatic, fall back to scene type
  // -1 and run for every scene.
  const auto* attribute = method.GetAttribute<AutoEventInfoTriggerAttribute>();
  return EventInfoMethodFactory::CreateEventInfo(
      instance, method, attribute ? *attribute : AutoEventInfoTriggerAttribute(), owner);
}

TEST(EventInfoMethodFactoryTest, BindsAMarkedMethodToItsObject) {
  Listener listener;
  EventSystem system;
  const auto handler = Create(ObjectRef::To(listener), "OnHit");
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(&handler->Type(), &TypeOf<Hit>());
  EXPECT_EQ(handler->SceneType(), 2);
  system.RegisterEvent(handler);
  // Registered after OnHit, so it runs second when both are called. The empty instance is
  // required, because a static method given a target is refused.
  system.RegisterEvent(Create({}, "OnStatic"));

  Hit hit;
  system.DispatchEvent(hit, -1);  // the marked handler is limited to scene type 2
  EXPECT_EQ(hit.count, 100);
  // OnHit raises the count from 100 to 101 and adds 101 to hits, then OnStatic brings the count to
  // 201. The reverse order would leave 201 in hits.
  system.DispatchEvent(hit, 2);
  EXPECT_EQ(hit.count, 201);
  EXPECT_EQ(listener.hits, 101);
}

TEST(EventInfoMethodFactoryTest, FailedBindingsAreLoggedAndGiveNull) {
  Listener listener;
  event_test::Unrelated stranger;
  const std::string bind_failed =
      "[EventInfoFactory] 创建委托失败：FoundationTest.Events.Listener.";
  const std::string mismatch =
      "Cannot bind to the target method because its signature is not compatible with that of the "
      "delegate type.";
  // Each row breaks one rule: a by-ref-like record, a by-value parameter, a const reference, an
  // object of another class, a target for a static method, and no target for an instance method.
  struct Case {
    ObjectRef instance;
    std::string method;
    std::string line;
  } cases[] = {
      {ObjectRef::To(listener), "OnSpan",
       bind_failed + "OnSpan 参数类型=FoundationTest.Events.Span&, 错误= 不支持ref类型结构体"},
      {ObjectRef::To(listener), "ByValue",
       bind_failed + "ByValue 参数类型=FoundationTest.Events.Hit, 错误=" + mismatch},
      {ObjectRef::To(listener), "ByConstRef",
       bind_failed + "ByConstRef 参数类型=FoundationTest.Events.Hit, 错误=" + mismatch},
      {ObjectRef::To(stranger), "OnHit",
       bind_failed + "OnHit 参数类型=FoundationTest.Events.Hit, 错误=" + mismatch},
      {ObjectRef::To(listener), "OnStatic",
       bind_failed + "OnStatic 参数类型=FoundationTest.Events.Hit, 错误=" + mismatch},
      {{},
       "OnHit",
       bind_failed +
           "OnHit 参数类型=FoundationTest.Events.Hit, 错误=Non-static method requires a target."},
  };
  for (const Case& c : cases) {
    corvane::testing::LogCapture log;
    EXPECT_EQ(Create(c.instance, c.method), nullptr) << c.method;
    // ElementsAre with a single line also proves that a failure is logged once, not once per
    // check.
    EXPECT_THAT(log.Texts(host::log::Level::Error), ElementsAre(c.line));
  }
}

TEST(EventInfoMethodFactoryTest, AMethodWithoutARecordOrWithAReferenceTypeRaises) {
  Listener listener;
  corvane::testing::LogCapture log;
  EXPECT_THROW(Create(ObjectRef::To(listener), "NoRecord"), host::ArgumentException);
  EXPECT_THAT([&] { Create(ObjectRef::To(listener), "OnText"); },
              ::testing::ThrowsMessage<host::ArgumentException>(
                  HasSubstr("violates the constraint of type 'T'")));
  // Raising and logging exclude each other here: neither of the two calls may leave a line at any
  // level.
  EXPECT_THAT(log.Texts(), IsEmpty());
}

TEST(EventInfoMethodFactoryTest, TheMethodsOwnErrorIsLoggedAndAGoneOwnerSkipsIt) {
  auto listener = std::make_shared<Listener>();
  EventSystem system;
  // Fails goes first, so the hit counted by OnHit below proves that an error in one handler does
  // not stop the next.
  system.RegisterEvent(Create(ObjectRef::To(*listener), "Fails", listener));
  system.RegisterEvent(Create(ObjectRef::To(*listener), "OnHit", listener));
  Hit hit;
  corvane::testing::LogCapture log;
  system.DispatchEvent(hit, 2);
  ASSERT_EQ(log.Texts(host::log::Level::Error).size(), 1u);
  // The text starts with the listener's own exception because MethodEventInfo::Call unwraps the
  // reflection layer's error before HandleEvent logs it.
  EXPECT_THAT(log.Texts(host::log::Level::Error)[0],
              ::testing::StartsWith("InvalidOperationException: listener broke"));
  EXPECT_EQ(listener->hits, 1);

  // EventOwner keeps only a weak pointer, so this reset frees the listener although both handlers
  // name it as owner.
  listener.reset();  // both handlers are still registered, their object freed
  log.Clear();
  system.DispatchEvent(hit, 2);
  // Still 1 from the first dispatch: OnHit would have made it 2.
  EXPECT_EQ(hit.count, 1);
  EXPECT_THAT(log.Texts(), IsEmpty());
}

}  // namespace
}  // namespace corvane::foundation
