// Helpers shared by the asset system's tests only: a fixture with a fresh engine and asset
// system over a temporary packaged folder, and a provider whose requests a test completes.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/assets/assets.h"
#include "host/assets/assets_internals.h"
#include "host/assets/resource_manager.h"
#include "host/fs/fs.h"
#include "testing/engine_test.h"
#include "testing/temp_dir.h"

namespace corvane::host::assets::test {

class AssetsTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    previous_packaged_ = fs::PackagedDataPath();
    fs::SetPackagedDataPath(temp_.path() / "packaged");
    Assets::ResetForTest();
    AssetsInternals::ResetForTest();
  }
  void TearDown() override {
    Assets::ResetForTest();
    AssetsInternals::ResetForTest();
    EngineTest::TearDown();
    fs::SetPackagedDataPath(previous_packaged_);
  }
  // The packaged runtime folder on disk.
  std::filesystem::path RuntimeFolder() const {
    return fs::PackagedDataPath() / std::string(kRuntimeFolderName);
  }
  ResourceManager& Rm() { return Assets::GetResourceManager(); }

  corvane::testing::TempDir temp_;

 private:
  std::filesystem::path previous_packaged_;
};

// A provider that keeps every request for the test to complete, and counts releases.
class ManualProvider final : public ResourceProviderBase {
 public:
  explicit ManualProvider(std::string id) { Initialize(id, {}); }
  void Provide(ProvideHandle handle) override {
    if (on_provide) on_provide(handle);
    requests.push_back(handle);
  }
  void Release(const ResourceLocation& location, const std::any&) override {
    released.push_back(location.InternalId());
  }

  std::function<void(ProvideHandle&)> on_provide;
  std::vector<ProvideHandle> requests;
  std::vector<std::string> released;
};

// The text form of what `f` raised, or "" when it returned.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (...) {
    return ErrorText(std::current_exception());
  }
  return "";
}

// The short type name of what `f` raised, or "" when it returned.
template <typename F>
std::string ErrorTypeOf(F&& f) {
  try {
    f();
  } catch (...) {
    return ErrorTypeName(std::current_exception());
  }
  return "";
}

}  // namespace corvane::host::assets::test
