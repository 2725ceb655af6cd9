/*
 * Checks the resource-update calls end to end against a packaged catalog and a test HTTP server,
 * by the order, frame and text of what their callbacks report. The fixture swaps the two
 * asset-system request functions for wrappers that record the keys, can throw or return a failed
 * handle, and otherwise forward to the originals. A test starts a call, then lets Settle run
 * frames until a final callback has written into outcome_. Handles pass through Watch, so Final
 * can tell whether they were released by then.
 */
#include "update/startup_resource_update_api.h"

#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/assets/asset_bundle_writer.h"
#include "host/assets/assets.h"
#include "host/assets/content_catalog.h"
#include "host/engine/time.h"
#include "host/errors.h"
#include "startup/startup_catalog_test_support.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"
#include "update/testdata/catalog_decision.h"

namespace corvane::update {

// Friend of the class under test, so it can reach the private Requests struct. AssetRequests
// returns a reference, so assigning through it replaces the stored functions themselves, not a
// copy.
struct StartupResourceUpdateApiTestPeer {
  using RequestSet = StartupResourceUpdateApi::Requests;
  static RequestSet& Requests() { return StartupResourceUpdateApi::AssetRequests(); }
};

namespace {

namespace assets = host::assets;
using Peer = StartupResourceUpdateApiTestPeer;
using CatalogResult = startup::StartupAssetsCatalogPreparationResult;

std::int64_t Frame() { return host::engine::Time::frameCount(); }

// What a call reported, in order, and on which frames.
struct Outcome {
  std::vector<std::string> calls;
  std::int64_t final_frame = -1;
  // Every handle the call took was released before its final callback.
  bool released_before_final = false;
};

class StartupResourceUpdateApiTest : public startup::testing::CatalogTestBase {
 protected:
  void SetUp() override {
    CatalogTestBase::SetUp();
    // Copied before the wrappers go in, both for them to forward to and for TearDown to put back.
    defaults_ = Peer::Requests();
    // The requests go to the asset system; the test sees the keys and keeps the handles.
    Peer::Requests().get_download_size = [this](std::vector<std::string> keys) {
      // Recorded before the throw, so a row whose request throws still expects its keys here.
      size_keys_.push_back(keys);
      if (throw_on_size_) throw host::InvalidOperationException("size boom");
      auto handle = defaults_.get_download_size(std::move(keys));
      Watch(handle);
      return handle;
    };
    Peer::Requests().download_dependencies = [this](std::vector<std::string> keys) {
      download_keys_.push_back(keys);
      if (throw_on_download_) throw host::InvalidOperationException("download boom");
      auto handle = fail_download_silently_ ? FailedWithoutError()
                                            : defaults_.download_dependencies(std::move(keys));
      Watch(handle);
      return handle;
    };
    WritePackagedCatalog();
  }
  void TearDown() override {
    // The wrappers capture this fixture; left in place, they could be called by a later test after
    // it is gone.
    Peer::Requests() = defaults_;
    CatalogTestBase::TearDown();
  }

  // One bundle lies in the packaged data, one is served over HTTP and one answers 404, so a key
  // picks which path a download takes.
  void WritePackagedCatalog() {
    const auto remote = assets::AssetBundleWriter().AddText("Remote/Text", "from afar").ToBytes();
    server_.Serve("/b/remote.bundle", std::string(remote.begin(), remote.end()));
    server_.SetFault("/b/broken.bundle", corvane::testing::HttpFault{.status = 404});
    const std::filesystem::path runtime =
        host::fs::PackagedDataPath() / std::string(assets::kRuntimeFolderName);
    assets::AssetBundleWriter().AddText("Local/Text", "at hand").WriteTo(runtime / "local.bundle");
    auto catalog = assets::ContentCatalogData::CreateDefault();
    catalog.AddBundle("local", "{RuntimePath}/local.bundle", {"local", "", 0, 0, 512});
    catalog.AddBundle("remote", server_.Url("/b/remote.bundle"), {"remote", "", 0, 0, 4096});
    catalog.AddBundle("broken", server_.Url("/b/broken.bundle"), {"broken", "", 0, 0, 100});
    catalog.AddBundledAsset("Local/Text", "Local/Text", "TextAsset", {"local"});
    catalog.AddBundledAsset("Remote/Text", "Remote/Text", "TextAsset", {"remote"});
    // A second key into the same bundle: asking for both Remote/Text and Remote/Other must still
    // fetch it once.
    catalog.AddBundledAsset("Remote/Other", "Remote/Text", "TextAsset", {"remote"});
    catalog.AddBundledAsset("Broken/Text", "Broken/Text", "TextAsset", {"broken"});
    catalog.WriteTo(runtime / "catalog.json");
  }

