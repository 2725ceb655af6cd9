/*
 * Registers small fixture types into named assemblies when the program loads, then checks what
 * reflection reports about them and does with them: listing, casts, attributes, factories,
 * invocation, binding and closed generics. The registry is shared by the whole process, so the
 * tests read the same records, and expected lists repeat the order of the registration blocks. A
 * test that changes the registry undoes it, as the unlisting one does, or registers types of its
 * own under a separate assembly name. Failed registrations under "Corvane.CodeTest.Misuse" must
 * leave no trace, because a later one under that name has to succeed and list exactly its own two
 * types.
 */
#include "host/code/reflection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/code/registration.h"

namespace corvane::host::code {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// ---- Fixture types ----

class IShape {
 public:
  virtual ~IShape() = default;
  // Pure virtual, so `KnownFlags` finds the class abstract; a concrete class that leaves it
  // unimplemented is abstract too.
  virtual double Area() const = 0;
};
class IPolygon : public IShape {
 public:
  virtual int Corners() const = 0;
};
class INamed {
 public:
  virtual ~INamed() = default;
  virtual std::string Label() const = 0;
};

// Declares neither `AllowMultiple` nor `Inherited`, so it shows the defaults: one use per type,
// and visible on derived classes.
struct MarkerAttribute {
  int Order = 0;
};
// Repeatable, so a derived type's own tag and the one of its base are both returned instead of the
// nearest hiding the other.
struct TagAttribute {
  static constexpr bool AllowMultiple = true;
  std::string Text;
};
// Opts out of inheritance: `Polygon` carries it, `Square` must not show it.
struct LocalAttribute {
  static constexpr bool Inherited = false;
};
// Applied to methods, not types. The registered values 2 and 3 differ from the default -1, so a
// default-built copy could not pass for the registered one.
struct TriggerAttribute {
  int SceneType = -1;
};

// Leaves `Area` unimplemented, so C++ itself makes it abstract. Its registration passes no flag,
// yet the tests expect `Abstract` and a refused `CreateInstance`.
class Polygon : public IPolygon {
 public:
  int Corners() const override { return 4; }
};

// `final` is what yields the `Sealed` flag. `INamed` is a second polymorphic base with a subobject
// of its own, so a cast to it has to convert the pointer; reusing the object's address as it
// stands would not do.
class Square final : public Polygon, public INamed {
 public:
  double Area() const override { return side_ * side_; }
  std::string Label() const override { return "square"; }
  // Changes the object and returns the new side, so a test can tell that the call reached its
  // target: 2 scaled by 3 returns 6, and the area becomes 36.
  int Scale(int by) { return side_ *= by; }
  static int Twice(int value) { return value * 2; }
  // Takes a non-const reference, so a call must write to the caller's variable and a const
  // argument has to be refused.
  static void Grow(int& value) { value += 1; }
  static std::string Describe(const std::string& name, int count) {
    return name + ":" + std::to_string(count);
  }
  static double Measure(const IShape& shape) { return shape.Area(); }
  static void Fail() { throw InvalidDataException("square failed"); }
  // An ordinary function in C++; the `Generic` flag given at registration is what makes `Invoke`
  // refuse it.
  static void Open() {}

 private:
  // A fresh object therefore has area 4.0, the number that the cast and argument tests expect.
  int side_ = 2;
};

// Its constructor is private, so reflection may create it only when the caller asks for non-public
// constructors.
class Hidden {
 public:
  int value = 7;

