// A fixture that gives each test a fresh engine: no objects, no scenes registered, no tasks or
// routines, the manual clock at 0, default settings, no in-memory resources.
#pragma once

#include <gtest/gtest.h>

#include "host/engine/player_loop.h"

namespace corvane::testing {

inline void ResetEngine() { host::engine::ResetEngineForTest(true); }

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngine(); }
  void TearDown() override { ResetEngine(); }
};

}  // namespace corvane::testing
