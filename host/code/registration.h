// Registration of types into assemblies: the system's libraries register theirs when they load,
// a code image from its entry point. One builder chain per assembly:
//
//   CORVANE_REGISTER_TYPES(assembly, "Corvane.Startup") {
//     assembly.Type<IBaz>("Corvane.Startup.IBaz", TypeFlags::Interface);
//     assembly.Type<Foo>("Corvane.Startup.Foo")
//         .Base<Bar>()
//         .Interface<IBaz>()
//         .Attribute(MarkerAttribute{3})
//         .Method<&Foo::Initialize>("Initialize");
//   }
//
// What C++ tells is taken from it: abstract (and so no factory), final as sealed, arithmetic and
// enum types as value types, a public parameterless constructor as the public factory, a
// method's parameters, by-ref flags and result. Bases and interfaces are checked at compile
// time. A class with a private parameterless constructor declares
// `friend class corvane::host::code::Access;` and registers `.NonPublicFactory()`.
//
// A type becomes visible when its builder moves on to the next type or at the end of the
// statement; one that raises while being built stays unregistered. Registering a C++ type
// twice, two types of one full name in an assembly, two methods of one name in a type or a
// single-use attribute twice raises InvalidOperationException (at load, that ends the program:
// a registration fault shows at once). A type whose base or interfaces are never registered
// fails to list (see Assembly::GetTypes).
// Attribute types may say how they are used:
//   struct AutoReflectionAttribute { static constexpr bool AllowMultiple = false;
//                                    static constexpr bool Inherited = true; };
// (the defaults: single use, inherited along the class chain).
//
// Generic definitions are class templates; their registrant builds the instantiations that can
// be asked for. Declare parameters, base and interfaces before the first Close:
//
//   assembly.Generic<Box>("Game.Box`1")
//       .Parameter("T", GenericParameterFlags::DefaultConstructor)
//       .Interface<IBox>()   // the generic interface IBox<T>, closed along with Box<T>
//       .Close<int>()        // Box<int>, which implements IBox<int>
//       .Close<Item>();
//
// Threading: see host/code/reflection.h; registration may run on any thread.
#pragma once

#include <any>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "host/code/reflection.h"

