/*
 * Checks the startup contracts from both sides: the context and result as plain values, and the
 * entry as code found through reflection. The value tests pin down that texts, sinks and pointers
 * come back from the accessor they belong to. The last test walks the whole path: it finds an
 * assembly by name, creates the entry from its registered type, runs it for a frame and reads the
 * result. It relies on the registration block at the end of the file, which makes the entry
 * visible under its own assembly name.
 */
#include "startup/startup_hot_update_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/code/registration.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"

namespace corvane::startup {
namespace {

// The pointers stay null, yet the sinks must not: both are passed as nullptr and still have to be
// callable.
TEST(StartupHotUpdateContextTest, AbsentValuesBecomeEmptyTextsAndSilentSinks) {
  const StartupHotUpdateContext context({}, {}, {}, {}, {}, {}, {}, {}, false, {}, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  for (const std::string* text :
       {&context.ReleaseVersion(), &context.CodePackVersion(), &context.ManifestAddress(),
        &context.StartupConfigJson(), &context.RemoteConfigJson(), &context.AppVersion(),
        &context.LocalResVersion(), &context.PlatformSegment(), &context.LoadReport()}) {
    EXPECT_EQ(*text, "");
  }
  EXPECT_FALSE(context.UsedLocalBaseline());
  EXPECT_EQ(context.AssemblyResolver(), nullptr);
  EXPECT_EQ(context.StartupReportTrace(), nullptr);
  EXPECT_EQ(context.StartupReportCheckpointStore(), nullptr);
  // Asserted rather than expected, because the calls below would throw on an empty function.
  ASSERT_TRUE(context.Log());
  ASSERT_TRUE(context.LogError());
  EXPECT_NO_THROW(context.Log()("info"));
  EXPECT_NO_THROW(context.LogError()("error"));
}

TEST(StartupHotUpdateContextTest, KeepsEachValueAsGivenInItsPlace) {
  // Compared by pointer further down, which shows that the context shares the trace object instead
  // of copying it.
  auto trace = std::make_shared<const StartupReportTrace>(StartupReportTrace{"s", 5, {}});
  std::vector<std::string> info, errors;
  // The texts all differ, so two swapped constructor arguments would show up. The spaces around
  // the version and the newline in the report would be lost if anything trimmed them, and the two
  // sinks write to separate lists to expose a mix-up between info and error.
  const StartupHotUpdateContext context(
      " 1.0.0 ", "cp", "CodePack/Manifest", "{\"gameId\":1}", "{ }", "2.0", "1.0.1", "android",
      true, "line\n", nullptr, trace, nullptr, [&](std::string_view s) { info.emplace_back(s); },
      [&](std::string_view s) { errors.emplace_back(s); });
  EXPECT_EQ(context.ReleaseVersion(), " 1.0.0 ");
  EXPECT_EQ(context.CodePackVersion(), "cp");
  EXPECT_EQ(context.ManifestAddress(), "CodePack/Manifest");
  EXPECT_EQ(context.StartupConfigJson(), "{\"gameId\":1}");
  EXPECT_EQ(context.RemoteConfigJson(), "{ }");
  EXPECT_EQ(context.AppVersion(), "2.0");
  EXPECT_EQ(context.LocalResVersion(), "1.0.1");
  EXPECT_EQ(context.PlatformSegment(), "android");
  EXPECT_TRUE(context.UsedLocalBaseline());
  EXPECT_EQ(context.LoadReport(), "line\n");
  EXPECT_EQ(context.StartupReportTrace(), trace);
  context.Log()("a");
  context.LogError()("b");
  EXPECT_EQ(info, std::vector<std::string>{"a"});
  EXPECT_EQ(errors, std::vector<std::string>{"b"});
}

// Equality compares both the flag and the message. A default-constructed result counts as a
// failure, so a result nobody filled in never reads as success.
TEST(StartupHotUpdateResultTest, Factories) {
  EXPECT_EQ(StartupHotUpdateResult::Ok(), StartupHotUpdateResult(true, ""));
  EXPECT_EQ(StartupHotUpdateResult::Ok("entry empty, skip."),
            StartupHotUpdateResult(true, "entry empty, skip."));
  const auto failed = StartupHotUpdateResult::Failed(" boom ");
  EXPECT_FALSE(failed.Success());
  EXPECT_EQ(failed.Message(), " boom ");
  EXPECT_FALSE(StartupHotUpdateResult().Success());
}

// A game entry as code loaded at run time declares it: by reflection, through the contract.
class EchoEntry final : public IStartupHotUpdateEntrypoint {
 public:
  // The context is taken by value, so the coroutine frame holds its own reference for as long as
  // the task is suspended.
  host::tasks::Task<StartupHotUpdateResult> RunAsync(
      std::shared_ptr<const StartupHotUpdateContext> context) override {
    // Suspends before touching the context, so the log line and the result come only after the
    // caller has had the chance to let go of its pointer.
    co_await host::tasks::NextFrame();
    context->Log()("entry ran");
    co_return StartupHotUpdateResult::Ok(context->CodePackVersion());
  }
};

class EntryThroughReflectionTest : public testing::EngineTest {};

TEST_F(EntryThroughReflectionTest, AnEntryFoundByNameRunsWithItsContext) {
  const host::code::Assembly* contracts = nullptr;
  const host::code::Assembly* game = nullptr;
  // Both assemblies come from static registration blocks, so no loading step is needed before the
  // search. A pointer left null means that its block did not run.
  for (const host::code::Assembly* a : host::code::GetAssemblies()) {
    if (a->Name() == "Corvane.StartupContracts") contracts = a;
    if (a->Name() == "Corvane.StartupContractsTest.Game") game = a;
  }
  ASSERT_NE(contracts, nullptr);
  for (const char* name : {"Corvane.Startup.Contracts.IStartupHotUpdateEntrypoint",
                           "Corvane.Startup.Contracts.IStartupHotUpdateAssemblyResolver",
                           "Corvane.Startup.Contracts.Report.IStartupReportCheckpointStore"}) {
    const host::code::Type* type = contracts->GetType(name);
    ASSERT_NE(type, nullptr) << name;
    EXPECT_TRUE(type->IsInterface());
  }

  ASSERT_NE(game, nullptr);
  const host::code::Type* type = game->GetType("Game.EchoEntry");
  ASSERT_NE(type, nullptr);
  // Checked before the instance is created, since the cast to the contract depends on this
  // relation being registered.
  EXPECT_TRUE(host::code::TypeOf<IStartupHotUpdateEntrypoint>().IsAssignableFrom(*type));
  const auto entry = type->CreateInstance().As<IStartupHotUpdateEntrypoint>();
  ASSERT_NE(entry, nullptr);

  std::vector<std::string> lines;
  // The sink captures the list by reference, so the list is declared first and outlives the
  // context and the task.
  auto context = std::make_shared<const StartupHotUpdateContext>(
      "", "cp-3", "", "", "", "", "", "", false, "", nullptr, nullptr, nullptr,
      [&](std::string_view s) { lines.emplace_back(s); }, nullptr);
  auto run = entry->RunAsync(context);
  context.reset();  // the entry keeps what it needs
  // Still waiting for the next frame; a completed task here would mean that the entry had run
  // without suspending.
  EXPECT_FALSE(run.IsCompleted());
  testing::RunFrames(1);
  ASSERT_TRUE(run.IsCompletedSuccessfully());
  EXPECT_EQ(run.Result(), StartupHotUpdateResult::Ok("cp-3"));
  EXPECT_EQ(lines, std::vector<std::string>{"entry ran"});
}

}  // namespace
}  // namespace corvane::startup

// The interface has to be named explicitly here; the assignability check and the cast in the test
// above build on it.
CORVANE_REGISTER_TYPES(assembly, "Corvane.StartupContractsTest.Game") {
  assembly.Type<corvane::startup::EchoEntry>("Game.EchoEntry")
      .Interface<corvane::startup::IStartupHotUpdateEntrypoint>();
}
