/*
 * Drives the avatar service through real frames against a local HTTP server and a temporary data
 * folder. The fixture prepares two good pictures of different widths and one broken one, so a test
 * can tell by width which picture a target shows. Most tests start SetAvatarAsync, run frames in
 * Await until the task completes, then compare the target, the server's request count, the log and
 * the caches. Request counts show which source answered, since neither the memory cache nor the
 * disk cache reaches the server.
 */
#include "ui/media/avatar_service.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/engine/application.h"
#include "host/engine/game_object.h"
#include "host/engine/time.h"
#include "host/fs/fs.h"
#include "host/http/png.h"
#include "host/ui/button.h"
#include "host/ui/image.h"
#include "host/ui/texture2d.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::ui::media {
namespace {

using namespace std::chrono_literals;
using host::engine::GameObject;
using host::tasks::CancellationSource;
using host::ui::Image;
using host::ui::RawImage;
using testing::HttpFault;
using testing::RunFramesUntil;

// A real PNG of the given size, each pixel coloured by its place.
std::string PngOf(int width, int height) {
  // Red rises by 40 per column and green by 40 per row, so pixel (3, 2) is 120, 80, 200, 255 and a
  // swapped or shifted picture would compare unequal.
  host::http::PngImage image{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.rgba.insert(image.rgba.end(), {static_cast<std::uint8_t>(x * 40),
                                           static_cast<std::uint8_t>(y * 40), 200, 255});
  const std::vector<std::uint8_t> png = host::http::EncodePng(image);
  // Built from a range, because PNG data contains zero bytes that would cut off a C string.
  return std::string(png.begin(), png.end());
}

class AvatarServiceTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Must come before the first call of service(): the service creates its cache folder as it
    // wakes, under the path set at that time.
    host::fs::SetPersistentDataPath(dir.path());
    image = GameObject::CreateUI("Avatar")->AddComponent<Image>();
    raw = GameObject::CreateUI("RawAvatar")->AddComponent<RawImage>();
    server.Serve("/a.png", PngOf(4, 3), "image/png");
    server.Serve("/b.png", PngOf(2, 2), "image/png");
    // Served as a normal image response, so the failure comes from the content and not from the
    // request.
    server.Serve("/bad.png", "not a png at all", "image/png");
  }
  AvatarService& service() { return AvatarService::Instance(); }
  std::filesystem::path CachePath(const std::string& url) {
    return service().CacheFolder() / (AvatarService::HashUrl(url) + ".png");
  }
  // Runs frames until the task is done.
  void Await(const host::tasks::Task<void>& task) {
    // A failed ASSERT leaves only this helper; the test itself carries on with its next line.
    ASSERT_TRUE(RunFramesUntil([&] { return task.IsCompleted(); }, 20s));
  }
  // Gives 0 when there is no sprite or the sprite has no texture, so a comparison with a real
  // width fails instead of crashing.
  static int Width(const Image& target) {
    return target.sprite() && target.sprite()->texture() ? target.sprite()->texture()->width() : 0;
  }

  testing::TempDir dir;
  testing::HttpServer server;
  Image* image = nullptr;
  RawImage* raw = nullptr;
  const std::shared_ptr<const host::ui::Sprite> placeholder =
      std::make_shared<host::ui::Sprite>("placeholder", 8, 8);
};

