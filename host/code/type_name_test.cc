/*
 * Checks demangling and shortening on plain, qualified and generic names, and on text that each
 * must return unchanged.
 */
#include "host/code/type_name.h"

#include <gtest/gtest.h>

namespace corvane::host::code {
namespace {

template <class T>
struct Wrapper {};
struct Plain {};

TEST(TypeNameTest, DemanglesQualifiedAndTemplateNames) {
  EXPECT_EQ(TypeName<int>(), "int");
  // The spelling of the unnamed namespace comes from the C++ ABI library's demangler.
  EXPECT_EQ(TypeName<Plain>(), "corvane::host::code::(anonymous namespace)::Plain");
  EXPECT_EQ(TypeName<Wrapper<Plain>>(),
            "corvane::host::code::(anonymous namespace)::Wrapper<corvane::host::code::(anonymous "
            "namespace)::Plain>");
  EXPECT_EQ(Demangle("not a mangled name"), "not a mangled name");
}

TEST(TypeNameTest, ShortNameIsTheLastComponentWithoutArguments) {
  EXPECT_EQ(ShortName("Corvane.Startup.Foo"), "Foo");
  // The bracket must be cut first: the last dot of the whole text lies inside it and would give
  // "Item]".
  EXPECT_EQ(ShortName("Game.Box`1[Game.Item]"), "Box`1");
  EXPECT_EQ(ShortName("corvane::ns::Wrapper<corvane::ns::Plain>"), "Wrapper");
  EXPECT_EQ(ShortName("Top"), "Top");
}

}  // namespace
}  // namespace corvane::host::code
