/*
 * Tests the metadata loader in blob mode and per-item mode, mostly against a scripted
 * FakeInterpreter and once against the default interpreter. MakePack builds matching items, blob
 * and bundle assets; the fixture's Run drives frames until the task completes and leaves the
 * results in report_, progress_ and completed_frame_. Fixture members outlive a single Run, so a
 * test that loops over cases replaces the interpreter and the report, or clears the progress,
 * before the next one.
 */
#include "hotcode/hot_code_aot_metadata_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/code/registration.h"
#include "host/engine/time.h"
#include "host/log/log.h"
#include "hotcode/hot_code_test_support.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"

namespace corvane::hotcode {
namespace {

using corvane::testing::LogCapture;
using corvane::testing::RunFramesUntil;
using host::code::AotImageLoadCode;
using test::Bytes;
using test::BytesOf;
using test::CallsPerFrame;
using test::FakeInterpreter;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Item = HotCodeAotMetadataItem;
using Items = std::vector<std::optional<Item>>;

class ItemAotDescribed {};

// Gives the real-image test an assembly of its own. That test expects OK on its first load, so
// nothing else in the process may load metadata for this name before it.
CORVANE_REGISTER_TYPES(assembly, "Corvane.HotCodeTest.AotItem") {
  assembly.Type<ItemAotDescribed>("HotCodeTest.AotItem.Described");
}

// Items named I0, I1, ... whose images are their names, lying end to end in the blob.
struct Pack {
  Items items;
  // Null in the cases that test a missing blob, and unused when the load runs per item.
  std::shared_ptr<host::assets::TextAsset> blob;
  // Pairs of address and bytes for WriteBundle. Blob mode doesn't read them, so changing them
  // affects per-item runs only.
  std::vector<std::pair<std::string, Bytes>> assets;
};
// MakePack(3) gives the blob I0I1I2 with offsets 0, 2 and 4. The fixed length of 2 fits
// single-digit names only, so count must not exceed 10: the image I10 would have three bytes and
// its slice would read I1.
Pack MakePack(int count) {
  Pack pack;
  Bytes blob;
  for (int i = 0; i < count; ++i) {
    const std::string name = "I" + std::to_string(i);
    pack.items.push_back(Item{.Address = "CodePack/Aot/" + name,
                              .AssemblyName = name,
                              .Size = 2,
                              .BlobOffset = static_cast<std::int64_t>(blob.size()),
                              .BlobLength = 2});
    // Appended after the item is built, because BlobOffset is the blob's size before this image
    // goes in.
    blob.insert(blob.end(), name.begin(), name.end());
    pack.assets.emplace_back("CodePack/Aot/" + name, BytesOf(name));
  }
  pack.blob = std::make_shared<host::assets::TextAsset>("blob", blob);
  return pack;
}

class AotMetadataLoaderTest : public test::CodePackAssetsTest {
 protected:
  // Runs the load to its end: blob mode, or per item from the bundle.
  bool Run(bool blob_mode, const Pack& pack) {
    // Takes whatever interpreter_ points to at this moment, so a test must put its replacement in
    // place before it calls Run.
    HotCodeAotMetadataLoader loader(interpreter_);
    host::tasks::Task<bool> task =
        blob_mode ? loader.LoadFromBlobAsync(pack.blob, pack.items, report_, Progress())
                  : loader.LoadAsync(pack.items, report_, Progress());
    // An EXPECT and not an ASSERT, because gtest's fatal assertions can't be used in a function
    // that returns a value.
    EXPECT_TRUE(RunFramesUntil([&] { return task.IsCompleted(); }));
    // Read as soon as the task is seen complete, so it can be compared with the frame of the last
    // commit.
    completed_frame_ = host::engine::Time::frameCount();
    return task.Result();
  }
  HotCodeProgress Progress() {
    // Appends to the values of earlier runs; a test that runs twice and checks the values must
    // clear progress_ in between.
    return [this](float p) { progress_.push_back(p); };
  }
  // Images I0, I1, ... are accepted after taking these milliseconds each.
  void Script(const std::vector<double>& ms) {
    for (std::size_t i = 0; i < ms.size(); ++i) {
      // The key is the image's text, which MakePack makes equal to the assembly name. The
      // assignment replaces the whole entry, so later tweaks to a script must follow this call.
      interpreter_->script["I" + std::to_string(i)] = {AotImageLoadCode::OK, ms[i]};
    }
  }

