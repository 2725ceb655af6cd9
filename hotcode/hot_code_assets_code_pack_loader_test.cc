/*
 * Runs the loader through whole launches against an asset bundle written to disk. The fixture
 * brings a launch up to the point where the pack is loaded, with a scripted interpreter and a fake
 * catalog provider. A test then builds a pack, changes it or the fakes, writes it and pumps frames
 * until the load task completes. What happened is read back from a shared script object, the
 * captured log, the report trace and the bundle's loaded state, which shows whether the loader
 * gave its handles back. The last flow test swaps in the default interpreter and a real code image
 * to cover a second run in one process.
 */
#include "hotcode/hot_code_assets_code_pack_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/assets/asset_bundle.h"
#include "host/assets/asset_bundle_writer.h"
#include "host/assets/assets.h"
#include "host/assets/content_catalog.h"
#include "host/code/registration.h"
#include "host/engine/game_object.h"
#include "host/engine/static_installer.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "hotcode/hot_code_code_pack_blob.h"
#include "hotcode/hot_code_runtime_initialize_dispatcher.h"
#include "hotcode/hot_code_test_support.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_catalog_test_support.h"
#include "startup/startup_code_pack_runtime.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_report_handoff.h"
#include "startup/startup_report_trace_buffer.h"

namespace corvane::hotcode {
namespace {

namespace assets = host::assets;
using corvane::testing::RunFramesUntil;
using startup::ResourceSecurityFlowCheckpoint;
using startup::ResourceSecurityFlowTrace;
using startup::StartupCodePackLoadResult;
using startup::StartupHotUpdateContext;
using startup::StartupHotUpdateResult;
using startup::StartupReportTraceBuffer;
using startup::testing::FlowStages;
using test::Bytes;
using test::BytesOf;
using test::FakeInterpreter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;
using Result = startup::StartupAssetsCatalogPreparationResult;

constexpr std::string_view kManifestAddress = HotCodeCodePackManifestProvider::ManifestAddress;
// The type registration further down repeats this name as a literal, and the next constant's value
// as well. Change them together, or the scripted interpreter hands out an assembly the manifest
// does not name.
constexpr std::string_view kPack = "HotCodeTest.Flow.Pack";
constexpr std::string_view kEntryType = "Flow.Pack.Entry";

// What the pack's entry does when it runs, and what it saw.
struct EntryScript {
  // Ok and Fail return a completed task, Throw raises before there is a task, and Hang returns a
  // task that stays open until the test completes it.
  enum class Kind { Ok, Fail, Throw, Hang } kind = Kind::Ok;
  // Held here so that a test can inspect the context after the run has ended and the entry object
  // is gone.
  std::shared_ptr<const StartupHotUpdateContext> context;
  // Used only by the Hang kind. The test ends the entry's run by calling SetResult on it.
  host::tasks::TaskCompletionSource<StartupHotUpdateResult> hang;
  int runs = 0;
  int initializer_runs = 0;
};
// The loader creates the entry itself from a type name, so a test has no object to configure. This
// one static instance is the channel between them. SetUp and TearDown both reset it, so a test
// must set the kind after SetUp or Restart has run.
EntryScript& Script() {
  static EntryScript script;
  return script;
}

// The run is counted and the context stored before the script is obeyed, so a run that fails or
// throws still counts as one. The failure table relies on this with its expected entry_runs of 1.
class FlowEntry final : public startup::IStartupHotUpdateEntrypoint {
 public:
  host::tasks::Task<StartupHotUpdateResult> RunAsync(
      std::shared_ptr<const StartupHotUpdateContext> context) override {
    EntryScript& script = Script();
    ++script.runs;
    script.context = context;
    switch (script.kind) {
      case EntryScript::Kind::Ok:
        return host::tasks::FromResult(StartupHotUpdateResult::Ok());
      case EntryScript::Kind::Fail:
        return host::tasks::FromResult(StartupHotUpdateResult::Failed("game said no"));
      case EntryScript::Kind::Throw:
        // RunAsync is a plain function, not a coroutine, so this error leaves the call itself
        // instead of arriving through a returned task. The loader has to turn it into a load
        // result all the same.
        throw host::InvalidOperationException("game broke");
      case EntryScript::Kind::Hang:
        break;
    }
    return script.hang.task();
  }
};
// Registered without the entry interface, so the type is found by name and then refused as an
// invalid entry.
class NotAnEntry {};
// Implements the interface and so passes the type check. Its only constructor takes an int, which
// moves the failure on to the creation of the object.
class EntryWithoutDefaultConstructor final : public startup::IStartupHotUpdateEntrypoint {
 public:
  explicit EntryWithoutDefaultConstructor(int) {}
  host::tasks::Task<StartupHotUpdateResult> RunAsync(
      std::shared_ptr<const StartupHotUpdateContext>) override {
    return host::tasks::FromResult(StartupHotUpdateResult::Ok());
  }
};
class FlowInitializers {
 public:
  static void Init() { ++Script().initializer_runs; }
  // Leaves initializer_runs alone and only raises, to make the initializer stage fail during the
  // invocation.
  static void Broken() { throw host::InvalidOperationException("init broke"); }
};

// The pack's assembly, handed out by the scripted interpreter for the image bytes "pack-image".
CORVANE_REGISTER_TYPES(assembly, "HotCodeTest.Flow.Pack") {
  // The string is the name a manifest uses to find the type, and Interface declares what the entry
  // check looks for. NotAnEntry below goes without it on purpose.
  assembly.Type<FlowEntry>("Flow.Pack.Entry").Interface<startup::IStartupHotUpdateEntrypoint>();
  assembly.Type<NotAnEntry>("Flow.Pack.NotAnEntry");
  assembly.Type<EntryWithoutDefaultConstructor>("Flow.Pack.NoConstructor")
      .Interface<startup::IStartupHotUpdateEntrypoint>();
  assembly.Type<FlowInitializers>("Flow.Pack.Init")
      .Method<&FlowInitializers::Init>("Init")
      .Method<&FlowInitializers::Broken>("Broken");
}

// Splits at newlines and drops them. A final newline adds no empty last line, so "a\nb\n" gives
// two lines, and an empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::int64_t SizeOf(const Bytes& bytes) { return static_cast<std::int64_t>(bytes.size()); }

// The code pack's assets: the manifest, the blob and the per-item images, in one bundle of the
// packaged catalog.
struct Pack {
  // These byte vectors are independent copies. Changing one after Good has returned updates
  // neither the blob nor the sizes and MD5 values already in the manifest, which is how a test
  // makes a pack that contradicts itself.
  Bytes aot;
  Bytes assembly;
  Bytes blob;
  Json manifest;

