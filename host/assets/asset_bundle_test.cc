/*
 * Checks reading bundles against bytes made by AssetBundleWriter, so both sides of the format are
 * tested together. ProbeStream stands between the bundle and its bytes to show when the stream is
 * read and to make reads fail on demand. The tests cover loading on first use, caching, unloading,
 * later read errors, damaged data, and asynchronous loads. The damaged cases patch fixed byte
 * positions, so a change to the format or to the sample's first entry means changing those
 * positions too.
 */
#include "host/assets/asset_bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/assets/asset_bundle_writer.h"
#include "host/assets/test_support.h"
#include "host/engine/component_registry.h"
#include "host/fs/fs.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::host::assets {
namespace {

// A memory stream that counts the bytes read and can be made to fail from some read on.
class ProbeStream final : public Stream {
 public:
  explicit ProbeStream(std::vector<std::uint8_t> bytes) : inner_(std::move(bytes)) {}
  bool CanRead() const override { return inner_.CanRead(); }
  bool CanSeek() const override { return inner_.CanSeek(); }
  bool CanWrite() const override { return false; }
  std::int64_t Length() const override { return inner_.Length(); }
  std::int64_t Position() const override { return inner_.Position(); }
  void SetPosition(std::int64_t position) override { inner_.SetPosition(position); }
  std::size_t Read(std::span<std::uint8_t> buffer) override {
    // Thrown before the inner stream is touched, so position and count stay as they were and
    // reading works again once the flag is cleared.
    if (fail) throw CryptographicException("Encrypted resource authentication failed.");
    const std::size_t got = inner_.Read(buffer);
    read += got;
    return got;
  }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    return inner_.Seek(offset, origin);
  }
  void Dispose() noexcept override { inner_.Dispose(); }

  bool fail = false;
  std::size_t read = 0;

 private:
  MemoryStream inner_;
};

TemplateNode SimpleTemplate() { return TemplateNode{"Panel", true, false, {}, {{"Title"}}}; }

// The three names take 11, 9 and 8 bytes, so the table is 3 * 23 + 28 = 97 bytes and ends at 109
// after the 12-byte header. The text's 7 bytes start there, the blob's 4 bytes at 116 and the
// template at 120.
std::vector<std::uint8_t> SampleBundle() {
  return AssetBundleWriter()
      .AddText("Config/Main", "{\"a\":1}")
      .AddBytes("Data/Blob", {0, 1, 2, 255})
      .AddTemplate("UI/Panel", SimpleTemplate())
      .ToBytes();
}

class AssetBundleTest : public test::AssetsTest {};

TEST_F(AssetBundleTest, ReadsWhatTheWriterWroteOnDemand) {
  const std::vector<std::uint8_t> bytes = SampleBundle();
  auto stream = std::make_shared<ProbeStream>(bytes);
  auto bundle = AssetBundle::LoadFromStream(stream);
  ASSERT_NE(bundle, nullptr);
  EXPECT_THAT(bundle->GetAllAssetNames(),
              ::testing::ElementsAre("Config/Main", "Data/Blob", "UI/Panel"));

  // The assets come from the stream when asked for, then from the bundle.
  const std::size_t after_load = stream->read;
  auto config = bundle->LoadTextAsset("Config/Main");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->text(), "{\"a\":1}");
  // Loading has already read all the data once for the checksums, so only growth beyond that count
  // shows that the asset was read on demand.
  EXPECT_GT(stream->read, after_load);
  // With the stream failing, the same pointer can only come from the bundle's own cache.
  stream->fail = true;
  EXPECT_EQ(bundle->LoadTextAsset("Config/Main"), config);
  stream->fail = false;
  // The two iterators come from separate calls and form a valid range only because both calls
  // return the same cached asset.
  EXPECT_THAT(std::vector<std::uint8_t>(bundle->LoadTextAsset("Data/Blob")->bytes().begin(),
                                        bundle->LoadTextAsset("Data/Blob")->bytes().end()),
              ::testing::ElementsAre(0, 1, 2, 255));
  engine::Ref<engine::GameObject> panel = bundle->LoadTemplate("UI/Panel");
  ASSERT_TRUE(panel.IsAlive());
  EXPECT_TRUE(panel->IsTemplate());
  EXPECT_NE(panel->transform()->Find("Title"), nullptr);

  // Kinds and names that do not fit give nothing.
  EXPECT_EQ(bundle->LoadTextAsset("UI/Panel"), nullptr);
  EXPECT_FALSE(bundle->LoadTemplate("Config/Main").IsAlive());
  EXPECT_EQ(bundle->LoadTextAsset("Missing"), nullptr);
  EXPECT_FALSE(bundle->LoadAsset("UI/Panel", asset_types::TextAsset).has_value());
  EXPECT_TRUE(bundle->LoadAsset("UI/Panel", {}).has_value());

  // The reference held in panel does not keep the template alive: unloading with true destroys it,
  // and IsAlive reports that.
  bundle->Unload(true);
  EXPECT_FALSE(panel.IsAlive());
  EXPECT_TRUE(bundle->GetAllAssetNames().empty());
  EXPECT_EQ(bundle->LoadTextAsset("Config/Main"), nullptr);
}