  // A failed operation that carries no error.
  static assets::AsyncOperationHandle<std::vector<std::any>> FailedWithoutError() {
    auto op =
        assets::detail::Operation::Create("FailedWithoutError", typeid(std::vector<std::any>));
    // Completes with an empty value, no success and a null error, which leaves the call nothing to
    // quote and brings out its fallback message.
    op->Complete(std::any(std::vector<std::any>{}), false, nullptr);
    return assets::AsyncOperationHandle<std::vector<std::any>>(op);
  }

  void Watch(const assets::AsyncOperationHandle<>& handle) {
    handles_.push_back(handle);
    // The frame of the latest completion is the earliest at which the outcome can be known;
    // DownloadTable wants the final callback after it.
    handle.Completed([this](const assets::AsyncOperationHandle<>&) { last_done_frame_ = Frame(); });
  }

  // Callbacks that write into `outcome_`.
  StartupResourceUpdateApi::ProgressCallback OnProgress() {
    // std::to_string prints a float with six decimals, so a progress of 1 reads "progress
    // 1.000000", the text in kDone.
    return [this](float p) { outcome_.calls.push_back("progress " + std::to_string(p)); };
  }
  StartupResourceUpdateApi::CompleteCallback OnComplete() {
    return [this] { Final("complete"); };
  }
  StartupResourceUpdateApi::FailedCallback OnFailed() {
    return [this](const std::string& message) { Final("failed: " + message); };
  }
  void Final(std::string call) {
    outcome_.calls.push_back(std::move(call));
    outcome_.final_frame = Frame();
    // Starts true and falls on the first handle still valid, so a call that took no handles counts
    // as having released them.
    outcome_.released_before_final = true;
    for (const auto& handle : handles_)
      if (handle.IsValid()) outcome_.released_before_final = false;
  }

  // Runs frames until the final callback, and a few more to see that nothing else comes.
  void Settle() {
    EXPECT_TRUE(corvane::testing::RunFramesUntil([&] { return outcome_.final_frame >= 0; }));
    // A second final callback or a late progress report in these frames would add to
    // outcome_.calls and fail the comparison.
    corvane::testing::RunFrames(3);
  }

