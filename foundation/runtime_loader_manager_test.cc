/*
 * Walks the one shared manager through three states in order: no loader, a loader that answers at
 * once, and a cleared loader.
 */
#include "foundation/runtime_loader_manager.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::foundation {
namespace {

TEST(RuntimeLoaderManagerTest, LoadsThroughTheHostsLoaderOnly) {
  RuntimeLoaderManager& manager = RuntimeLoaderManager::Instance();
  EXPECT_EQ(&RuntimeLoaderManager::Instance(), &manager);
  int callbacks = 0;
  const ShaderCallback callback = [&](host::engine::Object* shader) {
    EXPECT_EQ(shader, nullptr);
    ++callbacks;
  };
  manager.LoadShader("Shaders/Unlit", callback);  // no loader: silent
  EXPECT_EQ(callbacks, 0);

  std::string requested;
  manager.setLoadShaderEvent([&](ShaderCallback done, std::string path) {
    requested = path;
    done(nullptr);
  });
  manager.LoadShader("Shaders/Unlit", callback, true);
  EXPECT_EQ(requested, "Shaders/Unlit");
  EXPECT_EQ(callbacks, 1);

  // The manager outlives this test while its loader refers to locals such as `requested`, so the
  // loader has to be cleared before they go out of scope.
  manager.setLoadShaderEvent(nullptr);
  manager.LoadShader("Shaders/Other", callback);
  EXPECT_EQ(callbacks, 1);
}

}  // namespace
}  // namespace corvane::foundation
