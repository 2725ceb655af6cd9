/*
 * Registers a small family of types with the reflection host and checks which of them
 * ReflectionUtil reports for each marked base. The classes are declared first, then described to
 * two assemblies at namespace scope, and the tests query the result by type or by generic
 * definition. ReflectionUtil's maps and its one-time flag are process-wide, so the fixture clears
 * them around each test, and a test has to scan before it can expect any answers. Expected names
 * follow registration order, because the scan keeps the order in which types are listed.
 */
#include "foundation/reflection_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/code/registration.h"

namespace corvane::foundation::scan_test {

class IService {
 public:
  virtual ~IService() = default;
};
class IChild : public IService {};  // unmarked: interfaces pass no mark on
class ServiceA : public IService {};
class ServiceOld : public IService {};
class ServiceAbstract : public IService {
 public:
  virtual void More() = 0;
};
// Registered with ServiceAbstract as its base and no interface of its own, so it counts as an
// IService only through that base.
class ServiceConcrete : public ServiceAbstract {
 public:
  void More() override {}
};
// Names only IChild, yet belongs in IService's list, because IsAssignableFrom follows inherited
// interfaces.
class ChildService : public IChild {};

class IRetired {
 public:
  virtual ~IRetired() = default;
};
// Concrete and not obsolete itself, so an empty answer for IRetired can only come from the
// interface being rejected as a base.
class RetiredImpl : public IRetired {};
class SealedBase {};  // registered abstract and sealed
// Would be a valid implementation if SealedBase were accepted, which makes the empty list for that
// base meaningful.
class SealedImpl : public SealedBase {};

class MarkedBase {
 public:
  virtual ~MarkedBase() = default;
  virtual void Run() = 0;
};
// Plays two parts: a base with its own list, since the attribute is looked up with inheritance,
// and an abstract type that must stay out of MarkedBase's list.
class AbstractChild : public MarkedBase {};  // marked through its base
class Leaf : public AbstractChild {
 public:
  void Run() override {}
};
class Plain : public MarkedBase {
 public:
  void Run() override {}
};

struct Item {};
// As an argument for IBox it fails the constructor constraint of Fresh, and Box is not closed with
// it in the registration below.
class NoDefault {
 public:
  explicit NoDefault(int) {}
};
template <class T>
class IBox {
 public:
  virtual ~IBox() = default;
};
template <class T>
class Box : public IBox<T> {};
// Registered closed with int as well, so its absence from the IBox<int> answer is due to the
// constraint check and not to a missing instantiation.
template <class T>
class Fresh : public IBox<T> {};  // its parameter needs a parameterless constructor
// Dropped when the list for the IBox definition is built, so closing IBox<int> does not meet it
// even though its int form is registered.
template <class T>
class ObsoleteBox : public IBox<T> {};
// Not generic, so it sits in the definition's list as it is and is kept for a closed base only if
// assignable to it: in for IBox<int>, out for IBox<Item>.
class IntBox : public IBox<int> {};
class ItemBox : public IBox<Item> {};

template <class T>
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void Handle() = 0;
};
// Found by walking BaseType and comparing generic definitions, the path taken when the marked
// generic is a class and not an interface.
class ItemHandler : public Handler<Item> {
 public:
  void Handle() override {}
};

class Unlisted {};  // never registered
class Orphan : public Unlisted {};
class ServiceB : public IService {};

// Left out of the static registrations; the last test registers it at run time to have code that
// appears after a scan.
class ILate {
 public:
  virtual ~ILate() = default;
};
class LateService : public ILate {};

}  // namespace corvane::foundation::scan_test

namespace {
using corvane::foundation::AutoReflectionAttribute;
using corvane::host::code::GenericParameterFlags;
using corvane::host::code::TypeFlags;
using namespace corvane::foundation::scan_test;
}  // namespace