namespace corvane::host::code {

class AssemblyBuilder;
template <class T>
class TypeBuilder;
namespace detail {
struct NoEdge {};
}  // namespace detail
template <template <class...> class G, class BaseEdge = detail::NoEdge, class... InterfaceEdges>
class GenericBuilder;

// Reaches non-public constructors for the registration of classes that befriend it.
class Access {
 public:
  template <class T>
  static std::shared_ptr<void> Create() {
    return std::shared_ptr<T>(new T(), [](T* object) { delete object; });
  }
};

namespace detail {

class AssemblyState;

template <class From, class To>
void* UpCast(void* object) {
  return static_cast<To*>(static_cast<From*>(object));
}

template <class T>
std::shared_ptr<void> CreatePublic() {
  return std::make_shared<T>();
}

template <class A>
AttributeRecord MakeAttribute(A value) {
  bool inherited = true;
  bool allow_multiple = false;
  if constexpr (requires { A::Inherited; }) inherited = A::Inherited;
  if constexpr (requires { A::AllowMultiple; }) allow_multiple = A::AllowMultiple;
  return {&TypeOf<A>(), std::make_shared<const A>(std::move(value)), inherited, allow_multiple};
}

// ---- Methods: traits and thunks ----

template <class F>
struct FunctionTraits;
template <class R, class... A>
struct FunctionTraits<R (*)(A...)> {
  using Class = void;
  using Result = R;
  static constexpr bool kStatic = true;
};
template <class R, class... A>
struct FunctionTraits<R (*)(A...) noexcept> : FunctionTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FunctionTraits<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  static constexpr bool kStatic = false;
};
template <class C, class R, class... A>
struct FunctionTraits<R (C::*)(A...) const> : FunctionTraits<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct FunctionTraits<R (C::*)(A...) noexcept> : FunctionTraits<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct FunctionTraits<R (C::*)(A...) const noexcept> : FunctionTraits<R (C::*)(A...)> {};

// The call of F on `self` (an object of the registered type T) with the arguments.
template <class T, auto F, class... Args>
decltype(auto) Call(void* self, Args&&... args) {
  using Traits = FunctionTraits<decltype(F)>;
  if constexpr (Traits::kStatic) {
    (void)self;
    return F(std::forward<Args>(args)...);
  } else {
    auto* object = static_cast<typename Traits::Class*>(static_cast<T*>(self));
    return (object->*F)(std::forward<Args>(args)...);
  }
}

// The argument at `slot` as parameter type P wants it.
template <class P>
decltype(auto) ArgumentAs(void* slot) {
  using V = std::remove_reference_t<P>;
  if constexpr (std::is_rvalue_reference_v<P>) {
    return std::move(*static_cast<V*>(slot));
  } else if constexpr (std::is_lvalue_reference_v<P>) {
    return *static_cast<V*>(slot);
  } else {
    return *static_cast<const std::remove_cv_t<P>*>(slot);
  }
}

template <class T, auto F, class R, class... A>
std::any ErasedThunk(void* self, void* const* args) {
  return [&]<std::size_t... I>(std::index_sequence<I...>)->std::any {
    if constexpr (std::is_void_v<R>) {
      Call<T, F>(self, ArgumentAs<A>(args[I])...);
      return {};
    } else {
      return std::any(Call<T, F>(self, ArgumentAs<A>(args[I])...));
    }
  }
  (std::index_sequence_for<A...>{});
}

template <class T, auto F, class R, class... A>
R TypedThunk(void* self, A... args) {
  return Call<T, F>(self, std::forward<A>(args)...);
}

// What a registration hands the registry for one method.
struct MethodDraft {
  std::string name;
  bool is_static = false;
  MethodFlags flags = MethodFlags::None;
  std::vector<Parameter> parameters;
  const Type* return_type = nullptr;
  std::vector<AttributeRecord> attributes;
  InvokeFn invoke = nullptr;
  ErasedFn typed = nullptr;
  const std::type_info* signature = nullptr;
};

template <class P>
Parameter MakeParameter() {
  using V = std::remove_reference_t<P>;
  return {&TypeOf<std::remove_cv_t<V>>(), std::is_reference_v<P>, std::is_const_v<V>};
}

template <class T, auto F, class R, class... A>
void FillMethod(MethodDraft& draft, R (*)(A...)) {
  static_assert(std::is_void_v<R> || std::is_copy_constructible_v<std::decay_t<R>>,
                "a reflective call returns a copy of the result");
  draft.parameters = {MakeParameter<A>()...};
  draft.return_type = &TypeOf<std::remove_cvref_t<R>>();
  draft.invoke = &ErasedThunk<T, F, R, A...>;
  draft.typed = reinterpret_cast<ErasedFn>(&TypedThunk<T, F, R, A...>);
  draft.signature = &typeid(R(A...));
}

// Turns the member-function type of F into the matching plain signature.
template <class F>
struct PlainSignature;
template <class R, class... A>
struct PlainSignature<R (*)(A...)> {
  using type = R (*)(A...);
};
template <class R, class... A>
struct PlainSignature<R (*)(A...) noexcept> {
  using type = R (*)(A...);
};
template <class C, class R, class... A>
struct PlainSignature<R (C::*)(A...)> {
  using type = R (*)(A...);
};
template <class C, class R, class... A>
struct PlainSignature<R (C::*)(A...) const> {
  using type = R (*)(A...);
};
template <class C, class R, class... A>
struct PlainSignature<R (C::*)(A...) noexcept> {
  using type = R (*)(A...);
};
template <class C, class R, class... A>
struct PlainSignature<R (C::*)(A...) const noexcept> {
  using type = R (*)(A...);
};

template <class T, auto F, class... Extras>
MethodDraft MakeMethod(std::string_view name, Extras&&... extras) {
  using Traits = FunctionTraits<decltype(F)>;
  if constexpr (!Traits::kStatic) {
    static_assert(std::is_base_of_v<typename Traits::Class, T>,
                  "the method must be a member of the type or of one of its bases");
  }
  MethodDraft draft;
  draft.name = std::string(name);
  draft.is_static = Traits::kStatic;
  FillMethod<T, F>(draft, static_cast<typename PlainSignature<decltype(F)>::type>(nullptr));
  [[maybe_unused]] auto add = [&draft](auto&& extra) {
    using E = std::remove_cvref_t<decltype(extra)>;
    if constexpr (std::is_same_v<E, MethodFlags>) {
      draft.flags = draft.flags | extra;
    } else {
      draft.attributes.push_back(MakeAttribute<E>(std::forward<decltype(extra)>(extra)));
    }
  };
  (add(std::forward<Extras>(extras)), ...);
  return draft;
}

// ---- Generic edges: a base or interface of a definition and its closed form ----

template <template <class...> class I>
struct OpenEdge {
  static const Type& Open() { return GenericOf<I>(); }
  template <class... A>
  using Closed = I<A...>;
};
template <class I>
struct FixedEdge {
  static const Type& Open() { return TypeOf<I>(); }
  template <class...>
  using Closed = I;
};

struct Edge {
  const Type* type;
  CastFn cast;
};

// A type being registered. Checks run as each part is added; nothing is visible until the
// registry commits the draft.
class TypeDraft {
 public:
  TypeDraft(AssemblyState& state, const Type& record, std::string_view full_name, TypeFlags flags,
            bool generic_definition);
  TypeDraft(TypeDraft&&) noexcept;
  TypeDraft& operator=(TypeDraft&&) noexcept;
  ~TypeDraft();

