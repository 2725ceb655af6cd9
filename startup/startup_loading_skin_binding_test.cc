/*
 * Checks which rectangle ContentRoot returns as the template paths vary, and that bad template
 * fields are rejected.
 */
#include "startup/startup_loading_skin_binding.h"

#include <gtest/gtest.h>

#include "host/errors.h"
#include "testing/engine_test.h"

namespace corvane::startup {
namespace {

using host::engine::GameObject;

class StartupLoadingSkinBindingTest : public corvane::testing::EngineTest {};

TEST_F(StartupLoadingSkinBindingTest, ContentRootFallsBackToItsOwnRectangle) {
  GameObject* ui = GameObject::CreateUI("skin");
  auto* binding = ui->AddComponent<StartupLoadingSkinBinding>();
  EXPECT_EQ(binding->ContentRoot(), ui->rectTransform());
  binding->Restart();  // no animator: nothing

  // A plain object has no rectangle transform, so even the fallback is null.
  auto* plain = GameObject::Create("plain")->AddComponent<StartupLoadingSkinBinding>();
  EXPECT_EQ(plain->ContentRoot(), nullptr);

  // A path that finds nothing, or a node without a rectangle, leaves the fallback.
  GameObject::Create("Content", ui->transform());
  // The earlier ContentRoot calls had no path to spend, so this one is looked up by the next call.
  binding->ApplyTemplateFields({{"contentRoot", "Missing"}});
  EXPECT_EQ(binding->ContentRoot(), ui->rectTransform());
  // The previous path was spent, so a new one has to be given. This node is found but carries no
  // rectangle.
  binding->ApplyTemplateFields({{"contentRoot", "Content"}});
  EXPECT_EQ(binding->ContentRoot(), ui->rectTransform());

  // An unknown field name and a value of the wrong type must both throw.
  EXPECT_THROW(binding->ApplyTemplateFields({{"content", "Content"}}), host::InvalidDataException);
  EXPECT_THROW(binding->ApplyTemplateFields({{"animator", 1}}), host::InvalidDataException);
}

}  // namespace
}  // namespace corvane::startup
