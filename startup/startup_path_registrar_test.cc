#include "startup/startup_path_registrar.h"

#include <gtest/gtest.h>

namespace corvane::startup {
namespace {

TEST(StartupPathRegistrarTest, RunsTheStoredCallbackOnRequest) {
  StartupPathRegistrar::Register();  // nothing stored: nothing happens
  int calls = 0;
  StartupPathRegistrar::SetRegisterPathHandler([&] { ++calls; });
  StartupPathRegistrar::Register();
  StartupPathRegistrar::Register();
  EXPECT_EQ(calls, 2);

  // A callback that replaces itself runs to its end.
  StartupPathRegistrar::SetRegisterPathHandler([&] {
    StartupPathRegistrar::SetRegisterPathHandler({});
    ++calls;
  });
  StartupPathRegistrar::Register();
  StartupPathRegistrar::Register();
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace corvane::startup