  TypeFlags Flags() const noexcept;
  void SetBase(Edge base);
  void AddInterface(Edge interface);
  void AddAttribute(AttributeRecord attribute);
  void SetFactory(FactoryFn factory, bool is_public);
  void AddMethod(MethodDraft method);
  void AddGenericParameter(std::string_view name, GenericParameterFlags flags,
                           std::vector<const Type*> constraints);
  // A pre-built instantiation of this definition.
  void AddInstantiation(const Type& record, std::vector<const Type*> arguments, Edge base,
                        std::vector<Edge> interfaces, FactoryFn factory);
  // Hands the draft to its assembly. Never raises: checks ran when the parts were added.
  void Commit() noexcept;
  explicit operator bool() const noexcept { return data_ != nullptr; }

  struct Data;

 private:
  std::unique_ptr<Data> data_;
};

// Keeps a draft and commits it at the end of the chain, unless an error is unwinding it.
class DraftHolder {
 public:
  explicit DraftHolder(TypeDraft draft)
      : draft_(std::move(draft)), exceptions_(std::uncaught_exceptions()) {}
  DraftHolder(DraftHolder&& other) noexcept = default;
  DraftHolder& operator=(DraftHolder&&) = delete;
  ~DraftHolder() {
    if (std::uncaught_exceptions() == exceptions_) draft_.Commit();
  }
  TypeDraft& operator*() noexcept { return draft_; }
  TypeDraft* operator->() noexcept { return &draft_; }
  void Commit() noexcept { draft_.Commit(); }

 private:
  TypeDraft draft_;
  int exceptions_;
};

template <class T>
void AddKnownFactory(TypeDraft& draft) {
  if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
    constexpr TypeFlags kNoFactory = TypeFlags::Abstract | TypeFlags::ValueType;
    if ((draft.Flags() & kNoFactory) == TypeFlags::None) draft.SetFactory(&CreatePublic<T>, true);
  }
}

// What every builder of a chain shares: the assembly, the type in progress and the step to the
// next type, which commits the current one first so that definition order holds.
template <class Derived>
class ChainLink {
 public:
  template <class U>
  TypeBuilder<U> Type(std::string_view full_name = TypeName<U>(),
                      TypeFlags flags = TypeFlags::None) {
    draft_.Commit();
    return TypeBuilder<U>(*state_, full_name, flags);
  }
  template <template <class...> class G>
  GenericBuilder<G> Generic(std::string_view full_name, TypeFlags flags = TypeFlags::None) {
    draft_.Commit();
    return GenericBuilder<G>(*state_, full_name, flags);
  }
  template <class A>
  Derived& Attribute(A attribute) {
    draft_->AddAttribute(MakeAttribute(std::move(attribute)));
    return static_cast<Derived&>(*this);
  }

 protected:
  ChainLink(AssemblyState& state, DraftHolder draft) : state_(&state), draft_(std::move(draft)) {}

  AssemblyState* state_;
  DraftHolder draft_;
};

}  // namespace detail

// ---- Builders ------------------------------------------------------------------------------

