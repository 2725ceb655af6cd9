// Shared by the code-pack tests only: an interpreter whose answers and commit times the test
// scripts, a packaged catalog with one bundle of code-pack assets, and small builders.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/assets/asset_bundle_writer.h"
#include "host/assets/assets.h"
#include "host/assets/content_catalog.h"
#include "host/assets/test_support.h"
#include "host/code/interpreter.h"
#include "host/code/reflection.h"
#include "host/engine/time.h"
#include "host/errors.h"
#include "host/tasks/clock.h"
#include "hotcode/hot_code_interpreter.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"

namespace corvane::hotcode::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The built-in assembly of that name; the test program registers it.
inline const host::code::Assembly& BuiltIn(std::string_view name) {
  for (const host::code::Assembly* assembly : host::code::GetAssemblies()) {
    if (assembly->Name() == name) return *assembly;
  }
  throw host::InvalidOperationException("no assembly " + std::string(name));
}

// The metadata image that describes a built-in assembly exactly.
inline Bytes MetadataImageOf(std::string_view assembly_name) {
  return host::code::WriteMetadataImage(host::code::DescribeAssembly(BuiltIn(assembly_name)));
}

// Answers each image (its bytes read as a key) as scripted. A commit makes its milliseconds pass
// on the manual clock, so the loaders' stopwatch sees them. Loaded assemblies are built-in ones
// named by the script; they join this fake domain, which starts empty.
class FakeInterpreter final : public IHotCodeInterpreter {
 public:
  struct Answer {
    host::code::AotImageLoadCode code = host::code::AotImageLoadCode::OK;
    double ms = 0;
    std::string assembly;  // for LoadAssembly: the built-in assembly it yields
    bool raise = false;
  };

  host::code::AotImageLoadCode LoadMetadataForAOTAssembly(std::span<const std::uint8_t> image,
                                                          host::code::AotImageMode mode) override {
    const Answer& answer = Take(image);
    modes.push_back(mode);
    return answer.code;
  }
  const host::code::Assembly& LoadAssembly(std::span<const std::uint8_t> image) override {
    const Answer& answer = Take(image);
    const host::code::Assembly& assembly = BuiltIn(answer.assembly);
    domain.push_back(&assembly);
    return assembly;
  }
  std::vector<const host::code::Assembly*> GetAssemblies() override { return domain; }

  std::map<std::string, Answer, std::less<>> script;
  // The image of each call and the engine frame it came in.
  std::vector<std::string> calls;
  std::vector<std::int64_t> frames;
  std::vector<host::code::AotImageMode> modes;
  std::vector<const host::code::Assembly*> domain;

 private:
  const Answer& Take(std::span<const std::uint8_t> image) {
    const std::string key(image.begin(), image.end());
    calls.push_back(key);
    frames.push_back(host::engine::Time::frameCount());
    const auto it = script.find(key);
    if (it == script.end()) throw host::InvalidOperationException("unscripted image " + key);
    host::tasks::Clock::Advance(it->second.ms / 1000);
    if (it->second.raise) throw host::code::BadImageFormatException("scripted refusal");
    return it->second;
  }
};

// How many calls came in each frame that had calls, in order.
inline std::vector<int> CallsPerFrame(const std::vector<std::int64_t>& frames) {
  std::vector<int> groups;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i == 0 || frames[i] != frames[i - 1]) groups.push_back(0);
    ++groups.back();
  }
  return groups;
}

// A fresh engine and asset system whose packaged catalog holds one bundle "codepack" with the
// assets the test writes, each found by its address.
class CodePackAssetsTest : public host::assets::test::AssetsTest {
 protected:
  void WriteBundle(const std::vector<std::pair<std::string, Bytes>>& assets) {
    host::assets::AssetBundleWriter writer;
    host::assets::ContentCatalogData catalog = host::assets::ContentCatalogData::CreateDefault();
    catalog.AddBundle("codepack", "{RuntimePath}/codepack.bundle");
    for (const auto& [address, bytes] : assets) {
      writer.AddBytes(address, bytes);
      catalog.AddBundledAsset(address, address, "TextAsset", {"codepack"});
    }
    writer.WriteTo(RuntimeFolder() / "codepack.bundle");
    catalog.WriteTo(RuntimeFolder() / "catalog.json");
  }

  // Loads the bundle and holds it until ReleaseHold; then it stays loaded only while some other
  // handle still holds one of its assets.
  std::shared_ptr<host::assets::AssetBundle> HoldBundle(std::string_view any_address) {
    held_ = host::assets::Assets::DownloadDependenciesAsync({std::string(any_address)});
    EXPECT_TRUE(corvane::testing::RunFramesUntil([&] { return held_.IsDone(); }));
    auto resource =
        std::any_cast<std::shared_ptr<host::assets::IAssetBundleResource>>(held_.Result().at(0));
    return resource->GetAssetBundle();
  }
  void ReleaseHold() { host::assets::Assets::Release(held_); }

 private:
  host::assets::AsyncOperationHandle<std::vector<std::any>> held_;
};

}  // namespace corvane::hotcode::test