// The order of entries matters: the tests compare with ElementsAre, so moving a type here changes
// the expected lists. Each Attribute, Interface, Base, Parameter or Close call applies to the type
// or generic named before it.
CORVANE_REGISTER_TYPES(assembly, "Corvane.FoundationTest.Scan") {
  assembly.Type<IService>("Scan.IService", TypeFlags::Interface)
      .Attribute(AutoReflectionAttribute{})
      .Type<IChild>("Scan.IChild", TypeFlags::Interface)
      .Interface<IService>()
      .Type<ServiceA>("Scan.ServiceA")
      .Interface<IService>()
      .Type<ServiceOld>("Scan.ServiceOld", TypeFlags::Obsolete)
      .Interface<IService>()
      .Type<ServiceAbstract>("Scan.ServiceAbstract")
      .Interface<IService>()
      .Type<ServiceConcrete>("Scan.ServiceConcrete")
      .Base<ServiceAbstract>()
      .Type<ChildService>("Scan.ChildService")
      .Interface<IChild>()
      .Type<IRetired>("Scan.IRetired", TypeFlags::Interface | TypeFlags::Obsolete)
      .Attribute(AutoReflectionAttribute{})
      .Type<RetiredImpl>("Scan.RetiredImpl")
      .Interface<IRetired>()
      .Type<SealedBase>("Scan.SealedBase", TypeFlags::Abstract | TypeFlags::Sealed)
      .Attribute(AutoReflectionAttribute{})
      .Type<SealedImpl>("Scan.SealedImpl")
      .Base<SealedBase>()
      .Type<MarkedBase>("Scan.MarkedBase")
      .Attribute(AutoReflectionAttribute{})
      .Type<AbstractChild>("Scan.AbstractChild")
      .Base<MarkedBase>()
      .Type<Leaf>("Scan.Leaf")
      .Base<AbstractChild>()
      .Type<Plain>("Scan.Plain")
      .Base<MarkedBase>()
      .Type<Item>("Scan.Item")
      .Type<NoDefault>("Scan.NoDefault")
      .Generic<IBox>("Scan.IBox`1", TypeFlags::Interface)
      .Attribute(AutoReflectionAttribute{})
      .Parameter("T")
      .Close<int>()
      .Close<Item>()
      .Close<NoDefault>()
      .Generic<Box>("Scan.Box`1")
      .Parameter("T")
      .Interface<IBox>()
      .Close<int>()
      .Close<Item>()
      .Generic<Fresh>("Scan.Fresh`1")
      .Parameter("T", GenericParameterFlags::DefaultConstructor)
      .Interface<IBox>()
      .Close<int>()
      .Close<Item>()
      .Generic<ObsoleteBox>("Scan.ObsoleteBox`1", TypeFlags::Obsolete)
      .Parameter("T")
      .Interface<IBox>()
      .Close<int>()
      .Type<IntBox>("Scan.IntBox")
      .Interface<IBox<int>>()
      .Type<ItemBox>("Scan.ItemBox")
      .Interface<IBox<Item>>()
      .Generic<Handler>("Scan.Handler`1", TypeFlags::Abstract)
      .Attribute(AutoReflectionAttribute{})
      .Parameter("T")
      .Close<Item>()
      .Type<ItemHandler>("Scan.ItemHandler")
      .Base<Handler<Item>>();
}

// An assembly that lists only some of its types.
CORVANE_REGISTER_TYPES(assembly, "Corvane.FoundationTest.ScanPartial") {
  // Orphan's base is not registered, which makes the assembly's type list incomplete; ServiceB
  // comes after it to show that the types that did load are still collected.
  assembly.Type<Orphan>("ScanPartial.Orphan")
      .Base<Unlisted>()
      .Type<ServiceB>("ScanPartial.ServiceB")
      .Interface<IService>();
}

