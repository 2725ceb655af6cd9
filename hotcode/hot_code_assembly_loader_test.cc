/*
 * Drives the hot-update assembly loader through its two ways in, one asset per image and slices of
 * one blob, and checks what each leaves behind. A test builds items, pumps frames until the load
 * completes, then compares the report's lines, the registry's answers and, with a scripted
 * interpreter, the calls made. Some tests load real code images into the process, where they stay,
 * so a repeated load answers from the registry; the others use one-letter images that a script
 * maps to registered assemblies. The report gathers lines across loads, so a test that loads twice
 * puts a new one in first.
 */
#include "hotcode/hot_code_assembly_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/code/registration.h"
#include "host/log/log.h"
#include "hotcode/hot_code_aot_metadata_loader.h"
#include "hotcode/hot_code_code_pack_blob.h"
#include "hotcode/hot_code_test_support.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"

namespace corvane::hotcode {
namespace {

using corvane::testing::LogCapture;
using corvane::testing::RunFramesUntil;
using host::code::Assembly;
using test::BuiltIn;
using test::Bytes;
using test::BytesOf;
using test::CallsPerFrame;
using test::FakeInterpreter;
using test::ReadFile;
using ::testing::ElementsAre;
using Item = HotCodeAssemblyItem;
using Items = std::vector<std::optional<Item>>;

// Empty on purpose: the registrations below need distinct C++ types to hang a name on, and nothing
// here uses an instance.
class FakeA {};
class FakeB {};
class BlobAotDescribed {};

// What the scripted interpreter hands out as loaded assemblies.
CORVANE_REGISTER_TYPES(assembly, "HotCodeTest.Fake.A") { assembly.Type<FakeA>("Fake.A.Type"); }
CORVANE_REGISTER_TYPES(assembly, "HotCodeTest.Fake.B") { assembly.Type<FakeB>("Fake.B.Type"); }
// The first test builds its metadata image for this same assembly name, so the supplementary
// metadata has a registered assembly to belong to.
CORVANE_REGISTER_TYPES(assembly, "Corvane.HotCodeTest.AotBlob") {
  assembly.Type<BlobAotDescribed>("HotCodeTest.AotBlob.Described");
}

// Splits the report at newlines so a test can compare its entries and their order. A newline at
// the very end adds no blank entry, and an empty report gives an empty vector.
std::vector<std::string> Lines(const HotCodeLoadReport& report) {
  std::vector<std::string> lines;
  std::istringstream text(report.ToString());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// The test framework builds a new fixture for each test, so the script and the report start out
// empty. What the process has loaded is not part of the fixture and outlives it, which is why the
// tests with real images use assembly names of their own.
class AssemblyLoaderTest : public test::CodePackAssetsTest {
 protected:
  // Loads suspend between frames, so a task moves on only while frames are pumped. The result is
  // read after the completion check.
  bool Run(host::tasks::Task<bool> task) {
    EXPECT_TRUE(RunFramesUntil([&] { return task.IsCompleted(); }));
    return task.Result();
  }

  // Shared with the loader under test, so a test can still read the recorded calls and frames
  // after the load has used it.
  std::shared_ptr<FakeInterpreter> fake_ = std::make_shared<FakeInterpreter>();
  std::shared_ptr<HotCodeLoadReport> report_ = std::make_shared<HotCodeLoadReport>();
};

// Real code images packed into one blob with a real metadata image, validated, committed by both
// loaders through the interpreter of host/code; the registry then finds their types.
TEST_F(AssemblyLoaderTest, LoadsRealImagesFromAValidatedBlobAndFindsThemAgainLater) {
  const Bytes aot = test::MetadataImageOf("Corvane.HotCodeTest.AotBlob");
  const Bytes alpha = ReadFile(CORVANE_HOTCODE_BLOB_ALPHA_IMAGE);
  const Bytes beta = ReadFile(CORVANE_HOTCODE_BLOB_BETA_IMAGE);
  // Beta, the metadata image, then alpha: order in the blob is free.
  Bytes bytes = beta;
  // Each insert fixes the offsets used below. With sizes of, say, 300 for beta, 100 for the
  // metadata and 200 for alpha, beta covers 0 to 299, the metadata starts at 300 and alpha at 300
  // + 100 = 400, in a blob of 600 bytes.
  bytes.insert(bytes.end(), aot.begin(), aot.end());
  bytes.insert(bytes.end(), alpha.begin(), alpha.end());
  const auto size = [](const Bytes& b) { return static_cast<std::int64_t>(b.size()); };
  HotCodeCodePackManifest manifest;
  manifest.SchemaVersion = 3;
  // Size and digest cover the whole blob, so this has to come after the last insert; a byte
  // appended later would make both disagree with the asset.
  manifest.CodePackBlob = HotCodeCodePackBlob{"CodePack/Blob", size(bytes), ComputeMd5(bytes)};
  manifest.AotMetadata = {HotCodeAotMetadataItem{.AssemblyName = "Corvane.HotCodeTest.AotBlob",
                                                 .Size = size(aot),
                                                 .BlobOffset = size(beta),
                                                 .BlobLength = size(aot)}};
  // Alpha is listed before beta although it lies behind it in the blob. The report lines below
  // follow this list, not the offsets.
  manifest.HotUpdateAssemblies = {Item{.AssemblyName = "Corvane.HotCodeTest.BlobAlpha",
                                       .Size = size(alpha),
                                       .BlobOffset = size(beta) + size(aot),
                                       .BlobLength = size(alpha)},
                                  Item{.AssemblyName = "Corvane.HotCodeTest.BlobBeta",
                                       .Size = size(beta),
                                       .BlobOffset = 0,
                                       .BlobLength = size(beta)}};
  const auto blob = std::make_shared<host::assets::TextAsset>("blob", bytes);
  // Comes before either loader cuts its slices, the same order the code pack loader keeps.
  ASSERT_TRUE(ValidateCodePackBlob(&manifest, blob->bytes(), *report_));

  HotCodeAotMetadataLoader metadata;
  // Built without an interpreter argument, so it uses the real one instead of the fixture's fake.
  auto assemblies = std::make_shared<HotCodeAssemblyLoader>();
  ASSERT_TRUE(Run(metadata.LoadFromBlobAsync(blob, manifest.AotMetadata, report_)));
  ASSERT_TRUE(Run(assemblies->LoadFromBlobAsync(blob, manifest.HotUpdateAssemblies, report_)));
  EXPECT_THAT(Lines(*report_), ElementsAre("aot[1] Corvane.HotCodeTest.AotBlob: OK",
                                           "assembly[1] Corvane.HotCodeTest.BlobAlpha: loaded",
                                           "assembly[2] Corvane.HotCodeTest.BlobBeta: loaded"));

  const host::code::Type* type = nullptr;
  ASSERT_TRUE(assemblies->TryGetLoadedType("Corvane.HotCodeTest.BlobAlpha",
                                           "HotCodeTest.BlobAlpha.Greeter", type));
  EXPECT_EQ(type->FullName(), "HotCodeTest.BlobAlpha.Greeter");
  // The type exists, but in beta: a lookup searches just the assembly it was given. The pointer
  // still holds alpha's type from the call above, so the null check proves that a miss clears it.
  EXPECT_FALSE(assemblies->TryGetLoadedType("Corvane.HotCodeTest.BlobAlpha",
                                            "HotCodeTest.BlobBeta.Greeter", type));
  EXPECT_EQ(type, nullptr);
  const Assembly* beta_assembly = nullptr;
  bool from_pack = false;
  ASSERT_TRUE(
      assemblies->TryGetLoadedAssembly("Corvane.HotCodeTest.BlobBeta", beta_assembly, from_pack));
  EXPECT_TRUE(from_pack);
  EXPECT_TRUE(beta_assembly->IsFromCodeImage());
  // Built-in assemblies were seeded, not from the pack.
  ASSERT_TRUE(assemblies->TryGetLoadedAssembly("HotCodeTest.Fake.A", beta_assembly, from_pack));
  EXPECT_FALSE(from_pack);

  // A second load in the process: the metadata is accepted again, the assemblies are found.
  report_ = std::make_shared<HotCodeLoadReport>();
  // Metadata that is already present gets a different code in its line but still counts as
  // success, so loading the same pack twice does not fail.
  ASSERT_TRUE(Run(metadata.LoadFromBlobAsync(blob, manifest.AotMetadata, report_)));
  ASSERT_TRUE(Run(assemblies->LoadFromBlobAsync(blob, manifest.HotUpdateAssemblies, report_)));
  EXPECT_THAT(Lines(*report_),
              ElementsAre("aot[1] Corvane.HotCodeTest.AotBlob: HOMOLOGOUS_ASSEMBLY_HAS_LOADED",
                          "assembly[1] Corvane.HotCodeTest.BlobAlpha: already loaded",
                          "assembly[2] Corvane.HotCodeTest.BlobBeta: already loaded"));
}

TEST_F(AssemblyLoaderTest, LoadsARealImageFromItsAssetInABundle) {
  // The same bytes sit under two addresses, so both items have an asset that can arrive while
  // their assembly name is one and the same.
  WriteBundle({{"CodePack/Dll/Gamma", ReadFile(CORVANE_HOTCODE_ITEM_GAMMA_IMAGE)},
               {"CodePack/Dll/GammaAgain", ReadFile(CORVANE_HOTCODE_ITEM_GAMMA_IMAGE)}});
  // Two items of one name: the second is found in the registry before its commit.
  const Items items = {
      Item{.Address = "CodePack/Dll/Gamma", .AssemblyName = "Corvane.HotCodeTest.ItemGamma"},
      Item{.Address = "CodePack/Dll/GammaAgain", .AssemblyName = "Corvane.HotCodeTest.ItemGamma"}};
  // Gives the test the bundle to ask about later. Once this hold is dropped, the bundle can stay
  // loaded only if the loader has kept a handle, which is what the check after ReleaseHold looks
  // for.
  const auto bundle = HoldBundle("CodePack/Dll/Gamma");
  LogCapture log;
  auto loader = std::make_shared<HotCodeAssemblyLoader>();
  ASSERT_TRUE(Run(loader->LoadAsync(items, report_)));
  EXPECT_THAT(Lines(*report_),
              ElementsAre("assembly[1] Corvane.HotCodeTest.ItemGamma: loaded",
                          "assembly[2] Corvane.HotCodeTest.ItemGamma: already loaded"));
  // An item that turned out to be loaded already counts as committed too, hence 2/2 with a single
  // image taken in. The cost varies from run to run, so the text stops before its number.
  EXPECT_TRUE(
      log.Contains("[HotCode.Perf] stage=AssemblyLoad status=COMMIT_END success=True, "
                   "committed=2/2, costMs="));
  const host::code::Type* type = nullptr;
  EXPECT_TRUE(loader->TryGetLoadedType("Corvane.HotCodeTest.ItemGamma",
                                       "HotCodeTest.ItemGamma.Greeter", type));
  ReleaseHold();
  EXPECT_FALSE(bundle->IsLoaded()) << "every handle was given back";

  // Again in the same process: found before any asset is asked for.
  report_ = std::make_shared<HotCodeLoadReport>();
  ASSERT_TRUE(Run(loader->LoadAsync(items, report_)));
  EXPECT_THAT(Lines(*report_),
              ElementsAre("assembly[1] Corvane.HotCodeTest.ItemGamma: already loaded",
                          "assembly[2] Corvane.HotCodeTest.ItemGamma: already loaded"));
}

// An image whose own name is not its item's would never be found under the item's name, and
// would be loaded again on every later load: it fails the item.
TEST_F(AssemblyLoaderTest, AnImageThatNamesItselfOtherwiseFailsItsItem) {
  // The image is the entire blob: it starts at the first byte and its length is the blob's length,
  // so no offset is given.
  const Bytes image = ReadFile(CORVANE_HOTCODE_RENAMED_IMAGE);
  const auto blob = std::make_shared<host::assets::TextAsset>("blob", image);
  const Items items = {Item{.AssemblyName = "Corvane.HotCodeTest.Renamed",
                            .Size = static_cast<std::int64_t>(image.size()),
                            .BlobLength = static_cast<std::int64_t>(image.size())}};
  HotCodeAssemblyLoader loader;
  EXPECT_FALSE(Run(loader.LoadFromBlobAsync(blob, items, report_)));
  // The image's own name shows only once the interpreter has taken it in. The mismatch is
  // therefore found after the commit, and the assembly stays in the process although the item
  // failed.
  EXPECT_THAT(Lines(*report_),
              ElementsAre("hot update assembly name mismatch: item=Corvane.HotCodeTest.Renamed, "
                          "image=Corvane.HotCodeTest.ActualName"));
  EXPECT_EQ(report_->LoadedAssemblyCount(), 0);
  const Assembly* assembly = nullptr;
  EXPECT_FALSE(loader.TryGetLoadedAssembly("Corvane.HotCodeTest.Renamed", assembly));
  bool from_pack = false;
  ASSERT_TRUE(loader.TryGetLoadedAssembly("Corvane.HotCodeTest.ActualName", assembly, from_pack));
  EXPECT_TRUE(from_pack) << "the domain holds it; the registry says so under its own name";

  // A later load fails the item again instead of counting it as loaded.
  report_ = std::make_shared<HotCodeLoadReport>();
  // The registry still has nothing under the item's name, so the loader tries the image again.
  // This time the interpreter throws, and the loader turns the exception into a report line and a
  // false result.
  EXPECT_FALSE(Run(loader.LoadFromBlobAsync(blob, items, report_)));
  EXPECT_THAT(Lines(*report_),
              ElementsAre("hot update assembly exception: Corvane.HotCodeTest.Renamed, error=The "
                          "code image is already loaded as assembly "
                          "'Corvane.HotCodeTest.ActualName'."));
}

// Starts each case from two good items and lets it spoil one thing, then checks the result, the
// report, the interpreter's calls and that the bundle can unload. Empty calls in the cases with a
// bad address or an empty image show that the assets are gathered and checked before the first
// commit: a fault in B also keeps A from being loaded. A refusal during the commits comes later,
// so there A is loaded and stays so.
TEST_F(AssemblyLoaderTest, PerItemFailuresReleaseEveryAsset) {
  const struct Case {
    const char* name;
    // May edit the items, the bundle's assets and the script, so it has to run after the three are
    // filled and before the bundle is written.
    std::function<void(Items&, std::vector<std::pair<std::string, Bytes>>&, FakeInterpreter&)>
        change;
    bool result;
    std::vector<std::string> lines;
    std::vector<std::string> calls;
  } cases[] = {
      {"a blank address, after the others arrived",
       [](Items& i, auto&, FakeInterpreter&) { i[1]->Address = " "; },
       false,
       {"hot update assembly address empty: HotCodeTest.Fake.B"},
       {}},
      {"a load that fails",
       [](Items& i, auto&, FakeInterpreter&) { i[1]->Address = "CodePack/Dll/Nowhere"; },
       false,
       {"hot update assembly load failed: HotCodeTest.Fake.B, error=No location found for "
        "key=CodePack/Dll/Nowhere, type=TextAsset."},
       {}},
      {"an image the interpreter refuses",
       [](Items&, auto&, FakeInterpreter& f) { f.script["B"].raise = true; },
       false,
       {"assembly[1] HotCodeTest.Fake.A: loaded",
        "hot update assembly exception: HotCodeTest.Fake.B, error=scripted refusal"},
       {"A", "B"}},
      {"an empty image",
       [](Items&, auto& assets, FakeInterpreter&) { assets[0].second.clear(); },
       false,
       {"hot update assembly empty: HotCodeTest.Fake.A"},
       {}},
      {"a blank name and an absent item are skipped",
       [](Items& i, auto&, FakeInterpreter&) {
         // Has a usable address, so the blank name alone is what gets it skipped. The report
         // numbers what was loaded, not list positions: A is second in the list after this insert
         // and is still reported as assembly[1].
         i.insert(i.begin(), Item{.Address = "CodePack/Dll/A", .AssemblyName = " "});
         // An absent item gives the same skip line as a blank name, and neither turns the result
         // false.
         i.push_back(std::nullopt);
       },
       true,
       {"hot update assembly skipped: empty assembly name",
        "hot update assembly skipped: empty assembly name",
        "assembly[1] HotCodeTest.Fake.A: loaded", "assembly[2] HotCodeTest.Fake.B: loaded"},
       {"A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the same asset addresses, so what the previous bundle registered has to go
    // before a new one is written.
    host::assets::Assets::ResetForTest();
    Items items = {Item{.Address = "CodePack/Dll/A", .AssemblyName = "HotCodeTest.Fake.A"},
                   Item{.Address = "CodePack/Dll/B", .AssemblyName = "HotCodeTest.Fake.B"}};
    std::vector<std::pair<std::string, Bytes>> assets = {{"CodePack/Dll/A", BytesOf("A")},
                                                         {"CodePack/Dll/B", BytesOf("B")}};
    fake_ = std::make_shared<FakeInterpreter>();
    // Keyed by the image's text: bytes reading "A" make the fake hand out the assembly registered
    // as HotCodeTest.Fake.A.
    fake_->script["A"] = {.assembly = "HotCodeTest.Fake.A"};
    fake_->script["B"] = {.assembly = "HotCodeTest.Fake.B"};
    c.change(items, assets, *fake_);
    WriteBundle(assets);
    const auto bundle = HoldBundle("CodePack/Dll/A");
    report_ = std::make_shared<HotCodeLoadReport>();

    HotCodeAssemblyLoader loader(fake_);
    EXPECT_EQ(Run(loader.LoadAsync(items, report_)), c.result);
    EXPECT_EQ(Lines(*report_), c.lines);
    EXPECT_EQ(fake_->calls, c.calls);
    ReleaseHold();
    EXPECT_FALSE(bundle->IsLoaded());
  }
}

// Blob mode is stricter than loading by asset: an absent item or a blank name fails the load here
// instead of being skipped. It also works through the items in turn, so in the absent-item case A
// is loaded before the second entry ends the load.
TEST_F(AssemblyLoaderTest, BlobModeRefusalsAndAssembliesFoundBeforeSlicing) {
  const auto blob = std::make_shared<host::assets::TextAsset>("blob", BytesOf("AB"));
  // Two one-byte slices of the blob "AB": offset 0 gives "A" and offset 1 gives "B".
  const Item a{.AssemblyName = "HotCodeTest.Fake.A", .Size = 1, .BlobOffset = 0, .BlobLength = 1};
  const Item b{.AssemblyName = "HotCodeTest.Fake.B", .Size = 1, .BlobOffset = 1, .BlobLength = 1};
  const struct Case {
    const char* name;
    // With no items the load succeeds even though the blob is null, so the list is looked at
    // before the blob. The range case asks for offset 2 and length 1, which ends at 3 in a blob of
    // 2 bytes.
    Items items;
    std::shared_ptr<host::assets::TextAsset> blob;
    bool result;
    std::vector<std::string> lines;
  } cases[] = {
      {"no items", {}, nullptr, true, {"hot update assembly: none"}},
      {"no blob", {a}, nullptr, false, {"hot update assembly blob empty"}},
      {"an absent item",
       {a, std::nullopt},
       blob,
       false,
       {"assembly[1] HotCodeTest.Fake.A: loaded",
        "hot update assembly blob item invalid: empty assembly name"}},
      {"a blank name",
       {Item{.AssemblyName = "\t"}},
       blob,
       false,
       {"hot update assembly blob item invalid: empty assembly name"}},
      {"a range past the end",
       {Item{.AssemblyName = "X", .BlobOffset = 2, .BlobLength = 1}},
       blob,
       false,
       {"hot update assembly blob range invalid: assembly=X, offset=2, length=1, blobLength=2"}},
      // Found in the domain when the registry was seeded: not sliced, not loaded.
      {"already in the domain",
       {a, b},
       blob,
       true,
       {"assembly[1] HotCodeTest.Fake.A: loaded",
        "assembly[2] HotCodeTest.Fake.B: already loaded"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = std::make_shared<FakeInterpreter>();
    fake_->script["A"] = {.assembly = "HotCodeTest.Fake.A"};
    // The case is picked by its name, so renaming the table row without this line would lose the
    // setup. B has no script entry, and it is loaded already only because the domain holds it
    // before the loader is first used.
    if (std::string_view(c.name) == "already in the domain") {
      fake_->domain.push_back(&BuiltIn("HotCodeTest.Fake.B"));
    }
    report_ = std::make_shared<HotCodeLoadReport>();
    HotCodeAssemblyLoader loader(fake_);
    EXPECT_EQ(Run(loader.LoadFromBlobAsync(c.blob, c.items, report_)), c.result);
    EXPECT_EQ(Lines(*report_), c.lines);
  }
}

TEST_F(AssemblyLoaderTest, CommitsKeepToTheFrameBudget) {
  const auto blob = std::make_shared<host::assets::TextAsset>("blob", BytesOf("AB"));
  const Items items = {
      Item{.AssemblyName = "HotCodeTest.Fake.A", .Size = 1, .BlobOffset = 0, .BlobLength = 1},
      Item{.AssemblyName = "HotCodeTest.Fake.B", .Size = 1, .BlobOffset = 1, .BlobLength = 1}};
  // A's 20 ms use up the frame's budget, so B waits for the next frame and the calls per frame are
  // 1 and 1. The slow warning names A alone; B's 5 ms do not earn one.
  fake_->script["A"] = {.ms = 20, .assembly = "HotCodeTest.Fake.A"};
  fake_->script["B"] = {.ms = 5, .assembly = "HotCodeTest.Fake.B"};
  LogCapture log;
  HotCodeAssemblyLoader loader(fake_);
  ASSERT_TRUE(Run(loader.LoadFromBlobAsync(blob, items, report_)));
  EXPECT_THAT(CallsPerFrame(fake_->frames), ElementsAre(1, 1));
  EXPECT_THAT(log.Texts(host::log::Level::Warning),
              ElementsAre("[HotCode.Perf] stage=AssemblyLoad status=SLOW "
                          "assembly=HotCodeTest.Fake.A, size=1, costMs=20.00"));
  EXPECT_TRUE(
      log.Contains("[HotCode.Perf] stage=AssemblyLoad status=BLOB_COMMIT_END "
                   "success=True, committed=2/2, costMs="));
}

TEST_F(AssemblyLoaderTest, TheRegistryKeepsFirstAddedOrderAndHandsOutCopies) {
  fake_->domain = {&BuiltIn("HotCodeTest.Fake.A")};
  HotCodeAssemblyLoader loader(fake_);
  loader.CacheLoadedAssemblies();
  // Taken before B is loaded and compared again afterwards, to show that the vector does not grow
  // with the registry.
  const std::vector<const Assembly*> before = loader.GetLoadedAssembliesSnapshot();
  EXPECT_THAT(before, ElementsAre(&BuiltIn("HotCodeTest.Fake.A")));

  // Loading B from the pack adds it; seeding again later leaves it from the pack.
  const auto blob = std::make_shared<host::assets::TextAsset>("blob", BytesOf("B"));
  fake_->script["B"] = {.assembly = "HotCodeTest.Fake.B"};
  ASSERT_TRUE(Run(loader.LoadFromBlobAsync(
      blob, {Item{.AssemblyName = "HotCodeTest.Fake.B", .Size = 1, .BlobLength = 1}}, report_)));
  // The second seeding must neither add an assembly twice nor overwrite where it came from: B
  // keeps its place after A and its from-pack flag.
  loader.CacheLoadedAssemblies();
  EXPECT_THAT(before, ElementsAre(&BuiltIn("HotCodeTest.Fake.A"))) << "a copy";
  EXPECT_THAT(loader.GetLoadedAssembliesSnapshot(),
              ElementsAre(&BuiltIn("HotCodeTest.Fake.A"), &BuiltIn("HotCodeTest.Fake.B")));
  const Assembly* assembly = nullptr;
  // Starts as true so that the false expected for the built-in A cannot be a leftover.
  bool from_pack = true;
  ASSERT_TRUE(loader.TryGetLoadedAssembly("HotCodeTest.Fake.A", assembly, from_pack));
  EXPECT_FALSE(from_pack);
  ASSERT_TRUE(loader.TryGetLoadedAssembly("HotCodeTest.Fake.B", assembly, from_pack));
  EXPECT_TRUE(from_pack);
  // Names compare ordinally.
  EXPECT_FALSE(loader.TryGetLoadedAssembly("hotcodetest.fake.b", assembly, from_pack));
  EXPECT_EQ(assembly, nullptr);
  EXPECT_FALSE(from_pack);
  EXPECT_FALSE(loader.TryGetLoadedAssembly("", assembly));

  // Any type that is not null will do: the blank type name has to fail and also clear the pointer.
  const host::code::Type* type = &host::code::TypeOf<int>();
  EXPECT_FALSE(loader.TryGetLoadedType("HotCodeTest.Fake.B", " ", type));
  EXPECT_EQ(type, nullptr);
  // The type name is real but the assembly is not, so the lookup must not fall back to searching
  // other assemblies.
  EXPECT_FALSE(loader.TryGetLoadedType("Missing", "Fake.B.Type", type));
  EXPECT_TRUE(loader.TryGetLoadedType("HotCodeTest.Fake.B", "Fake.B.Type", type));
}

}  // namespace
}  // namespace corvane::hotcode
