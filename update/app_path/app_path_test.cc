/*
 * Pins the exact text of the paths each provider returns and the rules behind it: what is cached,
 * which separator is used, and what the editor kit must supply. The fixture points the global data
 * folders at fixed paths and resets the editor kit, then undoes both afterwards. Paths are only
 * compared as text, so none of the folders has to exist.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "host/engine/application.h"
#include "host/fs/fs.h"
#include "testing/engine_test.h"
#include "update/app_path/abs_app_path.h"
#include "update/app_path/app_path_editor_2_runtime_kit.h"
#include "update/app_path/app_path_providers.h"
#include "update/app_path/app_path_sington.h"

namespace corvane::update::app_path {
namespace {

using host::engine::Application;
using host::engine::RuntimePlatform;

constexpr const char* kPersistent = "/data/user/0/game/files";
constexpr const char* kPackaged = "/app/assets";

class AppPathTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Saved so that TearDown() can put back the values found here, since both paths are global to
    // the process.
    previous_persistent_ = host::fs::PersistentDataPath();
    previous_packaged_ = host::fs::PackagedDataPath();
    host::fs::SetPersistentDataPath(kPersistent);
    host::fs::SetPackagedDataPath(kPackaged);
    // The kit is shared by the whole process; a registration left by another test would hide the
    // errors expected before registration.
    AppPathEditor2RuntimeKit::ResetForTest();
  }
  void TearDown() override {
    AppPathEditor2RuntimeKit::ResetForTest();
    host::fs::SetPersistentDataPath(previous_persistent_);
    host::fs::SetPackagedDataPath(previous_packaged_);
    EngineTest::TearDown();
  }

 private:
  host::fs::Path previous_persistent_;
  host::fs::Path previous_packaged_;
};

// The path fields bear the names of the methods they are checked against. The table fills them by
// position, so their order here must match the rows.
struct PathsCase {
  const char* name;
  RuntimePlatform platform;
  std::function<std::unique_ptr<IAppPath>()> make;
  std::string applicationPath, PlatformName, ExtractABPath, operablePath, AbPath, getPbPath,
      LuaSrcPath;
};

// In the Windows row applicationPath and ExtractABPath keep "/", because they return the engine's
// text as it is, while the other folders pass through FormalPath() and get "\".
TEST_F(AppPathTest, EveryPathOfEveryProvider) {
  const PathsCase cases[] = {
      {"Android", RuntimePlatform::Android, [] { return std::make_unique<AndAppPath>(); },
       "/app/assets", "Android", "Android/", "/data/user/0/game/files/",
       "/data/user/0/game/files//AB/", "/data/user/0/game/files//AB/",
       "/data/user/0/game/files/AB/Lua"},
      {"IOS", RuntimePlatform::IPhonePlayer, [] { return std::make_unique<IOSAppPath>(); },
       "/app/assets", "IOS", "/app/assets/IOS/", "/data/user/0/game/files/",
       "/data/user/0/game/files//AB/", "/data/user/0/game/files//AB/", "/app/assets/Windows/Lua"},
      {"WebGL", RuntimePlatform::WebGLPlayer, [] { return std::make_unique<WebGLAppPath>(); },
       "/app/assets", "WebGLPlayer", "/app/assets", "/app/assets/WebPlayer/",
       "/app/assets/WebPlayer/", "/app/assets/WebPlayer/", "/app/assets/Windows/Lua"},
      {"Windows", RuntimePlatform::WindowsPlayer, [] { return std::make_unique<WinAppPath>(); },
       "/app/assets", "Windows", "/app/assets", R"(\app\assets\Windows\)",
       R"(\app\assets\Windows\)", R"(\app\assets\Windows\)", R"(\app\assets\Windows\Lua)"},
  };
  for (const PathsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before any path is asked for, since the separator and the browser's platform name are
    // read from it at call time.
    Application::SetPlatform(c.platform);
    std::unique_ptr<IAppPath> paths = c.make();
    EXPECT_EQ(paths->applicationPath(), c.applicationPath);
    EXPECT_EQ(paths->PlatformName(), c.PlatformName);
    EXPECT_EQ(paths->ExtractABPath(), c.ExtractABPath);
    EXPECT_EQ(paths->operablePath(), c.operablePath);
    EXPECT_EQ(paths->AbPath(), c.AbPath);
    EXPECT_EQ(paths->getPbPath(), c.getPbPath);
    EXPECT_EQ(paths->LuaSrcPath(), c.LuaSrcPath);
  }
}

TEST_F(AppPathTest, TheProtocolDataRootIsComputedOnceAndTheWritableRootEveryTime) {
  // The first getPbPath() call fills the cache, so moving the data folder changes operablePath()
  // and AbPath() but not the protocol-data root.
  AndAppPath paths;
  EXPECT_EQ(paths.getPbPath(), "/data/user/0/game/files//AB/");
  host::fs::SetPersistentDataPath("/moved");
  EXPECT_EQ(paths.getPbPath(), "/data/user/0/game/files//AB/");
  EXPECT_EQ(paths.operablePath(), "/moved/");
  EXPECT_EQ(paths.AbPath(), "/moved//AB/");
}

TEST_F(AppPathTest, TheHolderKeepsOneAndroidProvider) {
  EXPECT_EQ(&AppPathSington::Instance(), &AppPathSington::Ins());
  IAppPath& provider = AppPathSington::Ins().AppPath();
  EXPECT_EQ(&provider, &AppPathSington::Instance().AppPath());
  EXPECT_NE(dynamic_cast<AndAppPath*>(&provider), nullptr);
  // Even on another platform setting: the build always uses the Android layout.
  Application::SetPlatform(RuntimePlatform::WindowsPlayer);
  EXPECT_EQ(AppPathSington::Ins().AppPath().PlatformName(), "Android");
}

TEST_F(AppPathTest, AndroidScriptFolderFollowsTheHoldersProvider) {
  // Gives this one object another writable root. Its operablePath() follows the override, but its
  // script folder still comes from the provider in the holder.
  struct Elsewhere : AndAppPath {
    std::string initOpreablePath() override { return "/elsewhere/"; }
  } paths;
  EXPECT_EQ(paths.operablePath(), "/elsewhere/");
  EXPECT_EQ(paths.LuaSrcPath(), "/data/user/0/game/files/AB/Lua");
}

TEST_F(AppPathTest, FormalPathUsesThePlatformSeparator) {
  for (RuntimePlatform platform :
       {RuntimePlatform::Android, RuntimePlatform::IPhonePlayer, RuntimePlatform::WebGLPlayer,
        RuntimePlatform::WindowsPlayer, RuntimePlatform::LinuxPlayer}) {
    SCOPED_TRACE(host::engine::RuntimePlatformName(platform));
    Application::SetPlatform(platform);
    // Only "/" is ever replaced, so text with backslashes comes back unchanged on every platform.
    EXPECT_EQ(Ext::FormalPath(R"(C:\no\forward\slash)"), R"(C:\no\forward\slash)");
    EXPECT_EQ(Ext::FormalPath(""), "");
  }
  Application::SetPlatform(RuntimePlatform::Android);
  EXPECT_EQ(Ext::FormalPath("a/b//c/"), "a/b//c/");
  Application::SetPlatform(RuntimePlatform::WindowsPlayer);
  // Each "/" is replaced singly, so the doubled separator stays doubled.
  EXPECT_EQ(Ext::FormalPath("a/b//c/"), R"(a\b\\c\)");
}

TEST_F(AppPathTest, CombineInsertsOneSeparator) {
  EXPECT_EQ(Ext::Combine("/a", "b"), "/a/b");
  EXPECT_EQ(Ext::Combine("/a/", "b"), "/a/b");
  EXPECT_EQ(Ext::Combine("", "b"), "b");
  EXPECT_EQ(Ext::Combine("/a", ""), "/a");
  Application::SetPlatform(RuntimePlatform::WindowsPlayer);
  EXPECT_EQ(Ext::Combine(R"(C:\a)", "b"), R"(C:\a\b)");
  EXPECT_EQ(Ext::Combine(R"(C:\a\)", "b"), R"(C:\a\b)");
  // The "/" at the end is accepted on Windows as well, and Combine() leaves the slashes already in
  // `head` alone.
  EXPECT_EQ(Ext::Combine("C:/a/", "b"), "C:/a/b");
}

TEST_F(AppPathTest, EditorRootNeedsTheEditorKitRegistered) {
  AppPathEditor2RuntimeKit& kit = AppPathEditor2RuntimeKit::Instance();
  const std::string tips =
      "com.zelt.ostrel.applicationpath error, you have not regitered package, yet as is not "
      "allowed!!!";
  EXPECT_EQ(AppPathEditor2RuntimeKit::nullTips().Message(), tips);
  AndAppPath android;
  // Caught by hand to compare the message; without ADD_FAILURE a call that did not throw would
  // pass unnoticed. The editor function is called directly, so the test does not depend on running
  // in the editor.
  try {
    android.initOpreablePathOnEditor();
    ADD_FAILURE() << "no error before registration";
  } catch (const host::Exception& e) {
    EXPECT_EQ(e.Message(), tips);
  }
  EXPECT_THROW(kit.GetPlatformName(), host::Exception);
  EXPECT_THROW(kit.LuaSrcPath(), host::Exception);
  EXPECT_THROW(kit.GetLuaAbMode(), host::Exception);
  // The browser's editor root is its packaged folder, with or without the kit.
  EXPECT_EQ(WebGLAppPath().initOpreablePathOnEditor(), "/app/assets/WebPlayer/");

  kit.Register([] { return std::string("Android"); }, "/project/Library/Operable", true);
  EXPECT_EQ(kit.GetPlatformName(), "Android");
  EXPECT_EQ(kit.OpreablePath(), "/project/Library/Operable");
  EXPECT_TRUE(kit.GetLuaAbMode());
  EXPECT_THROW(kit.LuaSrcPath(), host::Exception);  // left as it was
  // The registered root has no separator at its end, so Combine() adds one before the platform
  // name and the final "/" closes the path.
  EXPECT_EQ(android.initOpreablePathOnEditor(), "/project/Library/Operable/Android/");
  EXPECT_EQ(IOSAppPath().initOpreablePathOnEditor(), "/project/Library/Operable/IOS/");
  Application::SetPlatform(RuntimePlatform::WindowsPlayer);
  // The same registered root, now with "\" throughout: Combine() inserts one and FormalPath()
  // converts the rest.
  EXPECT_EQ(WinAppPath().initOpreablePathOnEditor(), R"(\project\Library\Operable\Windows\)");
}

}  // namespace
}  // namespace corvane::update::app_path