  // A good pack with one metadata image, one assembly, one initializer and the entry, readable
  // in blob mode (schema 3) and item by item (schema 2).
  static Pack Good(int schema, std::int32_t init_token) {
    Pack pack;
    pack.aot = BytesOf("aot-image");
    pack.assembly = BytesOf("pack-image");
    // The blob is the assembly followed by the metadata image. "pack-image" takes bytes 0 to 9 and
    // "aot-image" bytes 10 to 18, so the metadata item has offset 10 and length 9 in a blob of 19
    // bytes. The offsets in the manifest depend on this order.
    pack.blob = pack.assembly;
    pack.blob.insert(pack.blob.end(), pack.aot.begin(), pack.aot.end());
    // Sizes, offsets and hashes are computed from the bytes above, so an unchanged pack agrees
    // with itself. The three item lists carry one more brace level than the blob record: it makes
    // them arrays of one object, where the blob record is a single object. LoadType 1 shows up in
    // the load report as BeforeSceneLoad.
    pack.manifest = {{"SchemaVersion", schema},
                     {"CodePackVersion", "3.1.0"},
                     {"Required", true},
                     {"EntryAssemblyName", kPack},
                     {"EntryTypeName", kEntryType},
                     {"CodePackBlob",
                      {{"Address", "CodePack/Blob"},
                       {"Size", SizeOf(pack.blob)},
                       {"Md5", ComputeMd5(pack.blob)}}},
                     {"AotMetadata",
                      {{{"Address", "CodePack/Aot/Flow"},
                        {"AssemblyName", "HotCodeTest.Flow.Aot"},
                        {"Size", SizeOf(pack.aot)},
                        {"BlobOffset", SizeOf(pack.assembly)},
                        {"BlobLength", SizeOf(pack.aot)}}}},
                     {"RuntimeInitializeItems",
                      {{{"AssemblyName", kPack},
                        {"AssemblyMd5", ComputeMd5(pack.assembly)},
                        {"DeclaringTypeFullName", "Flow.Pack.Init"},
                        {"MethodName", "Init"},
                        {"MetadataToken", init_token},
                        {"LoadType", 1}}}},
                     {"HotUpdateAssemblies",
                      {{{"Address", "CodePack/Dll/Pack"},
                        {"AssemblyName", kPack},
                        {"Size", SizeOf(pack.assembly)},
                        {"Md5", ComputeMd5(pack.assembly)},
                        {"BlobOffset", 0},
                        {"BlobLength", SizeOf(pack.assembly)}}}}};
    return pack;
  }
};

// Takes the token from the registered type instead of writing a number down, so it follows the
// registration if methods are added or moved. The method must be registered on Flow.Pack.Init,
// because the lookups are dereferenced without a check.
std::int32_t TokenOf(std::string_view method) {
  return test::BuiltIn(kPack).GetType("Flow.Pack.Init")->GetMethod(method)->MetadataToken();
}

// A start up to the target decision (the fake catalog provider answers), the loading view bound,
// the pack in a packaged bundle and a scripted interpreter that starts with an empty domain.
class LoaderFlowTest : public startup::testing::CatalogTestBase {
 protected:
  void SetUp() override {
    CatalogTestBase::SetUp();
    // The trace buffer, the handoff, the dispatcher and the script belong to the process, not to
    // the fixture. Without these resets a test would see steps, a published report or already
    // invoked initializers from the one before it.
    StartupReportTraceBuffer::ResetForTest();
    startup::StartupReportHandoff::Publish(nullptr, nullptr);
    HotCodeRuntimeInitializeDispatcher::ResetForTest();
    Script() = {};
    // From here the steps follow the launch order: remote config, baseline catalog, loading view
    // stage, view bound. TearDown looks for an order violation in the log, so moving one of them
    // can fail tests that have nothing to do with it.
    ResourceSecurityFlowTrace::Begin("test");
    AcceptRemoteConfig();
    ResourceSecurityFlowTrace::Checkpoint(ResourceSecurityFlowCheckpoint::BaselineCatalogReady,
                                          "test");
    ResourceSecurityFlowTrace::MarkLoadingViewStage(true);
    ASSERT_TRUE(
        startup::StartupLoadingService::BindLoadingView(host::engine::GameObject::Create("view")));
    ResourceSecurityFlowTrace::Checkpoint(ResourceSecurityFlowCheckpoint::LoadingViewBound, "test");
    // The answers are set before any load starts, so the loader does not wait on the provider.
    // Their values come back in the checks: "1.0.0" as the local resource version, "2.0.0" as the
    // release version, "target activated" as the first report line and "locator rebuilt" in the
    // refresh log line.
    provider_->baseline.SetResult(Result::Succeeded(true, "1.0.0", false, "baseline ready"));
    provider_->current.SetResult(Result::Succeeded(false, "2.0.0", true, "target activated"));
    provider_->refresh.SetResult(Result::Succeeded(false, "2.0.0", true, "locator rebuilt"));
    fake_ = std::make_shared<FakeInterpreter>();
    // The script is keyed by the image's bytes read as text. An entry left at its defaults lets
    // the metadata image load with code OK, while the assembly entry must also name the registered
    // assembly to hand out.
    fake_->script["aot-image"] = {};
    fake_->script["pack-image"] = {.assembly = std::string(kPack)};
    loader_ = std::make_shared<HotCodeAssetsCodePackLoader>(fake_);
  }
  void TearDown() override {
    // Sees only what was logged since the test last cleared the capture.
    EXPECT_FALSE(log_.Contains("FLOW_ORDER_VIOLATION"));
    HotCodeRuntimeInitializeDispatcher::ResetForTest();
    Script() = {};
    CatalogTestBase::TearDown();
  }
  // As a new process.
  void Restart() {
    // The test framework still calls SetUp before and TearDown after the whole test, so tearing
    // down first and setting up last keeps the calls paired. The provider is replaced in between
    // because SetUp sets its results again. SetUp also creates a new interpreter and loader, so
    // nothing a test changed on the old ones survives.
    TearDown();
    provider_ = std::make_shared<startup::testing::FakeCatalogProvider>();
    SetUp();
  }