namespace corvane::foundation {
namespace {

using host::code::GenericOf;
using host::code::TypeOf;
using scan_test::IBox;
using scan_test::Item;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Needs no null check: GetImplementations returns a shared empty list when it has no answer.
std::vector<std::string> Names(const ReflectionUtil::TypeList& types) {
  std::vector<std::string> names;
  for (const host::code::Type* type : *types) names.push_back(type->FullName());
  return names;
}

class ReflectionUtilTest : public ::testing::Test {
 protected:
  // Cleared before the test so lists or a set flag left by other code in the process cannot leak
  // in, and again afterwards so nothing leaks out.
  void SetUp() override { ReflectionUtil::ClearCache(); }
  void TearDown() override { ReflectionUtil::ClearCache(); }
};

TEST_F(ReflectionUtilTest, MarkedBasesListTheirConcreteCurrentImplementations) {
  // Asking does not start a scan, and the empty answer is not stored, so the same question
  // succeeds after Initialize.
  EXPECT_THAT(*ReflectionUtil::GetImplementations<scan_test::IService>(), IsEmpty());
  ReflectionUtil::Initialize();

  // Obsolete and abstract implementations are left out; an assembly that lists only some of
  // its types still gives those.
  EXPECT_THAT(Names(ReflectionUtil::GetImplementations<scan_test::IService>()),
              ElementsAre("Scan.ServiceA", "Scan.ServiceConcrete", "Scan.ChildService",
                          "ScanPartial.ServiceB"));
  EXPECT_THAT(Names(ReflectionUtil::GetImplementations<scan_test::MarkedBase>()),
              ElementsAre("Scan.Leaf", "Scan.Plain"));
  // The mark passes down the class chain, not from interfaces.
  EXPECT_THAT(Names(ReflectionUtil::GetImplementations<scan_test::AbstractChild>()),
              ElementsAre("Scan.Leaf"));
  EXPECT_THAT(*ReflectionUtil::GetImplementations<scan_test::IChild>(), IsEmpty());
  // A marked interface that is obsolete, or a sealed abstract class, is no base type.
  EXPECT_THAT(*ReflectionUtil::GetImplementations<scan_test::IRetired>(), IsEmpty());
  EXPECT_THAT(*ReflectionUtil::GetImplementations<scan_test::SealedBase>(), IsEmpty());

  // The generic definition lists its generic and closed implementations.
  EXPECT_THAT(Names(ReflectionUtil::GetImplementations(GenericOf<IBox>())),
              ElementsAre("Scan.Box`1", "Scan.Fresh`1", "Scan.IntBox", "Scan.ItemBox"));
}

TEST_F(ReflectionUtilTest, ClosedGenericBasesCloseTheirImplementationsOnDemand) {
  ReflectionUtil::Initialize();
  // The definition's list is Box`1, Fresh`1, IntBox, ItemBox. Box`1 closes with int, Fresh`1 is
  // refused, IntBox is assignable and ItemBox is not, which leaves two.
  const auto ints = ReflectionUtil::GetImplementations<IBox<int>>();
  // Fresh`1 wants a parameterless constructor, which a value type does not have.
  EXPECT_THAT(Names(ints), ElementsAre("Scan.Box`1[int]", "Scan.IntBox"));
  // Types are compared by address, so closing the generic has to yield the same record that TypeOf
  // gives.
  EXPECT_EQ(ints->front(), &TypeOf<scan_test::Box<int>>());
  // Equality of shared_ptr compares addresses; a list rebuilt with the same entries would fail
  // here.
  EXPECT_EQ(ReflectionUtil::GetImplementations<IBox<int>>(), ints);  // cached

  EXPECT_THAT(Names(ReflectionUtil::GetImplementations<IBox<Item>>()),
              ElementsAre("Scan.Box`1[Scan.Item]", "Scan.Fresh`1[Scan.Item]", "Scan.ItemBox"));
  // No constructor for Fresh`1, no instantiation of Box`1: both skipped.
  EXPECT_THAT(*ReflectionUtil::GetImplementations<IBox<scan_test::NoDefault>>(), IsEmpty());
  // A generic class base, through the base classes of its implementations.
  EXPECT_THAT(Names(ReflectionUtil::GetImplementations<scan_test::Handler<Item>>()),
              ElementsAre("Scan.ItemHandler"));
}

TEST_F(ReflectionUtilTest, OneScanUntilTheCacheIsCleared) {
  // Called directly, the scan adds lists; the one-time scan then keeps them.
  const host::code::Assembly* scan = TypeOf<scan_test::IService>().GetAssembly();
  // Scans a single assembly and leaves the one-time flag unset, so the Initialize calls below
  // still run a full scan.
  ReflectionUtil::ScanAssembly(std::span(&scan, 1));
  const std::vector<std::string> own = {"Scan.ServiceA", "Scan.ServiceConcrete",
                                        "Scan.ChildService"};
  EXPECT_EQ(Names(ReflectionUtil::GetImplementations<scan_test::IService>()), own);

  // Many threads at once: one scan.
  std::vector<ReflectionUtil::TypeList> seen(8);
  {
    // The threads join when this block ends, so every slot is written before it is read. Each
    // thread writes only its own slot and needs no lock.
    std::vector<std::jthread> threads;
    for (auto& slot : seen) {
      threads.emplace_back([&slot] {
        ReflectionUtil::Initialize();
        slot = ReflectionUtil::GetImplementations<scan_test::MarkedBase>();
      });
    }
  }
  // Compares list addresses. The direct scan already stored a list for MarkedBase and TryAdd keeps
  // the first one, so all eight threads receive that one.
  for (const auto& list : seen) EXPECT_EQ(list, seen.front());
  // The full scan also saw ServiceB, but IService already had a list, so it stays at three names.
  EXPECT_EQ(Names(ReflectionUtil::GetImplementations<scan_test::IService>()), own);

  // Code registered after the scan is found only by a scan after ClearCache.
  const bool late_known = TypeOf<scan_test::ILate>().IsRegistered();  // on a repeated run
  // A static initializer runs once per process, so repeating the test does not register the same
  // types twice.
  static const bool registered = [] {
    host::code::RegisterTypes("Corvane.FoundationTest.ScanLate",
                              [](host::code::AssemblyBuilder& a) {
                                a.Type<scan_test::ILate>("ScanLate.ILate", TypeFlags::Interface)
                                    .Attribute(AutoReflectionAttribute{})
                                    .Type<scan_test::LateService>("ScanLate.LateService")
                                    .Interface<scan_test::ILate>();
                              });
    return true;
  }();
  ASSERT_TRUE(registered);
  // Returns at once because the flag is already set, so the newly registered assembly is not
  // looked at.
  ReflectionUtil::Initialize();
  // On a repeated run ILate was registered before this test's first Initialize, which then finds
  // it, so the empty answer holds only the first time.
  if (!late_known) {
    EXPECT_THAT(*ReflectionUtil::GetImplementations<scan_test::ILate>(), IsEmpty());
  }
  ReflectionUtil::ClearCache();
  // Shows that the lists themselves are gone, not just the flag.
  EXPECT_THAT(*ReflectionUtil::GetImplementations<scan_test::MarkedBase>(), IsEmpty());
  ReflectionUtil::Initialize();
  EXPECT_THAT(Names(ReflectionUtil::GetImplementations<scan_test::ILate>()),
              ElementsAre("ScanLate.LateService"));
  // Three from the first assembly plus ServiceB: with the partial list forgotten, the new scan
  // builds IService's list from all assemblies.
  EXPECT_EQ(ReflectionUtil::GetImplementations<scan_test::IService>()->size(), 4u);
}

}  // namespace
}  // namespace corvane::foundation
