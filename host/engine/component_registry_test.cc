/*
 * Registers a component type during static initialisation, then builds it by name and checks that
 * it was attached and woken, and that an unknown name gives null.
 */
#include "host/engine/component_registry.h"

#include <gtest/gtest.h>

#include "testing/engine_test.h"

namespace corvane::host::engine {
namespace {

class Label : public ComponentOf<Label> {
 public:
  bool awoken = false;

 protected:
  void Awake() override { awoken = true; }
};

// The constant exists for its initialiser, which fills the registry before the tests run.
[[maybe_unused]] const bool kLabelRegistered = ComponentRegistry::Register<Label>("Label");

class ComponentRegistryTest : public corvane::testing::EngineTest {};

TEST_F(ComponentRegistryTest, BuildsRegisteredTypesByName) {
  EXPECT_TRUE(ComponentRegistry::Contains("Label"));
  GameObject* go = GameObject::Create("text");
  auto* label = dynamic_cast<Label*>(ComponentRegistry::Add(*go, "Label"));
  ASSERT_NE(label, nullptr);
  // The new object is active, so Awake has already run when Add returns.
  EXPECT_TRUE(label->awoken);
  EXPECT_EQ(go->GetComponent<Label>(), label);
  EXPECT_EQ(ComponentRegistry::Add(*go, "Unknown"), nullptr);
  EXPECT_EQ(ComponentRegistry::Create("Unknown"), nullptr);
}

}  // namespace
}  // namespace corvane::host::engine