  std::shared_ptr<FakeInterpreter> interpreter_ = std::make_shared<FakeInterpreter>();
  std::shared_ptr<HotCodeLoadReport> report_ = std::make_shared<HotCodeLoadReport>();
  std::vector<float> progress_;
  std::int64_t completed_frame_ = 0;
};

// The commits of one frame stop once they have taken 8 ms and items remain; the last item
// never waits, and one commit of 16 ms or more is logged as slow.
TEST_F(AotMetadataLoaderTest, CommitsSpreadOverFramesWithinTheBudget) {
  const struct Case {
    const char* name;
    std::vector<double> ms;
    // Commits expected in each frame that had some. For 5, 5, 5 the first two add up to 10 ms,
    // which passes the budget of 8 with one item left, so the third waits: 2, 1. For 5, 20 the
    // first leaves the frame under budget, so the second still starts in it, and nothing remains
    // to wait for: 2.
    std::vector<int> per_frame;
    // The full list of warnings expected, so an empty list also asserts that nothing was logged as
    // slow.
    std::vector<std::string> slow;
  } cases[] = {
      {"three 5 ms images", {5, 5, 5}, {2, 1}, {}},
      {"four 5 ms images", {5, 5, 5, 5}, {2, 2}, {}},
      {"quick images share a frame", {1, 2, 3}, {3}, {}},
      {"one long image",
       {20, 5},
       {1, 1},
       {"[HotCode.Perf] stage=AotMetadata status=SLOW assembly=I0, size=2, costMs=20.00"}},
      {"a long image after a short one",
       {5, 20},
       {2},
       {"[HotCode.Perf] stage=AotMetadata status=SLOW assembly=I1, size=2, costMs=20.00"}},
      {"16 ms is slow, 15 is not",
       {15, 16},
       {1, 1},
       {"[HotCode.Perf] stage=AotMetadata status=SLOW assembly=I1, size=2, costMs=16.00"}},
  };
  // Both modes must spread their commits in the same way, so they share one table of expectations.
  for (const bool blob_mode : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (blob_mode ? ", blob" : ", per item"));
      const Pack pack = MakePack(static_cast<int>(c.ms.size()));
      // Each case writes a bundle under the same addresses, so the asset state of the case before
      // has to go first.
      host::assets::Assets::ResetForTest();
      WriteBundle(pack.assets);
      // A new fake starts with no recorded frames; otherwise the calls of earlier cases would be
      // counted in per_frame.
      interpreter_ = std::make_shared<FakeInterpreter>();
      Script(c.ms);
      report_ = std::make_shared<HotCodeLoadReport>();
      LogCapture log;

      ASSERT_TRUE(Run(blob_mode, pack));
      EXPECT_EQ(CallsPerFrame(interpreter_->frames), c.per_frame);
      // Equal frames mean that the task finished in the frame of its last commit, even where that
      // commit went over the budget.
      EXPECT_EQ(completed_frame_, interpreter_->frames.back()) << "no wait after the last";
      EXPECT_EQ(log.Texts(host::log::Level::Warning), c.slow);
      EXPECT_EQ(report_->LoadedAotMetadataCount(), static_cast<int>(c.ms.size()));
    }
  }
}