TEST_F(AssetBundleTest, ALaterReadErrorGivesNoAssetNotACrash) {
  auto stream = std::make_shared<ProbeStream>(SampleBundle());
  auto bundle = AssetBundle::LoadFromStream(stream);
  ASSERT_NE(bundle, nullptr);
  corvane::testing::LogCapture log;
  // Neither asset has been asked for yet, so nothing is cached and both calls have to go to the
  // failing stream.
  stream->fail = true;
  EXPECT_EQ(bundle->LoadTextAsset("Config/Main"), nullptr);
  EXPECT_FALSE(bundle->LoadTemplate("UI/Panel").IsAlive());
  EXPECT_TRUE(log.Contains("Encrypted resource authentication failed."));
  stream->Dispose();
  EXPECT_EQ(bundle->LoadTextAsset("Data/Blob"), nullptr);
}

TEST_F(AssetBundleTest, DataThatIsNoBundleGivesNoBundle) {
  const std::vector<std::uint8_t> good = SampleBundle();
  // Each change works on a fresh copy, so a case differs from the valid sample in one respect
  // only.
  auto with = [&](auto change) {
    std::vector<std::uint8_t> bytes = good;
    change(bytes);
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // The magic is in bytes 0 to 3, the version in 4 to 7 and the count in 8 to 11. Cutting at 20
  // leaves the first entry's kind, name length and five of its 11 name bytes. Dropping the last
  // byte keeps the table whole but leaves the last entry's data one byte short.
  const Case cases[] = {
      {"empty", {}},
      {"bad magic", with([](auto& b) { b[0] = 'X'; })},
      {"other version", with([](auto& b) { b[4] = 2; })},
      {"truncated table", std::vector<std::uint8_t>(good.begin(), good.begin() + 20)},
      {"truncated data", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
      {"corrupt data", with([](auto& b) { b[b.size() - 3] ^= 0x40; })},
      {"huge count", with([](auto& b) {
         // The sample's count is 3, so the count bytes become 03 00 FF FF. Read as little-endian
         // that is 4294901763, far above kMaxAssetBundleEntries.
         b[10] = 0xFF;
         b[11] = 0xFF;
       })},
      {"offset past the end", with([](auto& b) {
         // The first entry's offset (after kind, name length and the 11-byte name).
         for (int i = 0; i < 8; ++i) b[12 + 1 + 2 + 11 + i] = 0xFF;
       })},
  };
  corvane::testing::LogCapture log;
  for (const Case& c : cases) {
    EXPECT_EQ(AssetBundle::LoadFromStream(std::make_shared<MemoryStream>(c.bytes)), nullptr)
        << c.what;
  }
  auto failing = std::make_shared<ProbeStream>(good);
  failing->fail = true;
  EXPECT_EQ(AssetBundle::LoadFromStream(failing), nullptr);
  EXPECT_EQ(AssetBundle::LoadFromStream(nullptr), nullptr);
  // Eight cases and the failing stream make nine warnings; the null stream gives no bundle without
  // adding one.
  EXPECT_EQ(log.Count("[Assets] Unable to load an asset bundle from the stream: "),
            std::size(cases) + 1);
}

TEST_F(AssetBundleTest, ACountTheStreamCannotHoldIsRefusedBeforeAnyEntryIsRead) {
  corvane::testing::LogCapture log;
  // The smallest bundle of one entry: a one-byte name and no data.
  const std::vector<std::uint8_t> smallest = AssetBundleWriter().AddBytes("a", {}).ToBytes();
  ASSERT_NE(AssetBundle::LoadFromStream(std::make_shared<MemoryStream>(smallest)), nullptr);
  // The smallest bundle is 36 bytes: the 12-byte header and one entry of 1 + 2 + 1 + 8 + 8 + 4 =
  // 24. Two entries would need at least 60 bytes and 255 would need 6132. Both counts are within
  // kMaxAssetBundleEntries, so only the stream's length can rule them out.
  for (std::uint8_t count : {2, 255}) {
    std::vector<std::uint8_t> bytes = smallest;
    // The lowest byte of the little-endian count; the other three are zero.
    bytes[8] = count;
    EXPECT_EQ(AssetBundle::LoadFromStream(std::make_shared<MemoryStream>(bytes)), nullptr);
  }
  EXPECT_EQ(log.Count("The asset bundle lists too many entries."), 2u);
}

TEST_F(AssetBundleTest, LoadsAsynchronouslyInTheNextFrameOrWhenAsked) {
  auto request = AssetBundle::LoadFromStreamAsync(std::make_shared<MemoryStream>(SampleBundle()));
  int completions = 0;
  request->Completed([&](AssetBundleCreateRequest& r) {
    ++completions;
    EXPECT_NE(r.assetBundle(), nullptr);
  });
  EXPECT_FALSE(request->IsDone());
  corvane::testing::RunFrames(1);
  EXPECT_TRUE(request->IsDone());
  EXPECT_EQ(completions, 1);

  // Reading the bundle before the frame finishes the load at once.
  auto now = AssetBundle::LoadFromStreamAsync(std::make_shared<MemoryStream>(SampleBundle()));
  EXPECT_NE(now->assetBundle(), nullptr);
  EXPECT_TRUE(now->IsDone());
  // Lets a frame pass over the request that was finished early, before the next load begins.
  corvane::testing::RunFrames(1);

  // A failed load still counts as done; the null bundle is the only sign of failure on the
  // request.
  auto broken = AssetBundle::LoadFromStreamAsync(
      std::make_shared<MemoryStream>(std::vector<std::uint8_t>{'n', 'o'}));
  corvane::testing::RunFrames(1);
  EXPECT_TRUE(broken->IsDone());
  EXPECT_EQ(broken->assetBundle(), nullptr);
}

TEST_F(AssetBundleTest, WritesFilesAndRefusesBadEntries) {
  AssetBundleWriter writer;
  writer.AddText("a", "x");
  // Refused entries leave the writer unchanged, which is why the file written below still gives
  // "x" for this name.
  EXPECT_EQ(test::ErrorOf([&] { writer.AddText("a", "y"); }),
            "ArgumentException: The entry was added before: a (Parameter 'name')");
  EXPECT_EQ(test::ErrorOf([&] { writer.AddBytes(" ", {}); }),
            "ArgumentException: An entry needs a name. (Parameter 'name')");
  EXPECT_EQ(
      test::ErrorOf([&] { writer.AddText(std::string(kMaxAssetBundleNameBytes + 1, 'n'), ""); }),
      "ArgumentException: The entry name is too long. (Parameter 'name')");

  const auto path = temp_.path() / "out" / "a.bundle";
  writer.WriteTo(path);
  auto bundle = AssetBundle::LoadFromStream(std::make_shared<fs::FileStream>(path));
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->LoadTextAsset("a")->text(), "x");
  // The constructor itself throws. Only the start of the text is compared, because the rest names
  // a temporary path.
  EXPECT_EQ(test::ErrorOf([&] {
              fs::FileStream missing(temp_.path() / "none");
            }).rfind("FileNotFoundException", 0),
            0u);
}

}  // namespace
}  // namespace corvane::host::assets