  corvane::testing::HttpServer server_;
  Peer::RequestSet defaults_;
  std::vector<std::vector<std::string>> size_keys_, download_keys_;
  std::vector<assets::AsyncOperationHandle<>> handles_;
  std::int64_t last_done_frame_ = -1;
  bool throw_on_size_ = false;
  bool throw_on_download_ = false;
  bool fail_download_silently_ = false;
  Outcome outcome_;
};

const std::string kDone = "progress 1.000000";

TEST_F(StartupResourceUpdateApiTest, DownloadTable) {
  using Keys = std::vector<std::string>;
  const struct {
    const char* name;
    Keys keys;
    std::vector<Keys> sized, downloaded;
    std::vector<std::string> calls;
    bool throw_on_size = false, throw_on_download = false, fail_download_silently = false;
  } cases[] = {
      {"no keys", {}, {}, {}, {kDone, "complete"}},
      {"only blank keys", {"", "  ", "\t"}, {}, {}, {kDone, "complete"}},
      {"blank and duplicate keys asked once, trimmed, in order",
       {" Remote/Text ", "", "Remote/Other", "Remote/Text", "Local/Text "},
       {{"Remote/Text", "Remote/Other", "Local/Text"}},
       {{"Remote/Text", "Remote/Other", "Local/Text"}},
       {kDone, "complete"}},
      {"everything local already: no download",
       {"Local/Text"},
       {{"Local/Text"}},
       {},
       {kDone, "complete"}},
      {"size failure",
       {"Nope"},
       {{"Nope"}},
       {},
       {"failed: InvalidKeyException: No location found for key=Nope, type=Object."}},
      {"download failure", {"Broken/Text"}, {{"Broken/Text"}}, {{"Broken/Text"}}, {}},
      {"download failure without an error",
       {"Remote/Text"},
       {{"Remote/Text"}},
       {{"Remote/Text"}},
       {"failed: StartupResources DownloadDependenciesAsync error"},
       false,
       false,
       true},
      {"size request throws when started",
       {"Remote/Text"},
       {{"Remote/Text"}},
       {},
       {"failed: StartupResources GetDownloadSizeAsync exception: size boom"},
       true},
      {"download request throws when started",
       {"Remote/Text"},
       {{"Remote/Text"}},
       {{"Remote/Text"}},
       {"failed: StartupResources DownloadDependenciesAsync exception: download boom"},
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp before the body, so each row first undoes the previous
    // setup; the last one is undone by the framework's own TearDown.
    TearDown();
    provider_ = std::make_shared<startup::testing::FakeCatalogProvider>();
    size_keys_.clear();
    download_keys_.clear();
    handles_.clear();
    last_done_frame_ = -1;
    outcome_ = {};
    SetUp();
    throw_on_size_ = c.throw_on_size;
    throw_on_download_ = c.throw_on_download;
    fail_download_silently_ = c.fail_download_silently;
    testdata::DecideTargetCatalog(*provider_, CatalogResult::Succeeded(true, "1.0.0", false, "ok"));

    const std::int64_t asked = Frame();
    StartupResourceUpdateApi::DownloadDependencies(c.keys, OnProgress(), OnComplete(), OnFailed());
    EXPECT_TRUE(outcome_.calls.empty()) << "never inside the call";
    Settle();

    // Checked by prefix and status alone; the row's own calls list stays empty.
    if (std::string(c.name) == "download failure") {
      ASSERT_EQ(outcome_.calls.size(), 1u);
      EXPECT_TRUE(outcome_.calls[0].starts_with("failed: ")) << outcome_.calls[0];
      EXPECT_NE(outcome_.calls[0].find("404"), std::string::npos) << outcome_.calls[0];
    } else {
      EXPECT_EQ(outcome_.calls, c.calls);
    }
    EXPECT_EQ(size_keys_, c.sized);
    EXPECT_EQ(download_keys_, c.downloaded);
    EXPECT_TRUE(outcome_.released_before_final);
    // For example, with a call asked on frame 10 and its last handle done on 14, the callback must
    // come on 15 or later; with no handles last_done_frame_ is -1 and 11 will do.
    EXPECT_GT(outcome_.final_frame, std::max(asked, last_done_frame_)) << "on a later frame";
  }
  // Counted over the whole table: the rows after the blank-and-duplicate one that ask for
  // Remote/Text throw or get a ready-made failed handle, so none fetches the bundle again.
  EXPECT_EQ(server_.RequestCount("/b/remote.bundle"), 1u);
}

// The decision's message must arrive without a prefix, unlike a preparation that throws, and the
// empty size_keys_ shows the call stopped before its first request.
TEST_F(StartupResourceUpdateApiTest, AnUnsuccessfulCatalogDecisionAsksNothingOfTheAssetSystem) {
  testdata::DecideTargetCatalog(*provider_,
                                CatalogResult::Failed("目标 Catalog 校验失败。", true, "1.0.0"));
  StartupResourceUpdateApi::UpdateCatalogAndDownloadDependencies({"Remote/Text"}, OnProgress(),
                                                                 OnComplete(), OnFailed());
  Settle();
  EXPECT_EQ(outcome_.calls, std::vector<std::string>{"failed: 目标 Catalog 校验失败。"});
  EXPECT_TRUE(size_keys_.empty());
}

TEST_F(StartupResourceUpdateApiTest, ACatalogThatCannotBePreparedIsReportedWithItsPrefix) {
  // No remote configuration can be asked for: the decision raises.
  startup::testing::SetPackagedConfig("");
  StartupResourceUpdateApi::DownloadDependencies({"Remote/Text"}, OnProgress(), OnComplete(),
                                                 OnFailed());
  Settle();
  ASSERT_EQ(outcome_.calls.size(), 1u);
  EXPECT_TRUE(outcome_.calls[0].starts_with(
      "failed: StartupResources encrypted Catalog preparation exception: "))
      << outcome_.calls[0];

  // Resets final_frame to -1; otherwise Settle would take the first call's ending for the
  // second's.
  outcome_ = {};
  StartupResourceUpdateApi::UpdateCatalogOnly(OnComplete(), OnFailed());
  Settle();
  ASSERT_EQ(outcome_.calls.size(), 1u);
  EXPECT_TRUE(outcome_.calls[0].starts_with(
      "failed: StartupCatalog encrypted Catalog preparation exception: "))
      << outcome_.calls[0];
  EXPECT_EQ(outcome_.calls[0].find("InvalidOperationException"), std::string::npos)
      << "the error's message, without its type";
}

TEST_F(StartupResourceUpdateApiTest, CatalogOnlyReportsTheDecisionOnALaterFrame) {
  testdata::DecideTargetCatalog(*provider_, CatalogResult::Succeeded(false, "2.0.0", true, "ok"));
  const std::int64_t asked = Frame();
  StartupResourceUpdateApi::UpdateCatalogOnly(OnComplete(), OnFailed());
  EXPECT_TRUE(outcome_.calls.empty());
  Settle();
  EXPECT_EQ(outcome_.calls, std::vector<std::string>{"complete"}) << "no progress";
  // The decision was already settled, so the outcome is known on the asking frame and the callback
  // is due on exactly the next one.
  EXPECT_EQ(outcome_.final_frame, asked + 1);
  EXPECT_TRUE(size_keys_.empty());

  // Neither callback: it completes silently.
  StartupResourceUpdateApi::UpdateCatalogOnly(nullptr, nullptr);
  StartupResourceUpdateApi::DownloadDependencies({}, nullptr, nullptr, nullptr);
  // Nothing writes to outcome_ without callbacks, so Settle has no ending to wait for and a fixed
  // number of frames is run.
  corvane::testing::RunFrames(3);
  EXPECT_FALSE(log_.Contains("OnlineUpdate"));
}

}  // namespace
}  // namespace corvane::update
