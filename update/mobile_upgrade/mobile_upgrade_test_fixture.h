// Shared by the library's tests: a fresh engine, a fresh library (delegates, queue, download
// table, texts, dialog, comparer), the Java side's default classes, and a temp root folder that
// the host delegates name.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/android/bootstrap_library.h"
#include "host/android/java.h"
#include "host/fs/fs.h"
#include "host/ios/ios_native.h"
#include "testing/engine_test.h"
#include "testing/temp_dir.h"
#include "update/mobile_upgrade/cross_thread_kit.h"
#include "update/mobile_upgrade/download_helper.h"
#include "update/mobile_upgrade/engine_single.h"
#include "update/mobile_upgrade/language_config.h"
#include "update/mobile_upgrade/mobile_upgrade_helper.h"
#include "update/mobile_upgrade/package_android_context.h"
#include "update/mobile_upgrade/package_ios_context.h"
#include "update/mobile_upgrade/system_dialog_view.h"
#include "update/mobile_upgrade/version_compare.h"

namespace corvane::update::mobile_upgrade {

// Puts the library's shared state back to its start. It is inline because more than one test file
// includes this header. A singleton that keeps state between tests needs a line here, or one
// test's values would show up in the next.
inline void ResetLibraryForTest() {
  host::android::JavaRuntime::ResetForTest();
  host::android::BootstrapLibrary::ResetForTest();
  host::ios::NativeSide::ResetForTest();
  MobileUpgradeHelper::ResetForTest();
  CrossThreadKit::ResetForTest();
  DownloadHelper::Instance().ResetForTest();
  LanguageConfig::ResetForTest();
  SystemDialogView::ResetForTest();
  VersionCompareKit::ResetForTest();
}

class MobileUpgradeTest : public corvane::testing::EngineTest {
 protected:
  // The reset has to come before the delegates are set, since it would clear them again.
  void SetUp() override {
    EngineTest::SetUp();
    ResetLibraryForTest();
    host::fs::SetPersistentDataPath(dir_ / "persistent");
    host::fs::SetPackagedDataPath(dir_ / "packaged");
    auto& h = MobileUpgradeHelper::Instance();
    // The delegates capture this and read dir_ and gm_ at the time of the call, so a test that
    // changes gm_ affects the next GmVersion call.
    h.MessageHandle = [this](std::string command, MessagePayload payload) {
      messages_.emplace_back(std::move(command), std::move(payload));
    };
    h.ReadOrWriteRootPath = [this] { return (dir_ / "root").string(); };
    h.PlatformName = [] { return std::string("Android"); };
    h.GmVersion = [this] { return gm_; };
  }
  // Mirrors SetUp: the library lets go of the delegates that point into this fixture before the
  // fixture is destroyed, and the base is torn down last.
  void TearDown() override {
    ResetLibraryForTest();
    host::fs::SetPersistentDataPath({});
    host::fs::SetPackagedDataPath({});
    EngineTest::TearDown();
  }

  corvane::testing::TempDir dir_;
  std::string gm_ = "1.0.0";
  // Delivered messages as command and payload, in order of arrival.
  std::vector<std::pair<std::string, MessagePayload>> messages_;
};

}  // namespace corvane::update::mobile_upgrade