TEST_F(AvatarServiceTest, OneServiceWithItsCacheFolder) {
  AvatarService& first = service();
  EXPECT_EQ(first.name(), "AvatarService");
  EXPECT_EQ(&service(), &first);
  EXPECT_EQ(first.CacheFolder(), dir.path() / "AvatarCache");
  EXPECT_TRUE(host::fs::DirectoryExists(first.CacheFolder()));
  // A second component destroys its own object.
  host::engine::Ref<GameObject> extra = GameObject::Create("Extra");
  extra->AddComponent<AvatarService>();
  // The duplicate asks for its object's destruction as it wakes; a frame is run before looking for
  // the effect.
  testing::RunFrames(1);
  EXPECT_FALSE(extra.IsAlive());
  EXPECT_EQ(&service(), &first);
  EXPECT_EQ(AvatarService::HashUrl("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(AvatarServiceTest, EmptyUrlShowsThePlaceholderAndAsksNobody) {
  service().SetAvatar(image, "", placeholder);
  // No frame has run: the routine goes as far as its first wait inside the call, and with an empty
  // URL it ends before any wait.
  EXPECT_EQ(image->sprite(), placeholder);
  service().SetAvatar(image, "");  // no placeholder: cleared
  EXPECT_EQ(image->sprite(), nullptr);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(AvatarServiceTest, DownloadThenMemoryThenDisk) {
  const std::string url = server.Url("/a.png");
  std::vector<float> progress;
  auto task = service().SetAvatarAsync(image, url, placeholder, nullptr,
                                       [&](float p) { progress.push_back(p); });
  EXPECT_EQ(image->sprite(), placeholder);  // meanwhile
  Await(task);
  EXPECT_TRUE(task.IsCompletedSuccessfully());
  ASSERT_NE(image->sprite(), placeholder);
  const auto sprite = image->sprite();
  EXPECT_EQ(Width(*image), 4);
  EXPECT_EQ(sprite->rect(), (host::engine::Rect{0, 0, 4, 3}));
  EXPECT_EQ(sprite->pivot(), (host::engine::Vector2{0.5f, 0.5f}));
  EXPECT_EQ(sprite->pixelsPerUnit(), 100);
  EXPECT_EQ(sprite->meshType(), host::ui::SpriteMeshType::FullRect);
  // Progress is reported while waiting for the disk read as well as for the download.
  EXPECT_FALSE(progress.empty());
  EXPECT_EQ(server.RequestCount("/a.png"), 1u);

  // The disk entry is the picture as PNG.
  const auto stored = host::http::DecodePng(host::fs::ReadAllBytes(CachePath(url)));
  ASSERT_TRUE(stored);
  // The downcast holds because the service builds a Texture2D for each picture it loads.
  const auto& shown = static_cast<const host::ui::Texture2D&>(*sprite->texture());
  // PNG is lossless, so the pixels must survive encoding, writing and decoding unchanged.
  EXPECT_EQ(stored->rgba, shown.pixels().rgba);

  // In memory: shown within the call, the placeholder never.
  auto* other = GameObject::CreateUI("Other")->AddComponent<Image>();
  service().SetAvatar(other, url, placeholder);
  EXPECT_EQ(other->sprite(), sprite);
  // A raw image takes the cached sprite's texture.
  service().SetAvatar(raw, url);
  EXPECT_EQ(raw->texture(), sprite->texture());

  // A new process has only the disk: it never downloads again.
  testing::ResetEngine();
  host::fs::SetPersistentDataPath(dir.path());
  image = GameObject::CreateUI("Avatar")->AddComponent<Image>();
  auto from_disk = service().SetAvatarAsync(image, url, placeholder);
  Await(from_disk);
  EXPECT_EQ(Width(*image), 4);
  EXPECT_EQ(server.RequestCount("/a.png"), 1u);
  // The picture read from disk has also filled the new service's memory cache.
  EXPECT_EQ(service().MemoryCacheCount(), 1u);
}

TEST_F(AvatarServiceTest, FailedAttemptsAreRetriedWithGrowingWaits) {
  server.SetFault("/a.png", HttpFault{.status = 500});
  const std::string url = server.Url("/a.png");
  struct Case {
    int retries;
    std::size_t attempts;
    // Columns are the retries passed, the requests expected and the count named in the final
    // warning. -1 stands for the default of 2 retries, hence 3 requests and a report of 2.
    int reported;
  } cases[] = {{0, 1, 0}, {-1, 3, 2}, {3, 4, 3}};
  for (const Case& c : cases) {
    // The server outlives each round, so its count must start from zero for `attempts` to match.
    server.ClearRequests();
    testing::LogCapture log;
    const double started = host::engine::Time::time();
    auto task = service().SetAvatarAsync(image, url, placeholder, nullptr, {}, c.retries);
    Await(task);
    EXPECT_TRUE(task.IsCompletedSuccessfully());  // the caller is not told
    EXPECT_EQ(server.RequestCount("/a.png"), c.attempts) << c.retries;
    EXPECT_EQ(log.Count("Avatar download failed (attempt "), c.attempts);
    EXPECT_TRUE(log.Contains("Avatar download failed (attempt 1) url=" + url + " err="));
    EXPECT_TRUE(log.Contains(fmt::format(
        "AvatarService: failed to download avatar after {} retries, url={}", c.reported, url)));
    // 0.2 s times the attempt after each failure, in game time.
    const double waits = 0.1 * static_cast<double>(c.attempts * (c.attempts + 1));
    EXPECT_GE(host::engine::Time::time() - started, waits - 1e-6);
    EXPECT_EQ(image->sprite(), placeholder);
    // Only a decoded picture is written to disk, so a failure leaves no file behind.
    EXPECT_FALSE(host::fs::FileExists(CachePath(url)));
  }
}

TEST_F(AvatarServiceTest, TimeOutAndBadPicturesFail) {
  // One second against a reply delayed by five, so the request has to end by its time limit. With
  // 0 retries there is a single attempt.
  service().DownloadTimeoutSeconds = 1;
  server.SetFault("/slow.png", HttpFault{.delay = 5000ms});
  server.Serve("/slow.png", PngOf(1, 1));
  {
    testing::LogCapture log;
    auto task =
        service().SetAvatarAsync(image, server.Url("/slow.png"), placeholder, nullptr, {}, 0);
    Await(task);
    EXPECT_EQ(log.Count("Avatar download failed (attempt 1)"), 1u);
    EXPECT_EQ(image->sprite(), placeholder);
  }
  {
    testing::LogCapture log;
    auto task = service().SetAvatarAsync(image, server.Url("/bad.png"), placeholder);
    Await(task);
    // The default of 2 retries applies to broken content too, which makes 3 requests.
    EXPECT_EQ(server.RequestCount("/bad.png"), 3u);
    EXPECT_EQ(log.Count("Avatar download failed"), 0u);  // no texture is not logged per attempt
    EXPECT_TRUE(log.Contains("AvatarService: failed to download avatar after 2 retries"));
    EXPECT_EQ(image->sprite(), placeholder);
    EXPECT_EQ(service().MemoryCacheCount(), 0u);
  }
}

TEST_F(AvatarServiceTest, CancellationEndsSilentlyWithThePlaceholder) {
  testing::LogCapture log;
  // During the disk read: no download starts.
  CancellationSource during_read;
  auto read = service().SetAvatarAsync(image, server.Url("/a.png"), placeholder, nullptr, {}, -1,
                                       during_read.Token());
  // No frame has run since the call, so the routine is still waiting for the disk read. It sees
  // the cancellation either in that loop or just before the first attempt, and both come ahead of
  // any request to the server.
  during_read.Cancel();
  Await(read);
  EXPECT_TRUE(read.IsCompletedSuccessfully());
  EXPECT_EQ(server.RequestCount("/a.png"), 0u);

  // During the download: the request is aborted.
  server.SetFault("/b.png", HttpFault{.delay = 3000ms});
  CancellationSource during_download;
  auto download = service().SetAvatarAsync(image, server.Url("/b.png"), placeholder, nullptr, {},
                                           -1, during_download.Token());
  // Once the server has counted the request, the routine is past the disk read and the
  // cancellation hits the download loop.
  ASSERT_TRUE(RunFramesUntil([&] { return server.RequestCount("/b.png") == 1; }));
  during_download.Cancel();
  Await(download);
  EXPECT_EQ(image->sprite(), placeholder);
  // Still one: a cancelled download is not retried.
  EXPECT_EQ(server.RequestCount("/b.png"), 1u);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(AvatarServiceTest, TheLatestRequestForATargetWins) {
  server.SetFault("/a.png", HttpFault{.delay = 1500ms});
  // Both loads start on the same image before a frame runs, so the second takes over the target
  // while the first is still reading the disk.
  auto slow = service().SetAvatarAsync(image, server.Url("/a.png"), placeholder);
  auto fast = service().SetAvatarAsync(image, server.Url("/b.png"), placeholder);
  Await(fast);
  EXPECT_EQ(Width(*image), 2);
  // By now the fast load has ended and removed its entry for the target, so the slow one finds
  // none and still may not show its picture.
  Await(slow);
  EXPECT_EQ(Width(*image), 2);  // the earlier picture arrived later and is not shown
  EXPECT_EQ(service().MemoryCacheCount(), 2u);  // but it is cached
  // A list item reused for the slow URL again shows it at once.
  service().SetAvatar(image, server.Url("/a.png"));
  // The server still delays this URL by 1.5 s; the picture appears within the call because it
  // comes from memory.
  EXPECT_EQ(Width(*image), 4);
}

TEST_F(AvatarServiceTest, ATargetThatShowsNoPictureGetsNothingButTheCacheFills) {
  auto* button = GameObject::CreateUI("Button")->AddComponent<host::ui::Button>();
  auto task = service().SetAvatarAsync(button, server.Url("/a.png"), placeholder);
  Await(task);
  // A button is neither an Image nor a RawImage, so showing does nothing, yet the load runs to its
  // end and fills both caches.
  EXPECT_EQ(service().MemoryCacheCount(), 1u);
  EXPECT_TRUE(host::fs::FileExists(CachePath(server.Url("/a.png"))));

  // A raw image without a placeholder texture shows the placeholder sprite's texture.
  auto texture = std::make_shared<const host::ui::Texture>("ph", 8, 8);
  auto sprite = host::ui::Sprite::Create(texture, {0, 0, 8, 8}, {0.5f, 0.5f});
  server.SetFault("/b.png", HttpFault{.status = 404});
  auto raw_task = service().SetAvatarAsync(raw, server.Url("/b.png"), sprite, nullptr, {}, 0);
  // Compared by pointer: the raw image holds the very texture inside the placeholder sprite.
  EXPECT_EQ(raw->texture(), texture);
  Await(raw_task);
  EXPECT_EQ(raw->texture(), texture);

  // A target destroyed before its picture arrives is left alone.
  auto* gone = GameObject::CreateUI("Gone")->AddComponent<Image>();
  auto gone_task = service().SetAvatarAsync(gone, server.Url("/c.png"), placeholder);
  host::engine::Object::Destroy(gone->gameObject());
  // The check is that the task completes: the load goes on by the target's saved id and does not
  // need the component to finish.
  Await(gone_task);
}

TEST_F(AvatarServiceTest, ADestroyedServiceFailsItsPendingTasks) {
  server.SetFault("/a.png", HttpFault{.delay = 2000ms});
  auto task = service().SetAvatarAsync(image, server.Url("/a.png"), placeholder);
  // Waits until the download is under way, so the service is destroyed with a routine still
  // pending.
  ASSERT_TRUE(RunFramesUntil([&] { return server.RequestCount("/a.png") == 1; }));
  host::engine::Object::Destroy(service().gameObject());
  Await(task);
  // The service hosts the routine and stops it when destroyed, so the task gets an exception
  // instead of hanging.
  EXPECT_TRUE(task.IsFaulted());
  // The next use makes a new service.
  testing::RunFrames(1);
  service().SetAvatar(image, "", placeholder);
  EXPECT_EQ(image->sprite(), placeholder);
}

TEST_F(AvatarServiceTest, MemoryCacheEvictsTheLeastRecentlyUsed) {
  AvatarService& s = service();
  auto sprite = [](int i) { return std::make_shared<host::ui::Sprite>(std::to_string(i), 1, 1); };
  // Fills the cache exactly to its default limit of 200. Each sprite is named after its index, so
  // a lookup shows which one was kept.
  for (int i = 0; i < 200; ++i) s.AddToMemoryCache("u" + std::to_string(i), sprite(i));
  EXPECT_EQ(s.MemoryCacheCount(), 200u);
  EXPECT_EQ(s.GetFromMemoryCache("u0")->name(), "0");  // saves u0
  // Entry 201 evicts one. Reading u0 moved it to the front, which leaves u1 as the oldest.
  s.AddToMemoryCache("u200", sprite(200));
  EXPECT_EQ(s.MemoryCacheCount(), 200u);
  EXPECT_NE(s.GetFromMemoryCache("u0"), nullptr);
  EXPECT_EQ(s.GetFromMemoryCache("u1"), nullptr);  // the next oldest went
  // A URL already present keeps its first sprite and becomes the most recent.
  s.AddToMemoryCache("u2", sprite(999));
  EXPECT_EQ(s.GetFromMemoryCache("u2")->name(), "2");
  s.AddToMemoryCache("u201", sprite(201));
  EXPECT_EQ(s.GetFromMemoryCache("u3"), nullptr);
  EXPECT_NE(s.GetFromMemoryCache("u2"), nullptr);
  // Empty URLs and null sprites are ignored.
  s.AddToMemoryCache("", sprite(1));
  s.AddToMemoryCache("none", nullptr);
  EXPECT_EQ(s.GetFromMemoryCache(""), nullptr);
  EXPECT_EQ(s.GetFromMemoryCache("none"), nullptr);
}

}  // namespace
}  // namespace corvane::ui::media
