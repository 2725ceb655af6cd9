// ParamTypeResolver: hands a value of one type parameter on as another in generic code, without
// boxing, when the two are the same type. ParamTypeResolver<TBase> offers the same for type
// arguments that derive from TBase; ParamTypeResolver<> takes any.
// Threading: any thread (pure).
#pragma once

#include <cstring>
#include <type_traits>

#include "host/errors.h"

namespace corvane::foundation {

template <class TBase = void>
class ParamTypeResolver {
  template <class T>
  static constexpr bool kAccepted =
      std::is_object_v<T> && !std::is_const_v<T> &&
      (std::is_void_v<TBase> || std::is_base_of_v<TBase, T> || std::is_same_v<TBase, T>);

 public:
  ParamTypeResolver() = delete;

  template <class TParam, class TTarget>
  struct TypePair {
    static constexpr bool IsExactMatch = std::is_same_v<TParam, TTarget>;
  };

  // `param` as `result` and true when the two types are one; else a default `result` and false.
  template <class TParam, class TTarget>
  requires(kAccepted<TParam>&& kAccepted<TTarget>) static bool TryResolve(TParam& param,
                                                                          TTarget& result) {
    if constexpr (TypePair<TParam, TTarget>::IsExactMatch) {
      result = param;
      return true;
    } else {
      result = TTarget{};
      return false;
    }
  }

  // `param` as TTarget without a test. Types that differ are read as the leading bytes of
  // `param` when both are trivially copyable and TTarget is no larger; otherwise (a reading C++
  // cannot do safely) InvalidCastException.
  template <class TParam, class TTarget>
  requires(kAccepted<TParam>&& kAccepted<TTarget>) static TTarget UnsafeAs(TParam& param) {
    if constexpr (TypePair<TParam, TTarget>::IsExactMatch) {
      return param;
    } else if constexpr (std::is_trivially_copyable_v<TParam> &&
                         std::is_trivially_copyable_v<TTarget> &&
                         std::is_default_constructible_v<TTarget> &&
                         sizeof(TTarget) <= sizeof(TParam)) {
      TTarget result;
      std::memcpy(&result, &param, sizeof(TTarget));
      return result;
    } else {
      throw host::InvalidCastException("The value cannot be read as the target type.");
    }
  }
};

}  // namespace corvane::foundation
