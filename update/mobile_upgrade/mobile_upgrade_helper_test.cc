/*
 * Exercises the library's main-thread queue, message helpers, download table, start-game event and
 * folder deletion against simple test delegates. Work handed to CrossThreadKit waits in a queue
 * until a pump takes it, and Prepare hangs such a pump on the EngineSingle component. Tests of
 * queued work therefore call Prepare first and then advance frames with RunFrames before they look
 * for an effect. Delivered messages land in the fixture's messages_. Download requests land in
 * downloads_, and their outcomes come back through OnLoaded and OnFail without waiting for a
 * frame.
 */
#include "update/mobile_upgrade/mobile_upgrade_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/engine/scene_manager.h"
#include "host/errors.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"
#include "update/mobile_upgrade/app_check_singleton.h"
#include "update/mobile_upgrade/directory_tool.h"
#include "update/mobile_upgrade/mobile_upgrade_test_fixture.h"
#include "update/mobile_upgrade/util.h"

namespace corvane::update::mobile_upgrade {
namespace {

using corvane::testing::LogCapture;
using corvane::testing::RunFrames;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

class HelperTest : public MobileUpgradeTest {
 protected:
  // Fills the delegates that the base fixture leaves unset, so that the two sets together satisfy
  // CheckBridge. DownLoadHandle captures this, so it must not be called once the fixture is gone;
  // TearDown resets the helper before that.
  void SetAllDelegates() {
    auto& h = MobileUpgradeHelper::Instance();
    h.DownLoadHandle = [this](std::string path, std::string url, std::string md5) {
      downloads_.push_back(path + " " + url + " " + md5);
    };
    h.IsDownLoading = [] { return false; };
    h.GetDownloadProgress = [] { return 0.0f; };
    h.GetDownloadSpeed = [] { return 0.0f; };
    h.GetDownloadState = [] { return FileDownloadState::STATE_NONE; };
    h.GetDownLoadFileMd5 = [](std::string) { return std::string(); };
    // These delegates share one type, so a loop over their addresses can give each of them the
    // same lambda.
    for (auto* text : {&h.CdnRootPath, &h.ApkUrl, &h.SoLibUrl, &h.PatchUrl, &h.LanguageConfig,
                       &h.ABReadOrWritePath, &h.ExtractABPath})
      *text = [] { return std::string(); };
  }
  // One entry per request that reached the host, written as "path url md5".
  std::vector<std::string> downloads_;
};

TEST_F(HelperTest, CheckBridgeNamesTheFirstMissingDelegate) {
  auto& h = MobileUpgradeHelper::Instance();
  SetAllDelegates();
  EXPECT_NO_THROW(h.CheckBridge());

  // With SoLibUrl the only one unset, the message is predictable and is compared in full,
  // character for character.
  h.SoLibUrl = {};
  try {
    h.CheckBridge();
    FAIL() << "no error";
  } catch (const host::Exception& e) {
    EXPECT_EQ(e.Message(),
              "com.zelt.ostrel.mobileupgrade error, you have not regitered SoLibUrl yet, but as is "
              "not allowed!!!");
  }
  // With several unset, the first in declaration order is named.
  h.ExtractABPath = {};
  // GetDownloadSpeed is declared before SoLibUrl and ExtractABPath, which are both still unset, so
  // its name is the one reported.
  h.GetDownloadSpeed = {};
  EXPECT_THAT([&] { h.CheckBridge(); },
              ::testing::ThrowsMessage<host::Exception>(HasSubstr("regitered GetDownloadSpeed ")));
  // MessageHandle comes before GetDownloadSpeed in turn. The space that ends the expected text
  // closes the name, so a longer name with the same start would not match.
  h.MessageHandle = {};
  EXPECT_THAT([&] { h.CheckBridge(); },
              ::testing::ThrowsMessage<host::Exception>(HasSubstr("regitered MessageHandle ")));
}

TEST_F(HelperTest, QueueRunsOneActionAFramePerPump) {
  auto& h = MobileUpgradeHelper::Instance();
  h.Prepare();
  EXPECT_TRUE(h.SupportServer());
  // One pump and three messages: two frames deliver 1 and 2, and 3 is still queued when Prepare is
  // called again.
  for (int i = 1; i <= 3; ++i) Util::SendMessage("m", std::to_string(i));
  RunFrames(1);
  ASSERT_EQ(messages_.size(), 1u);
  RunFrames(1);
  EXPECT_EQ(messages_.size(), 2u);

  // A second Prepare adds a second pump: two actions a frame.
  h.Prepare();
  // Message 3 is still waiting, so five are queued now. The next frame delivers 3 and 4 (four in
  // total), the one after it 5 and 6, and the last one 7 (seven in total).
  for (int i = 4; i <= 7; ++i) Util::SendMessage("m", std::to_string(i));
  RunFrames(1);
  EXPECT_EQ(messages_.size(), 4u);
  RunFrames(2);
  // Stops the test on a wrong size, because the loop below indexes seven entries.
  ASSERT_EQ(messages_.size(), 7u);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(std::get<std::string>(messages_[i].second), std::to_string(i + 1));
}

TEST_F(HelperTest, QueueTakesActionsFromManyThreadsAndFromActions) {
  MobileUpgradeHelper::Instance().Prepare();
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> ran = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // The queued actions refer to the local counter, so the queue has to be drained before the
      // test returns.
      for (int i = 0; i < kEach; ++i) CrossThreadKit::EnqueueThreadHandle([&] { ++ran; });
    });
  // The main thread pumps while the others enqueue.
  for (int frame = 0; ran < 5 && frame < 100000; ++frame) RunFrames(1);
  // The loop above ends at five runs, or at its frame limit, so a stalled queue fails the test
  // instead of hanging it.
  for (auto& t : threads) t.join();
  const int before = ran;
  // One pump runs one action a frame, so 8 * 25 = 200 frames are enough however few actions ran
  // before the join.
  RunFrames(kThreads * kEach);
  EXPECT_EQ(ran, kThreads * kEach);
  EXPECT_GE(before, 5);