 private:
  // Grants access to the private constructor below; without this friendship, code outside the
  // class could not build an object.
  friend class corvane::host::code::Access;
  Hidden() = default;
};
// Declaring a constructor with a parameter suppresses the implicit default one, so there is
// nothing to build a factory from.
class NoDefault {
 public:
  explicit NoDefault(int) {}
};
class Throwing {
 public:
  Throwing() { throw InvalidOperationException("constructor failed"); }
};
struct Point {
  int x = 0;
};
// C++ has no trait that tells a stack-only type, so this property has to come from the
// registrant's flags.
struct StackOnly {};
class Old {};

struct Event {
  int hits = 0;
};
// `OnEvent` and `ByValue` both take an `Event`, one by reference and one by value. That difference
// alone must be enough for `Bind` to tell their signatures apart.
class Listener {
 public:
  void OnEvent(Event& event) { event.hits += step; }
  void ByValue(Event event) { step = event.hits; }
  int step = 1;
};

// The middle type implements an interface that nobody registered.
class IUnregistered {
 public:
  virtual ~IUnregistered() = default;
};
class FirstGood {};
// Registered between two sound types, so the test can see that listing goes on past a type that
// fails to load.
class Orphan : public IUnregistered {};
class LastGood {};

// Builder calls that follow a `Type` apply to that type until the next `Type`. The order here is
// checked twice: it is the listing order of the types, and the order of `Square`'s methods decides
// their metadata tokens.
CORVANE_REGISTER_TYPES(assembly, "Corvane.CodeTest.Shapes") {
  assembly.Type<IShape>("CodeTest.Shapes.IShape", TypeFlags::Interface)
      .Type<IPolygon>("CodeTest.Shapes.IPolygon", TypeFlags::Interface)
      .Interface<IShape>()
      .Type<INamed>("CodeTest.Shapes.INamed", TypeFlags::Interface)
      .Type<Polygon>("CodeTest.Shapes.Polygon")
      .Interface<IPolygon>()
      .Attribute(MarkerAttribute{1})
      .Attribute(TagAttribute{"base"})
      .Attribute(LocalAttribute{})
      .Type<Square>("CodeTest.Shapes.Square")
      .Base<Polygon>()
      .Interface<INamed>()
      .Attribute(TagAttribute{"own"})
      .Method<&Square::Twice>("Twice")
      .Method<&Square::Grow>("Grow")
      .Method<&Square::Describe>("Describe")
      .Method<&Square::Measure>("Measure")
      .Method<&Square::Fail>("Fail")
      .Method<&Square::Open>("Open", MethodFlags::Generic)
      .Method<&Square::Scale>("Scale", TriggerAttribute{2});
  // Registers the private constructor as non-public: `GetConstructor()` returns null,
  // `GetConstructor(true)` finds it.
  assembly.Type<Hidden>("CodeTest.Shapes.Hidden").NonPublicFactory();
  assembly.Type<NoDefault>("CodeTest.Shapes.NoDefault");
  assembly.Type<Throwing>("CodeTest.Shapes.Throwing");
  // `Point` can be default-constructed in C++, but as a value type it gets no listed constructor.
  // The flag also brings `Sealed` with it.
  assembly.Type<Point>("CodeTest.Shapes.Point", TypeFlags::ValueType);
  assembly.Type<StackOnly>("CodeTest.Shapes.StackOnly",
                           TypeFlags::ValueType | TypeFlags::ByRefLike);
  assembly.Type<Old>("CodeTest.Shapes.Old", TypeFlags::Obsolete);
}

// Stands between the two other blocks on purpose of order: the listing test expects Shapes,
// Events, Partial.
CORVANE_REGISTER_TYPES(assembly, "Corvane.CodeTest.Events") {
  assembly.Type<Event>("CodeTest.Events.Event", TypeFlags::ValueType)
      .Type<Listener>("CodeTest.Events.Listener")
      .Method<&Listener::OnEvent>("OnEvent", TriggerAttribute{3})
      .Method<&Listener::ByValue>("ByValue");
}

// Naming an unregistered interface does not fail here, at registration; the error appears when the
// assembly's types are listed.
CORVANE_REGISTER_TYPES(assembly, "Corvane.CodeTest.Partial") {
  assembly.Type<FirstGood>("CodeTest.Partial.FirstGood")
      .Type<Orphan>("CodeTest.Partial.Orphan")
      .Interface<IUnregistered>()
      .Type<LastGood>("CodeTest.Partial.LastGood");
}

// Searches the current listing, so an unlisted assembly is not found. The returned reference stays
// valid after the call because assembly records live as long as the process.
const Assembly& Find(std::string_view name) {
  for (const Assembly* assembly : GetAssemblies()) {
    if (assembly->Name() == name) return *assembly;
  }
  throw InvalidOperationException("no assembly " + std::string(name));
}

std::vector<std::string> Names(const std::vector<const Type*>& types) {
  std::vector<std::string> names;
  for (const Type* type : types) names.push_back(type->FullName());
  return names;
}

// ---- Listing ----

TEST(ReflectionTest, AssembliesListInLoadOrderWithTypesInDefinitionOrder) {
  std::vector<std::string> order;
  for (const Assembly* assembly : GetAssemblies()) order.push_back(assembly->Name());
  // Index of a name in the listing; a name that is not listed yields `order.size()`.
  const auto at = [&order](std::string_view name) {
    return std::find(order.begin(), order.end(), name) - order.begin();
  };
  // Compares relative positions only, so other assemblies in the process may stand before, between
  // or after these.
  EXPECT_LT(at("Corvane.CodeTest.Shapes"), at("Corvane.CodeTest.Events"));
  EXPECT_LT(at("Corvane.CodeTest.Events"), at("Corvane.CodeTest.Partial"));

  const Assembly& shapes = Find("Corvane.CodeTest.Shapes");
  EXPECT_FALSE(shapes.IsFromCodeImage());
  // `ElementsAre` fixes both the order and the full set, so a type added to the Shapes block must
  // be added here at the same place.
  EXPECT_THAT(
      Names(shapes.GetTypes()),
      ElementsAre("CodeTest.Shapes.IShape", "CodeTest.Shapes.IPolygon", "CodeTest.Shapes.INamed",
                  "CodeTest.Shapes.Polygon", "CodeTest.Shapes.Square", "CodeTest.Shapes.Hidden",
                  "CodeTest.Shapes.NoDefault", "CodeTest.Shapes.Throwing", "CodeTest.Shapes.Point",
                  "CodeTest.Shapes.StackOnly", "CodeTest.Shapes.Old"));
  const Type& square = TypeOf<Square>();
  EXPECT_EQ(square.Name(), "Square");
  EXPECT_EQ(square.GetAssembly(), &shapes);
  EXPECT_EQ(shapes.GetType("CodeTest.Shapes.Square"), &square);
  EXPECT_EQ(shapes.GetType("CodeTest.Shapes.Circle"), nullptr);
}

TEST(ReflectionTest, AnUnlistedAssemblyLeavesTheListUntilListedAgainInItsPlace) {
  const auto names = [] {
    std::vector<std::string> order;
    for (const Assembly* assembly : GetAssemblies()) order.push_back(assembly->Name());
    return order;
  };
  const std::vector<std::string> before = names();
  // Taken before unlisting, since `Find` looks through the very list that the assembly is about to
  // leave.
  const Assembly& events = Find("Corvane.CodeTest.Events");
  SetAssemblyListedForTest("Corvane.CodeTest.Events", false);
  SetAssemblyListedForTest("Corvane.CodeTest.Events", false);  // twice: one listing undoes it
  // The expected list is derived from the snapshot, so the check holds whatever else the process
  // has registered.
  std::vector<std::string> without = before;
  std::erase(without, "Corvane.CodeTest.Events");
  EXPECT_EQ(names(), without);
  // Still registered: its types and their assembly stay reachable.
  EXPECT_EQ(TypeOf<Listener>().GetAssembly(), &events);
  EXPECT_EQ(events.GetType("CodeTest.Events.Listener"), &TypeOf<Listener>());
  // Also restores state shared with other tests: the load order test would fail if it ran while
  // this assembly was unlisted.
  SetAssemblyListedForTest("Corvane.CodeTest.Events", true);
  // Equality with the first snapshot shows that the assembly returns to its old position and is
  // not appended at the end.
  EXPECT_EQ(names(), before);
  SetAssemblyListedForTest("Corvane.CodeTest.NeverRegistered", true);  // nothing to list
  EXPECT_EQ(names(), before);
}

TEST(ReflectionTest, ListingKeepsTheTypesThatLoadAndTheErrors) {
  const Assembly& partial = Find("Corvane.CodeTest.Partial");
  try {
    // The result is dropped because the call is expected to raise; the types that did load travel
    // inside the exception.
    partial.GetTypes();
    FAIL() << "listing should fail part-way";
  } catch (const ReflectionTypeLoadException& error) {
    // `Orphan` is left out and the order of the others is kept, so the failure did not end the
    // listing early.
    EXPECT_THAT(Names(error.Types()),
                ElementsAre("CodeTest.Partial.FirstGood", "CodeTest.Partial.LastGood"));
    ASSERT_EQ(error.LoaderExceptions().size(), 1u);
    const std::string text = ErrorText(error.LoaderExceptions()[0]);
    EXPECT_THAT(text,
                HasSubstr("TypeLoadException: Could not load type 'CodeTest.Partial.Orphan'"));
    // The error has to name the interface at fault as well, by its C++ name, as it has no
    // registered one.
    EXPECT_THAT(text, HasSubstr(TypeName<IUnregistered>()));
    EXPECT_THAT(error.Message(), HasSubstr("Could not load type 'CodeTest.Partial.Orphan'"));
  }
  // Lookup by name treats a type that cannot load as absent and returns null, where listing
  // raises.
  EXPECT_EQ(partial.GetType("CodeTest.Partial.Orphan"), nullptr);
  EXPECT_EQ(partial.GetType("CodeTest.Partial.LastGood"), &TypeOf<LastGood>());
}

// ---- Types ----

TEST(ReflectionTest, BaseChainInterfacesAndAssignability) {
  const Type& square = TypeOf<Square>();
  EXPECT_EQ(square.BaseType(), &TypeOf<Polygon>());
  // In C++ `Polygon` derives from `IPolygon`, but it was registered with `Interface`, not `Base`,
  // and interfaces are not part of the base chain.
  EXPECT_EQ(TypeOf<Polygon>().BaseType(), nullptr);
  EXPECT_THAT(square.DeclaredInterfaces(), ElementsAre(&TypeOf<INamed>()));
  // One is its own, `IPolygon` comes from the base class and `IShape` from that interface. The
  // matcher ignores order, so none is promised here.
  EXPECT_THAT(square.GetInterfaces(),
              UnorderedElementsAre(&TypeOf<INamed>(), &TypeOf<IPolygon>(), &TypeOf<IShape>()));

  // The members are references, which is sound because type records are never destroyed or moved.
  struct Case {
    const Type& target;
    const Type& from;
    bool assignable;
  } cases[] = {
      {TypeOf<IShape>(), square, true},
      {TypeOf<IPolygon>(), square, true},
      {TypeOf<Polygon>(), square, true},
      {square, square, true},
      {square, TypeOf<Polygon>(), false},
      {TypeOf<INamed>(), TypeOf<Polygon>(), false},
      {TypeOf<IShape>(), TypeOf<IPolygon>(), true},
      {TypeOf<IPolygon>(), TypeOf<IShape>(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.target.IsAssignableFrom(c.from), c.assignable)
        << c.target.FullName() << " from " << c.from.FullName();
  }
  EXPECT_TRUE(square.IsSubclassOf(TypeOf<Polygon>()));
  // A type is assignable from itself but is no subclass of itself: the base chain starts one step
  // up.
  EXPECT_FALSE(square.IsSubclassOf(square));
  EXPECT_FALSE(square.IsSubclassOf(TypeOf<INamed>()));
}

TEST(ReflectionTest, FlagsComeFromCppAndFromTheRegistrant) {
  // Flags are compared for equality, so an extra flag fails as much as a lost one. `IShape` shows
  // `Interface` implying `Abstract`, and `Point` shows `ValueType` implying `Sealed`; `int` gets
  // both of its flags from `KnownFlags` without a registration.
  struct Case {
    const Type& type;
    TypeFlags flags;
  } cases[] = {
      {TypeOf<IShape>(), TypeFlags::Interface | TypeFlags::Abstract},
      {TypeOf<Polygon>(), TypeFlags::Abstract},
      {TypeOf<Square>(), TypeFlags::Sealed},
      {TypeOf<Point>(), TypeFlags::ValueType | TypeFlags::Sealed},
      {TypeOf<StackOnly>(), TypeFlags::ValueType | TypeFlags::Sealed | TypeFlags::ByRefLike},
      {TypeOf<Old>(), TypeFlags::Obsolete},
      {TypeOf<int>(), TypeFlags::ValueType | TypeFlags::Sealed},
  };
  for (const Case& c : cases) EXPECT_EQ(c.type.Flags(), c.flags) << c.type.FullName();
  EXPECT_TRUE(TypeOf<Old>().IsObsolete());
  EXPECT_FALSE(TypeOf<Square>().IsGenericType());
}

TEST(ReflectionTest, UnregisteredTypesCarryTheirCppName) {
  struct Unregistered {};
  const Type& type = TypeOf<Unregistered>();
  EXPECT_FALSE(type.IsRegistered());
  EXPECT_EQ(type.FullName(), TypeName<Unregistered>());
  EXPECT_EQ(type.Name(), "Unregistered");
  EXPECT_EQ(type.GetAssembly(), nullptr);
  // `TypeOf` strips const before it looks up the record, so both spellings share one address.
  // Comparing types by pointer depends on this.
  EXPECT_EQ(&TypeOf<const Unregistered>(), &type);
  EXPECT_EQ(TypeOf<int>().FullName(), "int");
}

TEST(ReflectionTest, AttributesCarryValuesAndInheritAlongTheClassChainAsDeclared) {
  const Type& square = TypeOf<Square>();
  ASSERT_NE(square.GetAttribute<MarkerAttribute>(), nullptr);
  // The value 1 was set on `Polygon`, so it reached `Square` through the base chain. With
  // `inherit` false, the next line finds nothing.
  EXPECT_EQ(square.GetAttribute<MarkerAttribute>()->Order, 1);
  EXPECT_EQ(square.GetAttribute<MarkerAttribute>(false), nullptr);
  EXPECT_FALSE(square.IsDefined<LocalAttribute>());
  EXPECT_TRUE(TypeOf<Polygon>().IsDefined<LocalAttribute>());

  std::vector<std::string> tags;
  for (const TagAttribute* tag : square.GetAttributes<TagAttribute>()) tags.push_back(tag->Text);
  // Nearest first: the type's own attributes come before those of its base.
  EXPECT_THAT(tags, ElementsAre("own", "base"));
  EXPECT_EQ(square.GetAttributes<TagAttribute>(false).size(), 1u);
  // Interfaces pass nothing on.
  EXPECT_FALSE(TypeOf<IShape>().IsDefined<MarkerAttribute>());

  const Method* scale = square.GetMethod("Scale");
  ASSERT_NE(scale, nullptr);
  ASSERT_TRUE(scale->IsDefined<TriggerAttribute>());
  EXPECT_EQ(scale->GetAttribute<TriggerAttribute>()->SceneType, 2);
}

// ---- Factories and casts ----

TEST(ReflectionTest, FactoriesCreateInstancesThatCastToWhatTheTypeReaches) {
  const Instance square = TypeOf<Square>().CreateInstance();
  ASSERT_TRUE(square);
  EXPECT_EQ(square.GetType(), &TypeOf<Square>());
  // IShape comes through the base's interface's interface.
  ASSERT_NE(square.As<IShape>(), nullptr);
  EXPECT_EQ(square.As<IShape>()->Area(), 4.0);
  EXPECT_EQ(square.As<IPolygon>()->Corners(), 4);
  EXPECT_EQ(square.As<INamed>()->Label(), "square");
  // A type that `Square` does not reach yields null, not an error.
  EXPECT_EQ(square.As<Listener>(), nullptr);

  // The pointer returned by `As` dies at the end of this statement. The object survives because
  // `As` shares ownership with `square`, so the weak pointer watches the same count; dropping a
  // copy of the instance must not end it either.
  std::weak_ptr<INamed> named = square.As<INamed>();
  { const Instance copy = square; }
  EXPECT_FALSE(named.expired());

  EXPECT_EQ(TypeOf<Hidden>().GetConstructor(), nullptr);
  ASSERT_NE(TypeOf<Hidden>().GetConstructor(true), nullptr);
  EXPECT_FALSE(TypeOf<Hidden>().GetConstructor(true)->IsPublic());
  // The `Instance` is a temporary, but it and the pointer from `As` live until the full expression
  // ends, so reading `value` is valid.
  EXPECT_EQ(TypeOf<Hidden>().CreateInstance(true).As<Hidden>()->value, 7);
}

TEST(ReflectionTest, MissingOrFailingFactoriesRaise) {
  EXPECT_THROW(TypeOf<Hidden>().CreateInstance(), MissingMethodException);
  // Even with `non_public` set nothing is found: the constructor does not exist, whereas for
  // `Hidden` it was merely not public.
  EXPECT_THROW(TypeOf<NoDefault>().CreateInstance(true), MissingMethodException);
  EXPECT_THROW(TypeOf<Polygon>().CreateInstance(), MissingMethodException);
  EXPECT_THROW(TypeOf<IShape>().CreateInstance(), MissingMethodException);
  EXPECT_EQ(TypeOf<Point>().GetConstructor(true), nullptr);
  try {
    TypeOf<NoDefault>().CreateInstance();
    FAIL();
  } catch (const MissingMethodException& error) {
    EXPECT_EQ(error.Message(),
              "No parameterless constructor defined for type 'CodeTest.Shapes.NoDefault'.");
  }
  // An error thrown inside a constructor arrives wrapped, so callers can tell it from the case
  // above, where there was no constructor to run.
  try {
    TypeOf<Throwing>().CreateInstance();
    FAIL();
  } catch (const TargetInvocationException& error) {
    EXPECT_EQ(ErrorText(error.InnerException()), "InvalidOperationException: constructor failed");
  }
}

// ---- Methods ----

TEST(ReflectionTest, StaticMethodsDescribeThemselvesAndInvokeByNameAndToken) {
  const Type& square = TypeOf<Square>();
  const Method* describe = square.GetMethod("Describe");
  ASSERT_NE(describe, nullptr);
  EXPECT_EQ(&describe->DeclaringType(), &square);
  EXPECT_TRUE(describe->IsStatic());
  EXPECT_FALSE(describe->IsGeneric());
  EXPECT_FALSE(describe->IsConstructor());
  ASSERT_EQ(describe->Parameters().size(), 2u);
  // A `const std::string&` parameter is recorded as plain `std::string`; the reference goes into
  // `is_by_ref` and is no part of the type.
  EXPECT_EQ(describe->Parameters()[0].type, &TypeOf<std::string>());
  EXPECT_TRUE(describe->Parameters()[0].is_by_ref);
  EXPECT_EQ(describe->Parameters()[1].type, &TypeOf<int>());
  EXPECT_FALSE(describe->Parameters()[1].is_by_ref);
  EXPECT_EQ(&describe->ReturnType(), &TypeOf<std::string>());
  // `Arg` stores a pointer to the temporary string, which lives until the end of the full
  // expression and so through the call. Storing the `Argument` for later use would leave that
  // pointer dangling.
  EXPECT_EQ(std::any_cast<std::string>(describe->Invoke({}, {Arg(std::string("n")), Arg(3)})),
            "n:3");

  const Assembly& shapes = *square.GetAssembly();
  const Method* twice = square.GetMethod("Twice");
  // The top byte is the table: 0x06000001 shifted right by 24 gives 6. The low three bytes hold
  // the method's number, starting from 1.
  EXPECT_EQ((twice->MetadataToken() >> 24), 0x06);
  EXPECT_EQ(&shapes.ResolveMethod(twice->MetadataToken()), twice);
  EXPECT_EQ(std::any_cast<int>(shapes.ResolveMethod(twice->MetadataToken()).Invoke({}, {Arg(21)})),
            42);
  // Tokens count constructors too, in registration order.
  const Method* constructor = square.GetConstructor();
  ASSERT_NE(constructor, nullptr);
  EXPECT_TRUE(shapes.ResolveMethod(constructor->MetadataToken()).IsConstructor());
  // The constructor takes its number when the type is registered, directly before the first
  // method, hence the difference of one.
  EXPECT_EQ(constructor->MetadataToken() + 1, twice->MetadataToken());

  int value = 1;
  // `Arg` of a named variable points at the variable itself, so `Grow` changes `value` from 1 to
  // 2.
  square.GetMethod("Grow")->Invoke({}, {Arg(value)});
  EXPECT_EQ(value, 2);
  // Runs `Grow` a second time; a void method yields an empty `std::any`.
  EXPECT_FALSE(square.GetMethod("Grow")->Invoke({}, {Arg(value)}).has_value());

  // Tokens that match no method: zero, the method table with number 0 although numbering starts at
  // 1, a number far beyond the last method, and another table byte.
  for (std::int32_t token : {0, 0x06000000, 0x06FFFFFF, 0x02000001}) {
    try {
      shapes.ResolveMethod(token);
      FAIL() << token;
    } catch (const ArgumentOutOfRangeException& error) {
      EXPECT_EQ(error.ParamName(), "metadataToken");
    }
  }
  EXPECT_EQ(square.GetMethod("Missing"), nullptr);
}

TEST(ReflectionTest, InstanceMethodsRunOnTheirTarget) {
  const Instance square = TypeOf<Square>().CreateInstance();
  const Method* scale = TypeOf<Square>().GetMethod("Scale");
  EXPECT_FALSE(scale->IsStatic());
  // `Scale` returns the new side, 2 * 3 = 6; the area of 36 below shows that the instance itself
  // was changed and not a copy.
  EXPECT_EQ(std::any_cast<int>(scale->Invoke(square, {Arg(3)})), 6);
  EXPECT_EQ(square.As<IShape>()->Area(), 36.0);

  Listener listener;
  listener.step = 5;
  Event event;
  // `ObjectRef::To` borrows an object that reflection did not create. The listener's step of 5 is
  // added to `event` through the reference parameter, so 0 hits become 5.
  TypeOf<Listener>().GetMethod("OnEvent")->Invoke(ObjectRef::To(listener), {Arg(event)});
  EXPECT_EQ(event.hits, 5);
}

TEST(ReflectionTest, InvocationWrapsTheMethodsOwnErrorAndRejectsMisuse) {
  const Type& square = TypeOf<Square>();
  try {
    // Static and without parameters, so the default empty target and argument list are valid and
    // the error comes from the method's own body.
    square.GetMethod("Fail")->Invoke();
    FAIL();
  } catch (const TargetInvocationException& error) {
    EXPECT_EQ(ErrorText(error.InnerException()), "InvalidDataException: square failed");
  }

  const Method* twice = square.GetMethod("Twice");
  const Method* grow = square.GetMethod("Grow");
  const Method* scale = square.GetMethod("Scale");
  // Being const, it makes `Arg` set `is_const`, which a non-const reference parameter must refuse;
  // otherwise `Grow` would write to a constant.
  const int fixed = 1;
  Listener other;
  EXPECT_THROW(twice->Invoke(), ArgumentException);                             // count
  EXPECT_THROW(twice->Invoke({}, {Arg(std::string("x"))}), ArgumentException);  // type
  EXPECT_THROW(grow->Invoke({}, {Arg(fixed)}), ArgumentException);              // const into ref
  EXPECT_THROW(scale->Invoke({}, {Arg(2)}), ArgumentException);                 // no target
  // A target of an unrelated type has to be refused before the call, as the method would treat the
  // listener's memory as a `Square`.
  EXPECT_THROW(scale->Invoke(ObjectRef::To(other), {Arg(2)}), ArgumentException);
  EXPECT_THROW(square.GetMethod("Open")->Invoke(), InvalidOperationException);
  EXPECT_TRUE(square.GetMethod("Open")->IsGeneric());
  // An argument of a derived type reaches a parameter of its interface.
  Square shape;
  // The parameter is `const IShape&` and the argument a `Square`, so the pointer has to be
  // converted to the interface before the call. Side 2 gives 4.0.
  EXPECT_EQ(std::any_cast<double>(square.GetMethod("Measure")->Invoke({}, {Arg(shape)})), 4.0);
}

TEST(ReflectionTest, BindGivesATypedCallOfTheMethodsOwnSignatureOnly) {
  Listener listener;
  listener.step = 2;
  const Type& type = TypeOf<Listener>();
  // The callable keeps a plain pointer to `listener`, so the listener has to outlive it.
  auto on_event = type.GetMethod("OnEvent")->Bind<void(Event&)>(ObjectRef::To(listener));
  Event event;
  on_event(event);
  on_event(event);
  // Two calls, each adding the step of 2.
  EXPECT_EQ(event.hits, 4);

  // `ByValue` has the signature `void(Event)`. A match on the parameter's type alone would let
  // this through and call the function through a wrong pointer type.
  EXPECT_THROW(type.GetMethod("ByValue")->Bind<void(Event&)>(ObjectRef::To(listener)),
               ArgumentException);
  // The signature fits, but an instance method cannot be bound without a target.
  EXPECT_THROW(type.GetMethod("OnEvent")->Bind<void(Event&)>(), ArgumentException);
  auto twice = TypeOf<Square>().GetMethod("Twice")->Bind<int(int)>();
  EXPECT_EQ(twice(5), 10);
}

// ---- Generics ----

template <class T>
class IBox {
 public:
  virtual ~IBox() = default;
  virtual T Get() const = 0;
};
// `Get` returns `T{}`, so the argument needs a default constructor; the registration states this
// as a constraint on `T`.
template <class T>
class Box : public IBox<T> {
 public:
  // Gives 0 for `int` and an `Item` of weight 3, which shows which instantiation was created.
  T Get() const override { return T{}; }
};
template <class T>
class Holder {};
struct Item {
  int weight = 3;
};
// Not generic itself, but it implements a closed interface, so a search by the definition `IBox`
// has to find it as well.
class IntBox : public IBox<int> {
 public:
  int Get() const override { return 42; }
};

CORVANE_REGISTER_TYPES(assembly, "Corvane.CodeTest.Generics") {
  // Parameters, interfaces and attributes of a definition precede its first `Close`. A `Close` has
  // the C++ compiler build that instantiation, and `MakeGenericType` can later find just those.
  // `Item` is closed over before its own `Type` call, so an argument need not be registered yet.
  assembly.Generic<IBox>("CodeTest.Generics.IBox`1", TypeFlags::Interface)
      .Parameter("T")
      .Close<int>()
      .Close<Item>()
      .Generic<Box>("CodeTest.Generics.Box`1")
      .Parameter("T", GenericParameterFlags::DefaultConstructor)
      .Interface<IBox>()
      .Attribute(MarkerAttribute{9})
      .Close<int>()
      .Close<Item>()
      .Generic<Holder>("CodeTest.Generics.Holder`1")
      .Parameter<INamed>("T", GenericParameterFlags::ReferenceType)
      .Close<Square>()
      .Type<Item>("CodeTest.Generics.Item")
      .Type<IntBox>("CodeTest.Generics.IntBox")
      .Interface<IBox<int>>();
}

TEST(GenericTest, DefinitionClosesThroughTheInstantiationItsRegistrantBuilt) {
  const Type& box = GenericOf<Box>();
  EXPECT_TRUE(box.IsGenericTypeDefinition());
  EXPECT_TRUE(box.IsGenericType());
  // A definition is its own definition, so code that groups types by this call needs no special
  // case for it.
  EXPECT_EQ(box.GetGenericTypeDefinition(), &box);
  EXPECT_EQ(box.Name(), "Box`1");
  ASSERT_EQ(box.GenericParameters().size(), 1u);
  EXPECT_EQ(box.GenericParameters()[0].name, "T");
  EXPECT_EQ(box.GenericParameters()[0].flags, GenericParameterFlags::DefaultConstructor);
  // The definition records the open `IBox`, while its closed types have `IBox<int>` or
  // `IBox<Item>`.
  EXPECT_THAT(box.DeclaredInterfaces(), ElementsAre(&GenericOf<IBox>()));
  EXPECT_EQ(GenericOf<Holder>().GenericParameters()[0].constraints,
            std::vector<const Type*>{&TypeOf<INamed>()});

  const Type& closed = box.MakeGenericType({&TypeOf<int>()});
  // Closing at run time and naming the type in C++ lead to one and the same record.
  EXPECT_EQ(&closed, &TypeOf<Box<int>>());
  EXPECT_EQ(closed.FullName(), "CodeTest.Generics.Box`1[int]");
  EXPECT_EQ(closed.Name(), "Box`1");
  EXPECT_TRUE(closed.IsConstructedGenericType());
  EXPECT_FALSE(closed.IsGenericTypeDefinition());
  EXPECT_EQ(closed.GetGenericTypeDefinition(), &box);
  EXPECT_THAT(closed.GenericArguments(), ElementsAre(&TypeOf<int>()));
  EXPECT_EQ(closed.GetAssembly(), box.GetAssembly());
  // The attribute was put on the definition, and its closed types carry it too.
  EXPECT_EQ(closed.GetAttribute<MarkerAttribute>()->Order, 9);
  EXPECT_TRUE(TypeOf<IBox<int>>().IsAssignableFrom(closed));
  EXPECT_FALSE(TypeOf<IBox<Item>>().IsAssignableFrom(closed));
  EXPECT_EQ(closed.CreateInstance().As<IBox<int>>()->Get(), 0);
  const Type& items = box.MakeGenericType({&TypeOf<Item>()});
  EXPECT_EQ(items.CreateInstance().As<IBox<Item>>()->Get().weight, 3);

  // Closed types are not listed; the definition is, and both implementations of IBox`1 are
  // found by the definition of their interfaces.
  std::vector<std::string> implementations;
  // Five types are listed: `IBox`, `Box`, `Holder`, `Item` and `IntBox`. `Box` matches through the
  // open interface it records, `IntBox` through `IBox<int>`, whose definition is `IBox`.
  for (const Type* type : TypeOf<Item>().GetAssembly()->GetTypes()) {
    for (const Type* interface : type->GetInterfaces()) {
      if (interface->GetGenericTypeDefinition() == &GenericOf<IBox>()) {
        implementations.push_back(type->FullName());
      }
    }
  }
  EXPECT_THAT(implementations, ElementsAre("CodeTest.Generics.Box`1", "CodeTest.Generics.IntBox"));
}

TEST(GenericTest, ClosingChecksArityConstraintsAndBuiltInstantiations) {
  const Type& box = GenericOf<Box>();
  const Type& holder = GenericOf<Holder>();
  EXPECT_EQ(&holder.MakeGenericType({&TypeOf<Square>()}), &TypeOf<Holder<Square>>());
  // The rows follow the order of the checks: arity, then constraints, then the search for an
  // instantiation. `Box` was not closed over `NoDefault` either, yet the constraint is what gets
  // reported. `Square` and `Point` meet the constraint and fail at the search.
  struct Case {
    const Type& definition;
    std::vector<const Type*> arguments;
    std::string message;
  } cases[] = {
      {box, {&TypeOf<int>(), &TypeOf<int>()}, "doesn't equal the arity"},
      {box, {&TypeOf<NoDefault>()}, "violates the constraint of type 'T'"},
      {holder, {&TypeOf<Point>()}, "violates the constraint"},    // not a reference type
      {holder, {&TypeOf<Polygon>()}, "violates the constraint"},  // no INamed
      {box, {&TypeOf<Square>()}, "No instantiation of 'CodeTest.Generics.Box`1' with ["},
      // A value type needs no listed constructor.
      {box, {&TypeOf<Point>()}, "with [CodeTest.Shapes.Point] was registered"},
  };
  for (const Case& c : cases) {
    try {
      c.definition.MakeGenericType(c.arguments);
      // Records the failure and goes on, so one bad row does not hide the rows after it.
      ADD_FAILURE() << c.message;
    } catch (const ArgumentException& error) {
      EXPECT_THAT(error.Message(), HasSubstr(c.message));
    }
  }
  // Closing something that is no definition is a wrong operation on the type, hence a different
  // error from the bad arguments above.
  EXPECT_THROW(TypeOf<Item>().MakeGenericType({&TypeOf<int>()}), InvalidOperationException);
  // An open definition raises `ArgumentException`, not the `MissingMethodException` of an abstract
  // class.
  EXPECT_THROW(box.CreateInstance(), ArgumentException);
}

// Used in rejected registrations alone, so it must still be unregistered at the end of the test.
template <class T>
class Spare {};

TEST(GenericTest, DefinitionPartsComeBeforeTheFirstClose) {
  EXPECT_THROW(
      RegisterTypes(
          "Corvane.CodeTest.Misuse",
          [](AssemblyBuilder& a) {
            // `Parameter("U")` comes after a `Close`, when a closed type with one argument already
            // exists.
            a.Generic<Spare>("CodeTest.Misuse.Spare`1").Parameter("T").Close<int>().Parameter("U");
          }),
      InvalidOperationException);
  EXPECT_THROW(RegisterTypes("Corvane.CodeTest.Misuse",
                             [](AssemblyBuilder& a) {
                               // `Close` without a declared parameter is refused as well.
                               a.Generic<Spare>("CodeTest.Misuse.Spare`1").Close<int>();
                             }),
               InvalidOperationException);
  // The definition itself was described correctly before the error, but a registration takes
  // effect as a whole or not at all. `TypeOf` and `GenericOf` still return records; these are just
  // not registered.
  EXPECT_FALSE(GenericOf<Spare>().IsRegistered());
  EXPECT_FALSE(TypeOf<Spare<int>>().IsRegistered());
}

// ---- Registration ----

class Fresh {};
class Duplicate {};

TEST(RegistrationTest, MisuseRaisesAndLeavesNothingHalfRegistered) {
  // `Square` already belongs to the Shapes assembly, and a C++ type can be registered once.
  EXPECT_THROW(RegisterTypes("Corvane.CodeTest.Misuse",
                             [](AssemblyBuilder& a) { a.Type<Square>("CodeTest.Misuse.Square"); }),
               InvalidOperationException);
  // Here the type is new, but its full name is already taken in that assembly.
  EXPECT_THROW(RegisterTypes("Corvane.CodeTest.Shapes",
                             [](AssemblyBuilder& a) { a.Type<Fresh>("CodeTest.Shapes.Square"); }),
               InvalidOperationException);
  EXPECT_THROW(RegisterTypes("Corvane.CodeTest.Misuse",
                             [](AssemblyBuilder& a) {
                               // `MarkerAttribute` is single-use, so a second one on the same type
                               // is refused.
                               a.Type<Fresh>("CodeTest.Misuse.Fresh")
                                   .Attribute(MarkerAttribute{1})
                                   .Attribute(MarkerAttribute{2});
                             }),
               InvalidOperationException);
  EXPECT_THROW(RegisterTypes("Corvane.CodeTest.Misuse",
                             [](AssemblyBuilder& a) {
                               // Two methods of one name are refused even with different
                               // signatures, since `GetMethod` looks up by name alone.
                               a.Type<Fresh>("CodeTest.Misuse.Fresh")
                                   .Method<&Square::Twice>("Run")
                                   .Method<&Square::Grow>("Run");
                             }),
               InvalidOperationException);
  EXPECT_FALSE(TypeOf<Fresh>().IsRegistered());

  // Reuses the type and the name from the failed attempts, so success shows that they reserved
  // neither.
  RegisterTypes("Corvane.CodeTest.Misuse", [](AssemblyBuilder& a) {
    a.Type<Fresh>("CodeTest.Misuse.Fresh").Attribute(MarkerAttribute{5});
    a.Type<Duplicate>("CodeTest.Misuse.Duplicate");
  });
  EXPECT_EQ(TypeOf<Fresh>().GetAttribute<MarkerAttribute>()->Order, 5);
  // The exact list also shows that no type of a rejected registration entered the assembly.
  EXPECT_THAT(Names(Find("Corvane.CodeTest.Misuse").GetTypes()),
              ElementsAre("CodeTest.Misuse.Fresh", "CodeTest.Misuse.Duplicate"));
}

// ---- Threads ----

template <int N>
class Live final : public IShape {
 public:
  double Area() const override { return N; }
};

// The fold runs from left to right and registers Shape0, Shape1 and so on. `template` is required
// before `Interface` because the type of the builder expression depends on `N`.
template <int... N>
void RegisterLive(AssemblyBuilder& assembly, std::integer_sequence<int, N...>) {
  (assembly.Type<Live<N>>("CodeTest.Live.Shape" + std::to_string(N)).template Interface<IShape>(),
   ...);
}

TEST(ReflectionTest, ReadersSeeWholeTypesWhileOthersRegister) {
  std::atomic<bool> done{false};
  std::atomic<int> broken{0};
  // Checks types as they appear. A reader may find the assembly absent or still growing, but a
  // type it can see must be complete: registered, tied to its assembly, linked to its interface
  // and ready to be created.
  auto scan = [&] {
    while (!done.load()) {
      for (const Assembly* assembly : GetAssemblies()) {
        // Skipping the others is needed, not just faster: `GetTypes` raises for the Partial
        // assembly, and an exception leaving a thread's function ends the program.
        if (assembly->Name() != "Corvane.CodeTest.Live") continue;
        for (const Type* type : assembly->GetTypes()) {
          const bool whole = type->IsRegistered() && type->GetAssembly() == assembly &&
                             TypeOf<IShape>().IsAssignableFrom(*type) &&
                             type->CreateInstance().As<IShape>() != nullptr;
          // Counted atomically and checked after the join, so the readers share no other mutable
          // state.
          if (!whole) broken.fetch_add(1);
        }
      }
    }
  };
  std::vector<std::thread> readers;
  // Started before the registration so that their scans can overlap with it.
  for (int i = 0; i < 3; ++i) readers.emplace_back(scan);
  RegisterTypes("Corvane.CodeTest.Live", [](AssemblyBuilder& assembly) {
    RegisterLive(assembly, std::make_integer_sequence<int, 40>{});
  });
  // Set after the registration returns, so the readers keep scanning throughout; the joins then
  // make the final count complete.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(Find("Corvane.CodeTest.Live").GetTypes().size(), 40u);
}

}  // namespace
}  // namespace corvane::host::code