  // The manifest is serialized here, so changes to the pack must come before this call. Each asset
  // uses its address as its name in the bundle too, and all of them share the one bundle, so any
  // handle left open on any of them keeps that bundle loaded.
  void Write(const Pack& pack, bool with_manifest = true) {
    const auto folder = host::fs::PackagedDataPath() / std::string(assets::kRuntimeFolderName);
    assets::AssetBundleWriter writer;
    assets::ContentCatalogData catalog = assets::ContentCatalogData::CreateDefault();
    // Must point at the same cp.bundle that the writer puts in the folder below.
    catalog.AddBundle("cp", "{RuntimePath}/cp.bundle");
    const auto add = [&](std::string address, const Bytes& bytes) {
      writer.AddBytes(address, bytes);
      catalog.AddBundledAsset(address, address, "TextAsset", {"cp"});
    };
    if (with_manifest) add(std::string(kManifestAddress), BytesOf(pack.manifest.dump()));
    add("CodePack/Blob", pack.blob);
    add("CodePack/Aot/Flow", pack.aot);
    add("CodePack/Dll/Pack", pack.assembly);
    writer.WriteTo(folder / "cp.bundle");
    catalog.WriteTo(folder / "catalog.json");
  }

  // Loads the pack's bundle and holds it until ReleaseHold.
  std::shared_ptr<assets::AssetBundle> HoldBundle() {
    // The test's own reference gives it the bundle object to watch. The blob asset depends on a
    // single bundle, so the first result is that one. Call this after Write and before the load.
    // Once ReleaseHold has run, a bundle that is still loaded means the loader still holds
    // something.
    held_ = assets::Assets::DownloadDependenciesAsync({"CodePack/Blob"});
    EXPECT_TRUE(RunFramesUntil([&] { return held_.IsDone(); }));
    return std::any_cast<std::shared_ptr<assets::IAssetBundleResource>>(held_.Result().at(0))
        ->GetAssetBundle();
  }
  void ReleaseHold() { assets::Assets::Release(held_); }