  // An action that enqueues: the new one runs on a later frame, never in the same one.
  std::vector<std::string> order;
  CrossThreadKit::EnqueueThreadHandle([&] {
    order.push_back("outer");
    CrossThreadKit::EnqueueThreadHandle([&] { order.push_back("inner"); });
  });
  RunFrames(1);
  EXPECT_THAT(order, ElementsAre("outer"));
  RunFrames(1);
  EXPECT_THAT(order, ElementsAre("outer", "inner"));

  // A failing action is logged and dropped; the next runs on the next frame.
  LogCapture log;
  CrossThreadKit::EnqueueThreadHandle([] { throw host::InvalidOperationException("boom"); });
  CrossThreadKit::EnqueueThreadHandle([&] { order.push_back("after"); });
  RunFrames(1);
  EXPECT_TRUE(log.Contains("InvalidOperationException: boom"));
  // Still two entries: the failing action used up this frame's turn.
  EXPECT_EQ(order.size(), 2u);
  RunFrames(1);
  EXPECT_EQ(order.back(), "after");
}

TEST_F(HelperTest, LoopObjectDestroyedAndMadeAgain) {
  EngineSingle* first = EngineSingle::Instance();
  EXPECT_EQ(EngineSingle::Instance(), first);
  EXPECT_EQ(first->gameObject()->name(), "MobileUpgrade-EngineSingle");
  MobileUpgradeHelper::Instance().Prepare();
  int ticks = 0;
  // This handler sits on the same component as the pump, so ticks shows whether that component is
  // still being updated.
  first->RegisterUpdate([&] { ++ticks; });
  RunFrames(2);
  EXPECT_EQ(ticks, 2);

  // Kept across scene loads.
  host::engine::SceneManager::Register("next", 1, [](host::engine::Scene) {});
  host::engine::SceneManager::LoadScene("next");
  RunFrames(1);
  EXPECT_EQ(EngineSingle::Instance(), first);
  // One more frame takes ticks from 2 to 3, so the registered handlers survived the scene load
  // along with the component.
  EXPECT_EQ(ticks, 3);

  // The handlers go with the component: two more frames leave ticks at 3, and the message sent
  // next stays in the queue.
  EngineSingle::Clear();
  Util::SendMessage("m", 0.5f);
  RunFrames(2);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(messages_.empty());  // the pump went with the old component

  EngineSingle* second = EngineSingle::Instance();
  // The new component starts without handlers, so Prepare must be called again. Its pump then
  // delivers the message that was queued while there was no component.
  EXPECT_EQ(second->UpdateCount(), 0u);
  MobileUpgradeHelper::Instance().Prepare();
  RunFrames(1);
  EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(HelperTest, MessageHelpers) {
  MobileUpgradeHelper::Instance().Prepare();
  auto& app = AppCheckSingleton::Instance();
  // Progress above 1 is cut to 1, so 1.7 arrives as 1.0. LoadProgress sends the ratio, 1 of 4 as
  // 0.25, and sends 0 for a total of 0 instead of dividing by it.
  app.UpdateProgress(1.7f);
  app.UpdateProgress(0.25f);
  app.LoadProgress(1, 4);
  app.LoadProgress(5, 0);
  app.UnzipNotify();
  RunFrames(5);
  ASSERT_EQ(messages_.size(), 5u);
  EXPECT_THAT(
      messages_,
      ElementsAre(
          Pair("BootProgress", MessagePayload(1.0f)), Pair("BootProgress", MessagePayload(0.25f)),
          Pair("BootProgress", MessagePayload(0.25f)), Pair("BootProgress", MessagePayload(0.0f)),
          Pair("LOADING_TIPS",
               MessagePayload(std::string("正在解压资源中，不消耗流量，请耐心等待!")))));
  // A message whose handle is gone by the time it runs is dropped.
  MobileUpgradeHelper::Instance().MessageHandle = {};
  app.UpdateProgress(0.5f);
  EXPECT_NO_THROW(RunFrames(1));
}

TEST_F(HelperTest, DownloadTable) {
  SetAllDelegates();
  auto& table = DownloadHelper::Instance();
  std::vector<std::string> events;
  auto on_fail = [&](DownLoadException kind, std::string desc) {
    events.push_back("fail " + std::to_string(static_cast<int>(kind)) + " " + desc);
  };
  table.RequestDownload(
      "/root/temp", "http://127.0.0.1/a.zip", [&] { events.push_back("a loaded"); }, on_fail,
      "md5a");
  EXPECT_THAT(downloads_, ElementsAre("/root/temp http://127.0.0.1/a.zip md5a"));

  // A second request for a URL in flight fails at once and never reaches the host.
  LogCapture log;
  // The refusal goes to this call's on_fail with kind 0. The first request keeps its entry, which
  // is why "a loaded" and not "dup" is recorded later.
  table.RequestDownload(
      "/root/temp", "http://127.0.0.1/a.zip", [&] { events.push_back("dup"); }, on_fail, "md5a");
  EXPECT_EQ(downloads_.size(), 1u);
  EXPECT_EQ(log.Count("com.zelt.ostrel.mobileupgrade: Don't invoke download-request repeatly!!!"),
            1u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0], HasSubstr("fail 0 "));

  // A URL that was not requested is ignored, and the second report for a.zip finds its entry
  // already gone, so these three reports add a single event.
  MobileUpgradeHelper::Instance().OnLoaded("http://127.0.0.1/never");
  MobileUpgradeHelper::Instance().OnLoaded("http://127.0.0.1/a.zip");
  MobileUpgradeHelper::Instance().OnLoaded("http://127.0.0.1/a.zip");
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], "a loaded");

  // The host may report from its own thread; the URL can be asked for again afterwards.
  table.RequestDownload("/root/temp", "http://127.0.0.1/a.zip", {}, on_fail, "md5a");
  // on_fail runs on the reporting thread itself, so no frame is needed. The join makes its
  // push_back finish before events is read.
  std::thread([] {
    MobileUpgradeHelper::Instance().OnFail("http://127.0.0.1/a.zip",
                                           DownLoadException::MD5InconsistentException, "bad md5");
  }).join();
  EXPECT_EQ(events.back(), "fail 1 bad md5");

  // A host that raises leaves no entry behind.
  MobileUpgradeHelper::Instance().DownLoadHandle = [](std::string, std::string, std::string) {
    throw host::IOException("disk full");
  };
  EXPECT_THROW(table.RequestDownload("/r", "http://127.0.0.1/b.zip", {}, on_fail, "m"),
               host::IOException);
  // An unset handle makes the request raise as well, and this path too must leave the table
  // without an entry.
  MobileUpgradeHelper::Instance().DownLoadHandle = {};
  EXPECT_THROW(table.RequestDownload("/r", "http://127.0.0.1/b.zip", {}, on_fail, "m"),
               host::Exception);
  SetAllDelegates();
  // Would be refused as a repeat if either failed attempt above had left b.zip in the table.
  table.RequestDownload("/r", "http://127.0.0.1/b.zip", {}, on_fail, "m");
  EXPECT_EQ(downloads_.back(), "/r http://127.0.0.1/b.zip m");
}