// The types of one assembly, added in definition order.
class AssemblyBuilder {
 public:
  explicit AssemblyBuilder(detail::AssemblyState& state) noexcept : state_(&state) {}

  // Starts a type; its full name defaults to the demangled C++ name.
  template <class T>
  TypeBuilder<T> Type(std::string_view full_name = TypeName<T>(),
                      TypeFlags flags = TypeFlags::None) {
    return TypeBuilder<T>(*state_, full_name, flags);
  }
  // Starts a generic definition, e.g. "Game.Box`1".
  template <template <class...> class G>
  GenericBuilder<G> Generic(std::string_view full_name, TypeFlags flags = TypeFlags::None) {
    return GenericBuilder<G>(*state_, full_name, flags);
  }

 private:
  detail::AssemblyState* state_;
};

template <class T>
class TypeBuilder : public detail::ChainLink<TypeBuilder<T>> {
  using Link = detail::ChainLink<TypeBuilder<T>>;

 public:
  TypeBuilder(detail::AssemblyState& state, std::string_view full_name, TypeFlags flags)
      : Link(state, detail::DraftHolder(detail::TypeDraft(
                        state, TypeOf<T>(), full_name, flags | detail::KnownFlags<T>(), false))) {
    detail::AddKnownFactory<T>(*this->draft_);
  }

  template <class B>
  TypeBuilder& Base() {
    static_assert(std::is_base_of_v<B, T> && !std::is_same_v<B, T>, "B must be a base of T");
    static_assert(std::is_convertible_v<T*, B*>, "B must be a public, unambiguous base");
    this->draft_->SetBase({&TypeOf<B>(), &detail::UpCast<T, B>});
    return *this;
  }
  template <class I>
  TypeBuilder& Interface() {
    static_assert(std::is_base_of_v<I, T> && !std::is_same_v<I, T>, "I must be a base of T");
    static_assert(std::is_convertible_v<T*, I*>, "I must be a public, unambiguous base");
    this->draft_->AddInterface({&TypeOf<I>(), &detail::UpCast<T, I>});
    return *this;
  }
  // For a class whose parameterless constructor is private or protected.
  TypeBuilder& NonPublicFactory() {
    static_assert(!std::is_default_constructible_v<T>,
                  "T has a public parameterless constructor, registered already");
    this->draft_->SetFactory(&Access::Create<T>, false);
    return *this;
  }
  // A static or instance method, optionally followed by MethodFlags and attributes:
  // `.Method<&Foo::OnHit>("OnHit", TriggerAttribute{2})`.
  template <auto F, class... Extras>
  TypeBuilder& Method(std::string_view name, Extras&&... extras) {
    this->draft_->AddMethod(detail::MakeMethod<T, F>(name, std::forward<Extras>(extras)...));
    return *this;
  }
};

template <template <class...> class G, class BaseEdge, class... InterfaceEdges>
class GenericBuilder : public detail::ChainLink<GenericBuilder<G, BaseEdge, InterfaceEdges...>> {
  using Link = detail::ChainLink<GenericBuilder<G, BaseEdge, InterfaceEdges...>>;

 public:
  GenericBuilder(detail::AssemblyState& state, std::string_view full_name, TypeFlags flags)
      : Link(state, detail::DraftHolder(
                        detail::TypeDraft(state, GenericOf<G>(), full_name, flags, true))) {}
  GenericBuilder(detail::AssemblyState& state, detail::DraftHolder draft)
      : Link(state, std::move(draft)) {}

