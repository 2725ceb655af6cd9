// Shared by the app-check tests: a host whose downloads the test answers (requests recorded,
// state, progress and speed scripted), a canvas for the system dialog, real zip archives, and an
// Android app check that records what reached its error exit.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/android/device_classes.h"
#include "host/engine/game_object.h"
#include "host/ui/button.h"
#include "host/ui/canvas_scaler.h"
#include "host/ui/rect_layout.h"
#include "host/ui/text.h"
#include "host/zip/zip.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"
#include "update/mobile_upgrade/abs_app_check.h"
#include "update/mobile_upgrade/and_app_check.h"
#include "update/mobile_upgrade/mobile_upgrade_test_fixture.h"

namespace corvane::update::mobile_upgrade {

// Keeps the real error handling and only listens in, so a test can check both the recorded text
// and the dialog it leads to.
class RecordingAndAppCheck : public AndAppCheck {
 public:
  void ErrorExit(std::string error) override {
    // Recorded before the base call, because the string is moved away there.
    errors.push_back(error);
    AndAppCheck::ErrorExit(std::move(error));
  }
  std::vector<std::string> errors;
};

// One request as the download hook received it; no transfer takes place.
struct HostDownload {
  std::string localPath, url, md5;
};

// Wires the hooks to members of the fixture. Most of them read their member when called, so a test
// can change progress, state or address while an action is running.
class AppCheckTest : public MobileUpgradeTest {
 protected:
  void SetUp() override {
    MobileUpgradeTest::SetUp();
    // Has to exist before the first dialog is shown.
    auto* canvas = host::engine::GameObject::CreateUI("Canvas");
    host::ui::StretchToParent(*canvas->rectTransform());
    canvas->AddComponent<host::ui::CanvasScaler>();
    auto& h = MobileUpgradeHelper::Instance();
    // Nothing is fetched: the test creates the file itself and reports it with OnLoaded.
    h.DownLoadHandle = [this](std::string path, std::string url, std::string md5) {
      downloads_.push_back({path, url, md5});
    };
    h.IsDownLoading = [] { return false; };
    h.GetDownloadProgress = [this] { return progress_; };
    h.GetDownloadSpeed = [this] { return speed_; };
    h.GetDownloadState = [this] { return state_; };
    h.GetDownLoadFileMd5 = [this](std::string name) {
      md5_asked_.push_back(name);
      // A name without an entry gets a fixed, well-formed MD5, so a test adds an entry only when
      // the value matters.
      auto it = md5s_.find(name);
      return it == md5s_.end() ? std::string("0123456789abcdef0123456789abcdef") : it->second;
    };
    h.CdnRootPath = [] { return std::string("http://127.0.0.1:1/cdn"); };
    h.ApkUrl = [this] { return apk_url_; };
    h.SoLibUrl = [] { return std::string("http://127.0.0.1:1/so/"); };
    h.PatchUrl = [this] {
      // Counted so a test can show that one check asks for the address once.
      ++patch_url_asked_;
      return std::string("http://127.0.0.1:1/patch/");
    };
    h.LanguageConfig = [] { return std::string(); };
    h.ABReadOrWritePath = [this] { return Root("ab"); };
    h.ExtractABPath = [] { return std::string("Android"); };
    // Called last, when the hooks above are in place.
    h.Prepare();
  }

  std::string Root(std::string_view name = {}) const {
    // An empty name is handled apart because joining it would leave a separator at the end, and
    // tests compare this path as text.
    return name.empty() ? (dir_ / "root").string() : (dir_ / "root" / name).string();
  }
  void WriteRes(std::string_view version) { dir_.Write("root/ResVersion", version); }
  static void MakeZip(const std::filesystem::path& path,
                      const std::vector<std::pair<std::string, std::string>>& files) {
    // Creates the folders first, so tests can place an archive under a path that does not exist
    // yet.
    std::filesystem::create_directories(path.parent_path());
    host::zip::ZipWriter writer;
    for (const auto& [name, content] : files) writer.AddFile(name, content);
    writer.WriteTo(path);
  }
  // Runs frames until `done`, letting Java and zip threads work (bounded in real time).
  static bool Until(const std::function<bool()>& done) {
    // The limit is real time because Java and zip threads do not follow the simulated frames.
    // Callers should check the result, since a timeout does not fail the test here.
    return corvane::testing::RunFramesUntil(done, std::chrono::seconds(20), 0.05);
  }

  std::string DialogText() const {
    auto* view = SystemDialogView::Instance().view();
    // A hidden dialog gives empty text even though its view may still hold the old message.
    if (!view || !SystemDialogView::Instance().IsShowing()) return {};
    return view->transform()
        ->Find("RootPanel/Panel/LabContent")
        ->gameObject()
        ->GetComponent<host::ui::Text>()
        ->text();
  }
  // False when there is no view or no such button, so a press that went nowhere shows up in the
  // test's expectation.
  bool Press(std::string_view button) const {
    auto* view = SystemDialogView::Instance().view();
    if (!view) return false;
    auto* node = view->transform()->Find(std::string("RootPanel/Panel/") + std::string(button));
    return node && node->gameObject()->GetComponent<host::ui::Button>()->Click();
  }
  // The names of the recorded calls in order, over the whole list and not just since the last
  // query.
  std::vector<std::string> UtilityMethods() const {
    std::vector<std::string> methods;
    for (const auto& call : host::android::Device::UtilityCalls()) methods.push_back(call.method);
    return methods;
  }
  std::vector<std::string> Tips() const {
    std::vector<std::string> tips;
    // Tips are sent as strings; a payload of another type would make this throw.
    for (const auto& [command, payload] : messages_)
      if (command == "LOADING_TIPS") tips.push_back(std::get<std::string>(payload));
    return tips;
  }

  std::vector<HostDownload> downloads_;
  std::vector<std::string> md5_asked_;
  // MD5 answers by file name; see the hook above for names that are not listed.
  std::map<std::string, std::string> md5s_;
  float progress_ = 0;
  float speed_ = 0;
  FileDownloadState state_ = FileDownloadState::STATE_NONE;
  // Nothing is expected to listen on this port, so a test that needs a working address has to set
  // its own.
  std::string apk_url_ = "http://127.0.0.1:1/game.apk";
  int patch_url_asked_ = 0;
};

}  // namespace corvane::update::mobile_upgrade