TEST_F(AotMetadataLoaderTest, TheInterpreterResultDecidesTheCommit) {
  using Code = AotImageLoadCode;
  const struct Case {
    Code code;
    // Whether the load succeeds. Only OK and HOMOLOGOUS_ASSEMBLY_HAS_LOADED give true; the other
    // codes listed refuse the image.
    bool committed;
    std::string line;
  } cases[] = {
      {Code::OK, true, "aot[1] I0: OK"},
      {Code::HOMOLOGOUS_ASSEMBLY_HAS_LOADED, true, "aot[1] I0: HOMOLOGOUS_ASSEMBLY_HAS_LOADED"},
      {Code::BAD_IMAGE, false, "aot metadata failed: I0, code=BAD_IMAGE"},
      {Code::NOT_IMPLEMENT, false, "aot metadata failed: I0, code=NOT_IMPLEMENT"},
      {Code::AOT_ASSEMBLY_NOT_FIND, false, "aot metadata failed: I0, code=AOT_ASSEMBLY_NOT_FIND"},
      {Code::HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY, false,
       "aot metadata failed: I0, code=HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY"},
      {Code::INVALID_HOMOLOGOUS_MODE, false,
       "aot metadata failed: I0, code=INVALID_HOMOLOGOUS_MODE"},
      {Code::PDB_BAD_FILE, false, "aot metadata failed: I0, code=PDB_BAD_FILE"},
      {Code::UNKNOWN_IMAGE_FORMAT, false, "aot metadata failed: I0, code=UNKNOWN_IMAGE_FORMAT"},
      {Code::UNSUPPORT_FORMAT_VERSION, false,
       "aot metadata failed: I0, code=UNSUPPORT_FORMAT_VERSION"},
      {Code::UNMATCH_FORMAT_VARIANT, false, "aot metadata failed: I0, code=UNMATCH_FORMAT_VARIANT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Two items, so that the test can see whether the load goes on to I1 after the answer for I0.
    Pack pack = MakePack(2);
    pack.items[0]->Mode = 7;  // handed on unchanged
    interpreter_ = std::make_shared<FakeInterpreter>();
    interpreter_->script["I0"] = {c.code};
    interpreter_->script["I1"] = {Code::OK};
    report_ = std::make_shared<HotCodeLoadReport>();
    EXPECT_EQ(Run(true, pack), c.committed);
    // The front entry belongs to I0, the one item whose Mode was changed.
    EXPECT_EQ(interpreter_->modes.front(), static_cast<host::code::AotImageMode>(7));
    // An accepted I0 is followed by the line for I1, numbered aot[2]. After a refusal the failure
    // line stands alone, which shows that I1 was not reported at all.
    EXPECT_EQ(report_->ToString(), c.committed ? c.line + "\naot[2] I1: OK\n" : c.line + "\n");
    EXPECT_EQ(interpreter_->calls.size(), c.committed ? 2u : 1u) << "the first refusal ends it";
  }
}

TEST_F(AotMetadataLoaderTest, ProgressCountsArrivedAndCommittedImages) {
  Pack pack = MakePack(2);
  Script({0, 0});
  ASSERT_TRUE(Run(true, pack));
  // Blob mode has no assets to wait for, so commits fill the whole range: each of the two images
  // adds a half. The value 1.0 arrives twice, once more than the commits account for.
  EXPECT_THAT(progress_, ElementsAre(0.0f, 0.5f, 1.0f, 1.0f));

  // Only needed from here on: the blob run above took its bytes from pack.blob.
  WriteBundle(pack.assets);
  // Without this the 1.0 values of the blob run would come first and break both the front and the
  // sorted check.
  progress_.clear();
  ASSERT_TRUE(Run(false, pack));
  // Half for the arrived assets, half for the commits; arrivals may come in separate frames.
  ASSERT_GE(progress_.size(), 5u);
  EXPECT_EQ(progress_.front(), 0.0f);
  EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
  // Only the tail is fixed: 0.5 with both assets in and nothing committed, 0.75 after one commit
  // of two, 1.0 after the second, and the repeated 1.0. What comes before depends on how the
  // arrivals fall into frames.
  EXPECT_THAT(std::vector<float>(progress_.end() - 4, progress_.end()),
              ElementsAre(0.5f, 0.75f, 1.0f, 1.0f));
  // With a total of zero there is nothing to divide by, and the load counts as complete.
  EXPECT_EQ(detail::ComputeProgress(0, 0, 0), 1.0f);
  // One of four assets has arrived and none is committed: a quarter of the prefetch half, 0.25 *
  // 0.5 = 0.125.
  EXPECT_EQ(detail::ComputeProgress(1, 0, 4), 0.125f);
}

// Every asset handle of per-item mode is given back by the end of the call, whatever happened.
TEST_F(AotMetadataLoaderTest, PerItemFailuresReleaseEveryAsset) {
  const struct Case {
    const char* name;
    // Breaks one thing in an otherwise good pack of three or in the interpreter's script for it.
    std::function<void(Pack&, FakeInterpreter&)> change;
    std::vector<std::string> lines;
    // Images handed to the interpreter, in order. A failed asset load leaves this empty although
    // I0 itself could be loaded, so no commit starts before the prefetch has succeeded as a whole.
    // An empty I1 is caught before the interpreter sees it, which leaves only I0.
    std::vector<std::string> calls;
  } cases[] = {
      {"a load that fails",
       [](Pack& p, FakeInterpreter&) { p.items[1]->Address = "CodePack/Aot/Nowhere"; },
       {"aot metadata load failed: CodePack/Aot/Nowhere, error=No location found for "
        "key=CodePack/Aot/Nowhere, type=TextAsset."},
       {}},
      {"an image the interpreter refuses",
       [](Pack&, FakeInterpreter& f) { f.script["I1"].code = AotImageLoadCode::BAD_IMAGE; },
       {"aot[1] I0: OK", "aot metadata failed: I1, code=BAD_IMAGE"},
       {"I0", "I1"}},
      {"an interpreter error",
       [](Pack&, FakeInterpreter& f) { f.script["I1"].raise = true; },
       {"aot[1] I0: OK", "aot metadata exception: I1, error=scripted refusal"},
       {"I0", "I1"}},
      {"an empty image",
       [](Pack& p, FakeInterpreter&) { p.assets[1].second.clear(); },
       {"aot[1] I0: OK", "aot metadata empty: CodePack/Aot/I1"},
       {"I0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::assets::Assets::ResetForTest();
    Pack pack = MakePack(3);
    interpreter_ = std::make_shared<FakeInterpreter>();
    Script({0, 0, 0});
    // Has to follow Script, whose entries it edits, and precede WriteBundle, since one case
    // empties the bytes of an asset.
    c.change(pack, *interpreter_);
    WriteBundle(pack.assets);
    // Taken before the load, so the test has the bundle in hand and can ask about it afterwards.
    const auto bundle = HoldBundle("CodePack/Aot/I0");
    report_ = std::make_shared<HotCodeLoadReport>();

    EXPECT_FALSE(Run(false, pack));
    std::vector<std::string> lines;
    std::istringstream text(report_->ToString());
    // Split into lines so that a mismatch shows which report line differs; getline drops the
    // newline at the end of each.
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(interpreter_->calls, c.calls) << "nothing after the first failure";
    ReleaseHold();
    // The test's own hold is gone by now, so a bundle still loaded here would mean that the load
    // kept a handle.
    EXPECT_FALSE(bundle->IsLoaded());
  }
}

TEST_F(AotMetadataLoaderTest, PerItemBlankAddressesAreSkippedAndCountAsCommitted) {
  // The three forms of a missing address: left at its default, no item at all, and only white
  // space.
  Items items = {Item{.AssemblyName = "A"}, std::nullopt,
                 Item{.Address = " ", .AssemblyName = "C"}};
  LogCapture log;
  // No blob and no bundle are supplied: skipped items start no asset load, so none is looked for.
  EXPECT_TRUE(Run(false, {items, nullptr, {}}));
  EXPECT_EQ(report_->ToString(),
            "aot metadata skipped: empty address\n"
            "aot metadata skipped: empty address\n"
            "aot metadata skipped: empty address\n");
  EXPECT_TRUE(interpreter_->calls.empty());
  // Skipped items count in both totals, hence 3/3 here and in the commit line although nothing was
  // loaded. The text stops at costMs= because the time varies.
  EXPECT_TRUE(
      log.Contains("[HotCode.Perf] stage=AotMetadata status=PREFETCH_END success=True, "
                   "loaded=3/3, costMs="));
  EXPECT_TRUE(log.Contains(
      "[HotCode.Perf] stage=AotMetadata status=COMMIT_END success=True, committed=3/3, costMs="));
}

TEST_F(AotMetadataLoaderTest, BlobModeRefusesWhatItCannotSlice) {
  // One item, so the blob is the two bytes of I0. That is the blobLength=2 in the messages below.
  const Pack pack = MakePack(1);
  const auto blob = pack.blob;
  const struct Case {
    const char* name;
    Items items;
    std::shared_ptr<host::assets::TextAsset> blob;
    // True only for the empty list, which succeeds even without a blob, so the items are looked at
    // before the blob is.
    bool result;
    // Past the end means offset plus length exceeds the blob: 1 + 2 = 3 against 2 bytes. The
    // oversized length is 2147483647 + 1, computed in 64 bits so that it reaches the loader
    // without wrapping.
    std::string line;
  } cases[] = {
      {"no items", {}, nullptr, true, "aot metadata: none"},
      {"no blob", pack.items, nullptr, false, "aot metadata blob empty"},
      {"an empty blob", pack.items, std::make_shared<host::assets::TextAsset>("b", Bytes{}), false,
       "aot metadata blob empty"},
      {"an absent item",
       {std::nullopt},
       blob,
       false,
       "aot metadata blob range invalid: assembly=, offset=, length=, blobLength=2"},
      {"past the end",
       {Item{.AssemblyName = "A", .BlobOffset = 1, .BlobLength = 2}},
       blob,
       false,
       "aot metadata blob range invalid: assembly=A, offset=1, length=2, blobLength=2"},
      {"a negative offset",
       {Item{.AssemblyName = "A", .BlobOffset = -1, .BlobLength = 1}},
       blob,
       false,
       "aot metadata blob range invalid: assembly=A, offset=-1, length=1, blobLength=2"},
      {"an empty slice",
       {Item{.AssemblyName = "A", .BlobOffset = 0, .BlobLength = 0}},
       blob,
       false,
       "aot metadata blob range invalid: assembly=A, offset=0, length=0, blobLength=2"},
      {"longer than a 32-bit length",
       {Item{.AssemblyName = "A", .BlobLength = std::int64_t{std::numeric_limits<int>::max()} + 1}},
       blob,
       false,
       "aot metadata blob range invalid: assembly=A, offset=0, length=2147483648, blobLength=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    report_ = std::make_shared<HotCodeLoadReport>();
    // Cleared for each case, so the check after the loop sees the values of the last case only.
    progress_.clear();
    EXPECT_EQ(Run(true, {c.items, c.blob, {}}), c.result);
    EXPECT_EQ(report_->ToString(), c.line + "\n");
    EXPECT_TRUE(interpreter_->calls.empty());
  }
  // The refused load reported its start and then nothing, so progress doesn't jump to 1 on
  // failure.
  EXPECT_THAT(progress_, ElementsAre(0.0f));
  report_ = std::make_shared<HotCodeLoadReport>();
  // Per-item mode treats an empty list the same way: success and one line.
  EXPECT_TRUE(Run(false, {{}, nullptr, {}}));
  EXPECT_EQ(report_->ToString(), "aot metadata: none\n");
}

// Real metadata images through a real bundle and the interpreter of host/code.
TEST_F(AotMetadataLoaderTest, CommitsRealImagesFromTheirAssetsAndAcceptsThemAgain) {
  WriteBundle({{"CodePack/Aot/Item", test::MetadataImageOf("Corvane.HotCodeTest.AotItem")}});
  const Items items = {Item{.Address = "CodePack/Aot/Item",
                            .AssemblyName = "Corvane.HotCodeTest.AotItem",
                            .Mode = static_cast<std::int32_t>(AotImageMode::Consistent)}};
  const auto bundle = HoldBundle("CodePack/Aot/Item");
  // Uses the default interpreter, not the fake. One loader serves both passes, and the loader
  // keeps no record of past loads, so the different second answer comes from the interpreter.
  HotCodeAotMetadataLoader loader;
  // The order matters: the same image gets OK the first time and the already-loaded answer the
  // second, and both make the load succeed.
  for (const char* result : {"OK", "HOMOLOGOUS_ASSEMBLY_HAS_LOADED"}) {
    SCOPED_TRACE(result);
    report_ = std::make_shared<HotCodeLoadReport>();
    auto task = loader.LoadAsync(items, report_);
    ASSERT_TRUE(RunFramesUntil([&] { return task.IsCompleted(); }));
    EXPECT_TRUE(task.Result());
    EXPECT_EQ(report_->ToString(),
              std::string("aot[1] Corvane.HotCodeTest.AotItem: ") + result + "\n");
  }
  // Checks the effect in the runtime itself and not just the loader's report.
  EXPECT_TRUE(host::code::HasSupplementaryMetadata(test::BuiltIn("Corvane.HotCodeTest.AotItem")));
  ReleaseHold();
  EXPECT_FALSE(bundle->IsLoaded());
}

}  // namespace
}  // namespace corvane::hotcode