  // The next generic parameter, with the base class or interfaces an argument must reach.
  template <class... Constraints>
  GenericBuilder& Parameter(std::string_view name,
                            GenericParameterFlags flags = GenericParameterFlags::None) {
    this->draft_->AddGenericParameter(name, flags, {&TypeOf<Constraints>()...});
    return *this;
  }
  // A non-generic base, or a generic one closed with the same arguments.
  template <class B>
  GenericBuilder<G, detail::FixedEdge<B>, InterfaceEdges...> Base() {
    return WithBase<detail::FixedEdge<B>>();
  }
  template <template <class...> class B>
  GenericBuilder<G, detail::OpenEdge<B>, InterfaceEdges...> Base() {
    return WithBase<detail::OpenEdge<B>>();
  }
  // A non-generic interface, or a generic one closed with the same arguments.
  template <class I>
  GenericBuilder<G, BaseEdge, InterfaceEdges..., detail::FixedEdge<I>> Interface() {
    return WithInterface<detail::FixedEdge<I>>();
  }
  template <template <class...> class I>
  GenericBuilder<G, BaseEdge, InterfaceEdges..., detail::OpenEdge<I>> Interface() {
    return WithInterface<detail::OpenEdge<I>>();
  }
  // Builds the instantiation G<Args...>, which MakeGenericType then finds.
  template <class... Args>
  GenericBuilder& Close() {
    static_assert(sizeof...(Args) > 0, "a closed type has arguments");
    using Closed = G<Args...>;
    detail::Edge base{nullptr, nullptr};
    if constexpr (!std::is_same_v<BaseEdge, detail::NoEdge>) {
      using B = typename BaseEdge::template Closed<Args...>;
      static_assert(std::is_base_of_v<B, Closed> && std::is_convertible_v<Closed*, B*>,
                    "the closed type must derive from its closed base");
      base = {&TypeOf<B>(), &detail::UpCast<Closed, B>};
    }
    detail::FactoryFn factory = nullptr;
    if constexpr (std::is_default_constructible_v<Closed> && !std::is_abstract_v<Closed>) {
      factory = &detail::CreatePublic<Closed>;
    }
    this->draft_->AddInstantiation(TypeOf<Closed>(), {&TypeOf<Args>()...}, base,
                                   {ClosedEdge<Closed, InterfaceEdges, Args...>()...}, factory);
    return *this;
  }

 private:
  template <class E>
  GenericBuilder<G, E, InterfaceEdges...> WithBase() {
    static_assert(std::is_same_v<BaseEdge, detail::NoEdge>, "a type has one base");
    this->draft_->SetBase({&E::Open(), nullptr});
    return GenericBuilder<G, E, InterfaceEdges...>(*this->state_, std::move(this->draft_));
  }
  template <class E>
  GenericBuilder<G, BaseEdge, InterfaceEdges..., E> WithInterface() {
    this->draft_->AddInterface({&E::Open(), nullptr});
    return GenericBuilder<G, BaseEdge, InterfaceEdges..., E>(*this->state_,
                                                             std::move(this->draft_));
  }
  template <class Closed, class E, class... Args>
  static detail::Edge ClosedEdge() {
    using I = typename E::template Closed<Args...>;
    static_assert(std::is_base_of_v<I, Closed> && std::is_convertible_v<Closed*, I*>,
                  "the closed type must implement its closed interface");
    return {&TypeOf<I>(), &detail::UpCast<Closed, I>};
  }
};

// ---- Static registration -------------------------------------------------------------------

namespace detail {
using RegisterFn = void (*)(AssemblyBuilder&);
struct StaticRegistration {
  StaticRegistration(std::string_view assembly_name, RegisterFn body);
};
}  // namespace detail

// Runs `body` on the built-in assembly of that name, created on first use. Libraries use
// CORVANE_REGISTER_TYPES, which calls this when they load.
void RegisterTypes(std::string_view assembly_name, detail::RegisterFn body);

#define CORVANE_CODE_CONCAT_INNER(a, b) a##b
#define CORVANE_CODE_CONCAT(a, b) CORVANE_CODE_CONCAT_INNER(a, b)

// Registers types into a built-in assembly when the library (or program) loads. Write it in a
// .cc file, once per set of types: a header would register them once per includer.
//   CORVANE_REGISTER_TYPES(assembly, "Corvane.Startup") { assembly.Type<Foo>("..."); }
#define CORVANE_REGISTER_TYPES(builder, assembly_name)                                \
  static void CORVANE_CODE_CONCAT(corvane_register_types_,                            \
                                  __LINE__)(::corvane::host::code::AssemblyBuilder&); \
  [[maybe_unused]] static const ::corvane::host::code::detail::StaticRegistration     \
      CORVANE_CODE_CONCAT(corvane_type_registration_, __LINE__){                      \
          assembly_name, &CORVANE_CODE_CONCAT(corvane_register_types_, __LINE__)};    \
  static void CORVANE_CODE_CONCAT(corvane_register_types_,                            \
                                  __LINE__)(::corvane::host::code::AssemblyBuilder & builder)

}  // namespace corvane::host::code