  StartupCodePackLoadResult Load() {
    auto task = loader_->LoadAsync({});
    EXPECT_TRUE(RunFramesUntil([&] { return task.IsCompleted(); }));
    return task.Result();
  }

  std::vector<std::string> ReportSteps() {
    std::vector<std::string> steps;
    // Keeps only the loader's own steps, as "id message". The check on the total number of steps
    // is made separately, on the unfiltered snapshot.
    for (const auto& step : StartupReportTraceBuffer::GetTraceSnapshot().Steps) {
      if (step.Source == "HotCode") steps.push_back(step.StepId + " " + step.Message);
    }
    return steps;
  }

  std::shared_ptr<FakeInterpreter> fake_;
  std::shared_ptr<HotCodeAssetsCodePackLoader> loader_;
  assets::AsyncOperationHandle<std::vector<std::any>> held_;
};

// The fullest check of a good run: the order of stages, every value handed to the entry, the log
// lines and the release of the assets.
TEST_F(LoaderFlowTest, ABlobPackRunsEveryStageAndHandsTheContextToTheEntry) {
  Write(Pack::Good(3, TokenOf("Init")));
  const auto bundle = HoldBundle();
  log_.Clear();

  EXPECT_EQ(Load(), StartupCodePackLoadResult::Ok());
  EXPECT_EQ(Script().runs, 1);
  EXPECT_EQ(Script().initializer_runs, 1);
  // The metadata image has to reach the interpreter before the assembly.
  EXPECT_THAT(fake_->calls, ElementsAre("aot-image", "pack-image"));
  EXPECT_THAT(
      ReportSteps(),
      ElementsAre("CODEPACK_MANIFEST_READY CodePack清单读取", "CODEPACK_BLOB 代码包 Blob 加载完成",
                  "CODEPACK_AOT AOT 元数据加载完成", "CODEPACK_ASSEMBLY 热更程序集加载完成",
                  "CODEPACK_CATALOG_REFRESH 目录刷新与热更程序集初始化完成",
                  "HOT_UPDATE_ENTRY_BEGIN 进入热更业务入口"));
  // Equal to the number of HotCode steps listed above, so no other source added a step during the
  // run.
  EXPECT_EQ(StartupReportTraceBuffer::GetTraceSnapshot().Steps.size(), 6u);

  // The context: the run's values and the report as it stood before the entry.
  const auto& context = *Script().context;
  EXPECT_EQ(context.ReleaseVersion(), "2.0.0");
  EXPECT_EQ(context.CodePackVersion(), "3.1.0");
  EXPECT_EQ(context.ManifestAddress(), kManifestAddress);
  EXPECT_EQ(context.AppVersion(), startup::StartupShellConfigRuntime::AppVersion());
  EXPECT_EQ(context.LocalResVersion(), "1.0.0");
  EXPECT_EQ(context.RemoteConfigJson(), startup::testing::kRemoteReply);
  EXPECT_THAT(context.StartupConfigJson(), HasSubstr("remoteConfigUrl"));
  EXPECT_FALSE(context.UsedLocalBaseline());
  EXPECT_EQ(context.AssemblyResolver(), loader_->AssemblyLoader());
  ASSERT_TRUE(context.StartupReportTrace());
  // The entry step is recorded before the trace is published, so the game's copy already ends with
  // it.
  EXPECT_EQ(context.StartupReportTrace()->Steps.back().StepId, "HOT_UPDATE_ENTRY_BEGIN");
  std::shared_ptr<const startup::StartupReportTrace> published;
  std::shared_ptr<startup::IStartupReportCheckpointStore> store;
  ASSERT_TRUE(startup::StartupReportHandoff::TryGet(published, store));
  // Pointer equality: the handoff and the context share one trace object, not two with equal
  // content.
  EXPECT_EQ(published, context.StartupReportTrace());
  EXPECT_EQ(store, context.StartupReportCheckpointStore());
  // Only the blob's size is wanted, so the token 0 in this throwaway pack does no harm.
  const std::string blob_size = std::to_string(Pack::Good(3, 0).blob.size());
  EXPECT_THAT(Lines(context.LoadReport()),
              ElementsAre("target activated",
                          "manifest=CodePack/Interpreter/Manifest/InterpreterCodePackManifest, "
                          "version=3.1.0, baseline=False",
                          "release version=2.0.0", "aot[1] HotCodeTest.Flow.Aot: OK",
                          "assembly[1] HotCodeTest.Flow.Pack: loaded",
                          "runtime initialize invoked. assembly=HotCodeTest.Flow.Pack, "
                          "type=Flow.Pack.Init, method=Init, loadType=BeforeSceneLoad, late=True",
                          "runtime initialize completed. indexed=1, invoked=1"));
  context.Log()("hello");
  EXPECT_TRUE(log_.Contains("[HotCode.Entry] hello"));

  EXPECT_TRUE(
      log_.Contains("[HotCode.Perf] stage=CodePackBlob status=BEGIN address=CodePack/Blob"));
  EXPECT_TRUE(log_.Contains("[HotCode.Perf] stage=CodePackBlob status=END success=True, size=" +
                            blob_size + ", costMs="));
  EXPECT_TRUE(log_.Contains("[HotCode.Perf] stage=AotMetadata status=BEGIN count=1"));
  EXPECT_TRUE(
      log_.Contains("[HotCode.Perf] stage=AotMetadata status=END success=True, loaded=1/1"));
  EXPECT_TRUE(
      log_.Contains("[HotCode.Perf] stage=AssemblyLoad status=END success=True, loaded=1/1"));
  // The frame delta is 0 because SetUp has already completed the refresh result, so awaiting it
  // takes no frame.
  EXPECT_TRUE(
      log_.Contains("[HotCode.Perf] stage=CatalogLocatorRefresh status=END success=True, costMs=0, "
                    "frameDelta=0, resourceVersion=2.0.0, message=locator rebuilt"));
  EXPECT_TRUE(log_.Contains(
      "[HotCode] code pack loaded. manifest=CodePack/Interpreter/Manifest/"
      "InterpreterCodePackManifest, codePackVersion=3.1.0, releaseVersion=2.0.0, baseline=False, "
      "aot=1, assemblies=1, metadataCostMs=0, metadataFrameDelta=0, assemblyCostMs=0, "
      "assemblyFrameDelta=0"));
  // Both images are cut out of the blob. A second request would mean that one of them was fetched
  // from its own asset as well.
  EXPECT_EQ(startup::testing::CountOf(FlowStages(log_), "ASSETS_REQUEST"), 1u) << "the blob";

  // The blob's handle and the manifest's lease were given back.
  ReleaseHold();
  EXPECT_FALSE(bundle->IsLoaded());
}

// The manifest still carries the blob record and the offsets, but under schema 2 they go unused:
// there is no blob step and no blob timing line.
TEST_F(LoaderFlowTest, APerItemPackLoadsEachImageFromItsOwnAsset) {
  Write(Pack::Good(2, TokenOf("Init")));
  const auto bundle = HoldBundle();
  log_.Clear();
  EXPECT_EQ(Load(), StartupCodePackLoadResult::Ok());
  EXPECT_EQ(Script().runs, 1);
  EXPECT_THAT(Lines(Script().context->LoadReport()),
              ::testing::Contains("assembly[1] HotCodeTest.Flow.Pack: loaded"));
  EXPECT_THAT(ReportSteps(), ::testing::Not(::testing::Contains(HasSubstr("CODEPACK_BLOB"))));
  EXPECT_FALSE(log_.Contains("stage=CodePackBlob"));
  ReleaseHold();
  EXPECT_FALSE(bundle->IsLoaded());
}

// Every failure, for a required pack and for one that is not: a required pack fails the start
// with the message; one that is not lets it go on, and the report, the flow trace and the log say
// what failed. The handles are given back in every case.
TEST_F(LoaderFlowTest, EachFailureFollowsTheRequiredRule) {
  // The change runs on a good pack and on fresh fakes, before the pack is written. The report line
  // is looked for only when the pack is not required, because only then does the log hold the
  // report.
  const struct Case {
    const char* name;
    std::function<void(Pack&, FakeInterpreter&, startup::testing::FakeCatalogProvider&)> change;
    std::string message;
    std::string report_line;  // a line the report must hold ("" for none)
    int entry_runs = 0;
  } cases[] = {
      {"schema 4", [](Pack& p, auto&, auto&) { p.manifest["SchemaVersion"] = 4; },
       "Unsupported HotCode code pack schema: 4", ""},
      {"no blob record", [](Pack& p, auto&, auto&) { p.manifest.erase("CodePackBlob"); },
       "HotCode code pack Blob metadata missing.", "code pack Blob metadata missing"},
      {"a blob asset that is not there",
       [](Pack& p, auto&, auto&) { p.manifest["CodePackBlob"]["Address"] = "CodePack/Nowhere"; },
       "HotCode code pack Blob load failed.", "code pack Blob load failed, error="},
      {"a bad blob", [](Pack& p, auto&, auto&) { p.blob.back() ^= 1; },
       "HotCode code pack Blob validation failed.", "code pack Blob MD5 mismatch: expected="},
      {"a failing metadata image",
       [](Pack&, FakeInterpreter& fake, auto&) {
         fake.script["aot-image"].code = host::code::AotImageLoadCode::BAD_IMAGE;
       },
       "HotCode AOT metadata load failed.",
       "aot metadata failed: HotCodeTest.Flow.Aot, code=BAD_IMAGE"},
      {"a failing assembly image",
       [](Pack&, FakeInterpreter& fake, auto&) { fake.script["pack-image"].raise = true; },
       "HotCode assembly load failed.", "hot update assembly exception: HotCodeTest.Flow.Pack"},
      {"a failing refresh",
       [](Pack&, auto&, startup::testing::FakeCatalogProvider& provider) {
         // SetUp has already completed the old source with a success, so a new one is needed
         // before a different result can be set.
         provider.refresh = {};
         provider.refresh.SetResult(Result::Failed("locator broke", false, "2.0.0"));
       },
       "locator broke", ""},
      {"a failing initializer",
       [](Pack& p, auto&, auto&) {
         // The name and the token change together so that the item still identifies one real
         // method. The failure then comes from invoking it, not from looking it up.
         p.manifest["RuntimeInitializeItems"][0]["MethodName"] = "Broken";
         p.manifest["RuntimeInitializeItems"][0]["MetadataToken"] = TokenOf("Broken");
       },
       "HotCode runtime initialize dispatch failed.",
       "runtime initialize failed: invocation exception."},
      {"a missing entry type",
       [](Pack& p, auto&, auto&) { p.manifest["EntryTypeName"] = "Flow.Nope"; },
       "Hot update entry type not found: Flow.Nope", ""},
      {"an entry of the wrong type",
       [](Pack& p, auto&, auto&) { p.manifest["EntryTypeName"] = "Flow.Pack.NotAnEntry"; },
       "Hot update entry type invalid: Flow.Pack.NotAnEntry", ""},
      {"a missing entry assembly",
       [](Pack& p, auto&, auto&) { p.manifest["EntryAssemblyName"] = "Flow.Elsewhere"; },
       "Hot update entry assembly not loaded: Flow.Elsewhere", ""},
      {"an entry without a public parameterless constructor",
       [](Pack& p, auto&, auto&) { p.manifest["EntryTypeName"] = "Flow.Pack.NoConstructor"; },
       "No parameterless constructor defined for type 'Flow.Pack.NoConstructor'.", ""},
      {"an entry that throws",
       [](Pack&, auto&, auto&) { Script().kind = EntryScript::Kind::Throw; }, "game broke", "", 1},
      {"an entry that fails", [](Pack&, auto&, auto&) { Script().kind = EntryScript::Kind::Fail; },
       "game said no", "", 1},
  };
  for (const Case& c : cases) {
    for (const bool required : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (required ? ", required" : ", not required"));
      // Must come before the change, since it resets the script and replaces both fakes. It also
      // keeps the previous case's assemblies and initializers out of this one.
      Restart();
      Pack pack = Pack::Good(3, TokenOf("Init"));
      pack.manifest["Required"] = required;
      // Runs after the good pack is complete, so hashes are not recomputed. Flipping one bit in
      // the blob's last byte keeps its 19 bytes, which is why that case reports an MD5 mismatch
      // and not a wrong size.
      c.change(pack, *fake_, *provider_);
      Write(pack);
      const auto bundle = HoldBundle();
      log_.Clear();

      const StartupCodePackLoadResult result = Load();
      EXPECT_EQ(result, required ? StartupCodePackLoadResult::Failed(c.message)
                                 : StartupCodePackLoadResult::Ok());
      // Zero for every failure before the entry is called, one for the two cases in which the
      // entry itself throws or reports a failure.
      EXPECT_EQ(Script().runs, c.entry_runs);
      // The report as the run left it: the entry sees it only on success, so read the warning.
      const std::string optional_line =
          "code pack not required, start continues without it: " + c.message;
      if (!required) {
        EXPECT_THAT(FlowStages(log_), ::testing::Contains("CODEPACK_OPTIONAL_FAILED"));
        EXPECT_TRUE(log_.Contains(optional_line));
        if (!c.report_line.empty()) {
          EXPECT_TRUE(log_.Contains(c.report_line));
        }
      } else {
        EXPECT_FALSE(log_.Contains(optional_line));
        EXPECT_THAT(FlowStages(log_),
                    ::testing::Not(::testing::Contains("CODEPACK_OPTIONAL_FAILED")));
      }
      ReleaseHold();
      EXPECT_FALSE(bundle->IsLoaded());
    }
  }
}

TEST_F(LoaderFlowTest, AMissingManifestFailsEvenWhenNothingSaysRequired) {
  Write(Pack::Good(3, TokenOf("Init")), /*with_manifest=*/false);
  EXPECT_EQ(Load(),
            StartupCodePackLoadResult::Failed("HotCode business code pack manifest missing."));
  // The match spans the line break: the load report follows the message in the same log entry and
  // starts with the catalog's message.
  EXPECT_TRUE(log_.Contains("[HotCode] business code pack manifest missing.\ntarget activated\n"));
  EXPECT_TRUE(
      log_.Contains("manifest missing: encrypted baseline provider returned empty result.\n"
                    "release version=2.0.0\n"));
  // Reading the manifest is the first step recorded, so a run that ends there leaves none.
  EXPECT_TRUE(ReportSteps().empty());
}

TEST_F(LoaderFlowTest, BlankEntryNamesEndInASuccessWithoutEntry) {
  Pack pack = Pack::Good(2, TokenOf("Init"));
  // A single space counts as blank. That is a different case from a name that matches no type,
  // which fails the load: here the earlier stages still run and only the entry is left out.
  pack.manifest["EntryTypeName"] = " ";
  Write(pack);
  EXPECT_EQ(Load(), StartupCodePackLoadResult::Ok());
  EXPECT_EQ(Script().runs, 0);
  EXPECT_TRUE(log_.Contains("[HotCode] code pack loaded."));
  std::shared_ptr<const startup::StartupReportTrace> trace;
  std::shared_ptr<startup::IStartupReportCheckpointStore> store;
  // Holds only because SetUp cleared the handoff, which would otherwise still offer an earlier
  // test's report.
  EXPECT_FALSE(startup::StartupReportHandoff::TryGet(trace, store)) << "nothing published";
}

// The run lasts as long as the game's RunAsync: until then the bar stays and the blob and the
// manifest stay held.
TEST_F(LoaderFlowTest, AnEntryThatHasNotFinishedKeepsTheRunAndItsAssets) {
  Write(Pack::Good(3, TokenOf("Init")));
  Script().kind = EntryScript::Kind::Hang;
  const auto bundle = HoldBundle();
  auto task = loader_->LoadAsync({});
  EXPECT_TRUE(RunFramesUntil([] { return Script().runs == 1; }));
  // Extra frames show that the run is really waiting for the game and not just a frame short of
  // its end.
  corvane::testing::RunFrames(5);
  EXPECT_FALSE(task.IsCompleted());
  // With the test's own reference gone, the loader's handles alone keep the bundle loaded in the
  // next check.
  ReleaseHold();
  EXPECT_TRUE(bundle->IsLoaded());
  // Resumes the waiting run inside this call. No frame is pumped before the next line, so both the
  // completion and the release of the assets must happen at once.
  Script().hang.SetResult(StartupHotUpdateResult::Ok());
  ASSERT_TRUE(task.IsCompleted());
  EXPECT_EQ(task.Result(), StartupCodePackLoadResult::Ok());
  EXPECT_FALSE(bundle->IsLoaded());
}

TEST(LoaderFailurePolicy, OnlyAMissingOrRequiredManifestFails) {
  EXPECT_EQ(HotCodeAssetsCodePackLoader::BuildLoadFailureResult(nullptr, "x"),
            StartupCodePackLoadResult::Failed("x"));
  // A default manifest is not Required, so the failure becomes a success. Setting the flag on the
  // same object below turns it back into a failure.
  HotCodeCodePackManifest manifest;
  EXPECT_EQ(HotCodeAssetsCodePackLoader::BuildLoadFailureResult(&manifest, "x"),
            StartupCodePackLoadResult::Ok());
  manifest.Required = true;
  EXPECT_EQ(HotCodeAssetsCodePackLoader::BuildLoadFailureResult(&manifest, "x"),
            StartupCodePackLoadResult::Failed("x"));
}

TEST(CodePackInstaller, RegistersTheLoaderWithTheGate) {
  // Runs the installers that normally run when the application loads, which is how the loader gets
  // registered without the test naming it.
  host::engine::StaticInstallers::RunAllForTest();
  // Registered: the gate now waits for the visual handover instead of skipping.
  corvane::testing::LogCapture log;
  startup::StartupLoadingService::ResetForNewSession();
  auto gate = startup::StartupCodePackRuntime::TryLoadRequiredCodePackAsync();
  EXPECT_FALSE(gate.IsCompleted());
  EXPECT_FALSE(log.Contains("Code pack loader is not registered."));
  // A failed handover ends the wait too, and the gate completes within this call, without a frame.
  startup::StartupLoadingService::MarkVisualHandoverFailed();
  EXPECT_TRUE(gate.IsCompleted());
  // The registration and the session state belong to the process, so they are cleared for the
  // tests that follow.
  startup::StartupCodePackRuntime::ResetForTest();
  startup::StartupLoadingService::ResetForNewSession();
}

// The real interpreter and a real code image: the entry is reached, and a restart in the same
// process (a second run of the same loader) reaches it again without loading or invoking twice.
class RealImageFlowTest : public LoaderFlowTest {};

TEST_F(RealImageFlowTest, ARestartReachesTheEntryAgainWithoutLoadingOrInvokingTwice) {
  const Bytes image = test::ReadFile(CORVANE_HOTCODE_FLOW_ENTRY_IMAGE);
  const Bytes aot = test::MetadataImageOf(kPack);
  Pack pack;
  pack.aot = aot;
  pack.assembly = image;
  pack.blob = image;
  pack.blob.insert(pack.blob.end(), aot.begin(), aot.end());
  // Tokens count the image's methods in registration order: the constructor, Configure, Warm.
  const std::string md5 = ComputeMd5(image);
  // Every item names the same assembly, and its hash is that of the image itself, so a rebuilt
  // image needs no edit here. The tokens passed in do depend on the registration order in the
  // image: Configure is 2 and Warm is 3 because the constructor comes first.
  const auto init = [&md5](const char* method, std::int32_t token, int order) {
    return Json{{"AssemblyName", "Corvane.HotCodeTest.FlowEntry"},
                {"AssemblyMd5", md5},
                {"DeclaringTypeFullName", "HotCodeTest.FlowEntry.Initializers"},
                {"MethodName", method},
                {"MetadataToken", token},
                {"InvocationOrder", order}};
  };
  // The items have no Address, so this pack can be read only through the blob. The metadata image
  // starts where the code image ends. The initializers are listed with Warm first, although its
  // InvocationOrder puts it after Configure.
  pack.manifest = {
      {"SchemaVersion", 3},
      {"CodePackVersion", "9.0.0"},
      {"Required", true},
      {"EntryAssemblyName", "Corvane.HotCodeTest.FlowEntry"},
      {"EntryTypeName", "HotCodeTest.FlowEntry.Entry"},
      {"CodePackBlob",
       {{"Address", "CodePack/Blob"}, {"Size", SizeOf(pack.blob)}, {"Md5", ComputeMd5(pack.blob)}}},
      {"AotMetadata",
       {{{"AssemblyName", kPack},
         {"Mode", 0},
         {"Size", SizeOf(aot)},
         {"BlobOffset", SizeOf(image)},
         {"BlobLength", SizeOf(aot)}}}},
      {"RuntimeInitializeItems", {init("Warm", 0x06000003, 2), init("Configure", 0x06000002, 1)}},
      {"HotUpdateAssemblies",
       {{{"AssemblyName", "Corvane.HotCodeTest.FlowEntry"},
         {"Size", SizeOf(image)},
         {"Md5", md5},
         {"BlobOffset", 0},
         {"BlobLength", SizeOf(image)}}}}};
  Write(pack);
  // Replaces the fixture's loader, which uses the fake, by one with the default interpreter. The
  // second load below must use this same object, because its assembly registry is what makes that
  // run find the assembly already loaded.
  loader_ = std::make_shared<HotCodeAssetsCodePackLoader>();
  log_.Clear();

  ASSERT_EQ(Load(), StartupCodePackLoadResult::Ok());
  EXPECT_EQ(log_.Count("[FlowImage] Configure ran"), 1u);
  EXPECT_EQ(log_.Count("[FlowImage] Warm ran"), 1u);
  EXPECT_TRUE(
      log_.Contains("[HotCode.Entry] flow entry ran. codePackVersion=9.0.0, initialized=2"));
  EXPECT_TRUE(log_.Contains("assemblies=1"));

  // The launch sequence again in the same process: the same loader, a new flow run.
  ResourceSecurityFlowTrace::Begin("restart");
  // Restart() would not do here: it creates a new loader and resets the dispatcher, the very state
  // this test wants to keep. Only the flow trace begins again, so its checkpoints are marked by
  // hand in launch order.
  for (const auto checkpoint : {ResourceSecurityFlowCheckpoint::LocalConfigReady,
                                ResourceSecurityFlowCheckpoint::SecurityConfigReady,
                                ResourceSecurityFlowCheckpoint::BaselineCatalogReady}) {
    ResourceSecurityFlowTrace::Checkpoint(checkpoint, "restart");
  }
  ResourceSecurityFlowTrace::MarkLoadingViewStage(true);
  ResourceSecurityFlowTrace::Checkpoint(ResourceSecurityFlowCheckpoint::LoadingViewBound,
                                        "restart");
  ResourceSecurityFlowTrace::Checkpoint(
      ResourceSecurityFlowCheckpoint::TargetCatalogDecisionCompleted, "restart");
  // Drops the first run's lines, so that the zero counts below speak of the second run alone.
  log_.Clear();
  ASSERT_EQ(Load(), StartupCodePackLoadResult::Ok());
  EXPECT_EQ(log_.Count("[FlowImage] Configure ran"), 0u);
  EXPECT_EQ(log_.Count("[FlowImage] Warm ran"), 0u);
  // Still 2 although nothing was invoked this time: what the initializers did in the first run
  // lasts as long as the process.
  EXPECT_TRUE(
      log_.Contains("[HotCode.Entry] flow entry ran. codePackVersion=9.0.0, initialized=2"));
  EXPECT_TRUE(log_.Contains("assembly[1] Corvane.HotCodeTest.FlowEntry: already loaded"));
  EXPECT_TRUE(
      log_.Contains("runtime initialize skipped: already invoked. "
                    "assembly=Corvane.HotCodeTest.FlowEntry, "
                    "type=HotCodeTest.FlowEntry.Initializers, method=Configure"));
  // Both items are still indexed and then skipped, so a repeated run counts as completed and not
  // as a failure.
  EXPECT_TRUE(log_.Contains("runtime initialize completed. indexed=2, invoked=0"));
}

}  // namespace
}  // namespace corvane::hotcode