TEST_F(HelperTest, StartGameEventTakesSubscribersFromAnyThread) {
  auto& event = MobileUpgradeHelper::Instance().StartGameEvent;
  std::atomic<int> calls = 0;
  std::vector<std::thread> threads;
  std::vector<ActionEvent::Token> tokens(8);
  // i is captured by value and each thread writes its own slot of tokens, so Add is the only
  // contended call.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { tokens[i] = event.Add([&] { ++calls; }); });
  for (auto& t : threads) t.join();
  event.Invoke();
  EXPECT_EQ(calls, 8);
  EXPECT_TRUE(event.Remove(tokens[3]));
  // A token can be removed once. Seven subscribers remain, so the second Invoke takes calls from 8
  // to 8 + 7 = 15.
  EXPECT_FALSE(event.Remove(tokens[3]));
  event.Invoke();
  EXPECT_EQ(calls, 15);
}

TEST_F(HelperTest, DeleteDirectoryRemovesTheTreeButNotWhatLinksPointAt) {
  dir_.Write("tree/a.txt", "a");
  dir_.Write("tree/sub/deep/b.txt", "b");
  dir_.Write("outside/keep.txt", "k");
  // The link lies inside the tree but points outside it, so the deletion has to remove the link
  // itself without descending through it.
  std::filesystem::create_directory_symlink(dir_ / "outside", dir_ / "tree/link");
  DirectoryTool::DeleteDirectory(dir_ / "tree");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "tree"));
  EXPECT_EQ(dir_.Read("outside/keep.txt"), "k");
  EXPECT_NO_THROW(DirectoryTool::DeleteDirectory(dir_ / "absent"));

  // A failure stops the deletion silently; what was not reached stays.
  dir_.Write("tree2/a.txt", "a");
  dir_.Write("tree2/sub/b.txt", "b");
  // Only the deletion of b.txt raises. The file directly in tree2 is already gone by the time the
  // subfolder is reached.
  host::fs::SetFaultHookForTest([](host::fs::Op op, const host::fs::Path& path) {
    if (op == host::fs::Op::Delete && path.filename() == "b.txt") throw host::IOException("locked");
  });
  EXPECT_NO_THROW(DirectoryTool::DeleteDirectory(dir_ / "tree2"));
  // The hook stays in force until it is replaced, so it is cleared before other file work follows.
  host::fs::SetFaultHookForTest({});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "tree2/a.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "tree2/sub/b.txt"));
}

}  // namespace
}  // namespace corvane::update::mobile_upgrade
