/*
 * Runs the dispatcher against a real HotCodeAssemblyLoader that sits on a fake interpreter, with
 * two assemblies registered here for reflection. The registered methods write their names to one
 * shared list, so a test compares both which bodies ran, in what order, and which lines the report
 * holds. The fixture loads the pack's assembly through the loader before each test and resets the
 * dispatcher's process-wide record, without which the tests would depend on one another. One test
 * walks a table of altered manifests; the others cover order, repeated loads, null arguments and
 * retries after a failure.
 */
#include "hotcode/hot_code_runtime_initialize_dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/code/registration.h"
#include "host/errors.h"
#include "hotcode/hot_code_test_support.h"

namespace corvane::hotcode {
namespace {

using corvane::testing::RunFramesUntil;
using test::BuiltIn;
using test::BytesOf;
using test::FakeInterpreter;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Item = HotCodeRuntimeInitializeItem;

constexpr std::string_view kPack = "HotCodeTest.Init.Pack";
constexpr std::string_view kBuiltIn = "HotCodeTest.Init.BuiltIn";
constexpr std::string_view kInits = "Init.Pack.Initializers";
constexpr std::string_view kOther = "Init.Pack.Other";

// Shared by all tests in the process, so SetUp and the case loop clear it before they dispatch.
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// Each method records its name as its first step, so the list shows that a body was entered even
// when it then throws. WithParameter, OnInstance and Open are there to be refused, and their names
// must not turn up in the list.
class Initializers {
 public:
  static void First() { Calls().push_back("First"); }
  static void Second() { Calls().push_back("Second"); }
  static void Third() { Calls().push_back("Third"); }
  static void Throws() {
    Calls().push_back("Throws");
    throw host::InvalidOperationException("initializer broke");
  }
  static void WithParameter(int) { Calls().push_back("WithParameter"); }
  void OnInstance() { Calls().push_back("OnInstance"); }
  // An ordinary function in C++; the Generic flag in the registration below is what makes the
  // dispatcher refuse it.
  static void Open() { Calls().push_back("Open"); }
};

class Other {
 public:
  // A static method without parameters that would pass every check but those of type and name.
  static void Elsewhere() { Calls().push_back("Elsewhere"); }
};

class BuiltInInitializers {
 public:
  static void Boot() { Calls().push_back("Boot"); }
};

// The pack's assembly, which the scripted interpreter hands out as loaded from the pack, and one
// that was in the process before.
CORVANE_REGISTER_TYPES(assembly, "HotCodeTest.Init.Pack") {
  assembly.Type<Initializers>("Init.Pack.Initializers")
      .Method<&Initializers::First>("First")
      .Method<&Initializers::Second>("Second")
      .Method<&Initializers::Third>("Third")
      .Method<&Initializers::Throws>("Throws")
      .Method<&Initializers::WithParameter>("WithParameter")
      .Method<&Initializers::OnInstance>("OnInstance")
      .Method<&Initializers::Open>("Open", host::code::MethodFlags::Generic);
  assembly.Type<Other>("Init.Pack.Other").Method<&Other::Elsewhere>("Elsewhere");
}
CORVANE_REGISTER_TYPES(assembly, "HotCodeTest.Init.BuiltIn") {
  assembly.Type<BuiltInInitializers>("Init.BuiltIn.Initializers")
      .Method<&BuiltInInitializers::Boot>("Boot");
}

// Tokens are read from the registered reflection data, so no test depends on how they are
// numbered. The type and the method must be registered, as the lookups are dereferenced at once. A
// constructor has its own accessor, hence the branch for ".ctor".
std::int32_t TokenOf(std::string_view assembly, std::string_view type, std::string_view method) {
  const host::code::Type* t = BuiltIn(assembly).GetType(type);
  if (method == ".ctor") return t->GetConstructor()->MetadataToken();
  return t->GetMethod(method)->MetadataToken();
}

// Gives an item that passes every check if the method itself is acceptable; the cases then spoil
// single fields. The MD5 is in lower case while the fixture's manifest has it in upper case, so
// each valid item also passes through the comparison that ignores case.
Item InitItem(std::string_view method, std::int32_t order, std::int32_t load_type = 0) {
  return Item{.AssemblyName = std::string(kPack),
              .AssemblyMd5 = "0123456789abcdef0123456789abcdef",
              .DeclaringTypeFullName = std::string(kInits),
              .MethodName = std::string(method),
              .MetadataToken = TokenOf(kPack, kInits, method),
              .LoadType = load_type,
              .InvocationOrder = order};
}

// getline yields no extra empty entry after the final line break, so back() is the last line the
// report received.
std::vector<std::string> Lines(const HotCodeLoadReport& report) {
  std::vector<std::string> lines;
  std::istringstream text(report.ToString());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Repeats the dispatcher's own text for an item of the pack, starting with the bare assembly name;
// the expected lines put "assembly=" before it.
std::string Suffix(std::string_view method, std::string_view type = kInits) {
  return std::string(kPack) + ", type=" + std::string(type) + ", method=" + std::string(method);
}

// A registry that loaded the pack's assembly from pack bytes and found the built-in one in the
// domain.
class DispatcherTest : public test::CodePackAssetsTest {
 protected:
  void SetUp() override {
    CodePackAssetsTest::SetUp();
    // The record outlives the previous test; without the reset, a method invoked there would be
    // skipped here.
    HotCodeRuntimeInitializeDispatcher::ResetForTest();
    Calls().clear();
    // Present in the domain without having come from pack bytes, so items of this assembly take
    // the "already existed" branch.
    fake_->domain.push_back(&BuiltIn(kBuiltIn));
    // The script's key is the same text as the blob's content, and the item's BlobLength of 4 is
    // the length of "pack".
    fake_->script["pack"] = {.assembly = std::string(kPack)};
    const auto blob = std::make_shared<host::assets::TextAsset>("blob", BytesOf("pack"));
    auto load = loader_->LoadFromBlobAsync(
        blob, {HotCodeAssemblyItem{.AssemblyName = std::string(kPack), .BlobLength = 4}},
        std::make_shared<HotCodeLoadReport>());
    // The load is a task that may wait for frames, so frames are run until it ends, and only then
    // is its result read.
    ASSERT_TRUE(RunFramesUntil([&] { return load.IsCompleted(); }));
    ASSERT_TRUE(load.Result());
    // The pack's entry must stay first: cases below change or erase entry 0 and mean this one. The
    // built-in entry has no MD5, and the item that names it has none either.
    manifest_.HotUpdateAssemblies = {HotCodeAssemblyItem{.AssemblyName = std::string(kPack),
                                                         .Md5 = "0123456789ABCDEF0123456789ABCDEF"},
                                     HotCodeAssemblyItem{.AssemblyName = std::string(kBuiltIn)}};
  }
  void TearDown() override {
    // Leaves no method recorded for tests that follow in the same process.
    HotCodeRuntimeInitializeDispatcher::ResetForTest();
    CodePackAssetsTest::TearDown();
  }

  bool Dispatch() {
    // A fresh report for each dispatch, so the lines compared belong to the latest one alone.
    report_ = HotCodeLoadReport();
    return HotCodeRuntimeInitializeDispatcher::Dispatch(&manifest_, loader_.get(), &report_);
  }

  std::shared_ptr<FakeInterpreter> fake_ = std::make_shared<FakeInterpreter>();
  // Must stay below fake_: members are initialized in the order of declaration, and the loader is
  // built from it.
  std::shared_ptr<HotCodeAssemblyLoader> loader_ = std::make_shared<HotCodeAssemblyLoader>(fake_);
  HotCodeCodePackManifest manifest_;
  HotCodeLoadReport report_;
};

// The items are listed with orders 5, 1 and 3, so the list order and the call order differ;
// sorted, they run as First, Second, Third.
TEST_F(DispatcherTest, InvokesInOrderOncePerProcess) {
  // MD5 texts that differ only in case match.
  manifest_.RuntimeInitializeItems = {InitItem("Third", 5, 2), InitItem("First", 1),
                                      InitItem("Second", 3, 7)};
  ASSERT_TRUE(Dispatch());
  EXPECT_THAT(Calls(), ElementsAre("First", "Second", "Third"));
  // Second's load type 7 has no name and is written as its number.
  EXPECT_THAT(Lines(report_),
              ElementsAre("runtime initialize invoked. assembly=" + Suffix("First") +
                              ", loadType=AfterSceneLoad, late=False",
                          "runtime initialize invoked. assembly=" + Suffix("Second") +
                              ", loadType=7, late=True",
                          "runtime initialize invoked. assembly=" + Suffix("Third") +
                              ", loadType=AfterAssembliesLoaded, late=True",
                          "runtime initialize completed. indexed=3, invoked=3"));

  // A later load in the process (a restart) invokes nothing twice.
  ASSERT_TRUE(Dispatch());
  // Still the three calls of the first dispatch, although the second one succeeded as well.
  EXPECT_EQ(Calls().size(), 3u);
  EXPECT_THAT(
      Lines(report_),
      ElementsAre("runtime initialize skipped: already invoked. assembly=" + Suffix("First"),
                  "runtime initialize skipped: already invoked. assembly=" + Suffix("Second"),
                  "runtime initialize skipped: already invoked. assembly=" + Suffix("Third"),
                  "runtime initialize completed. indexed=3, invoked=0"));
}

TEST_F(DispatcherTest, NothingToRunNeedsNoLoader) {
  HotCodeLoadReport report;
  // The manifest lists assemblies but no initializers at this point, and that alone makes the
  // loader unnecessary.
  EXPECT_TRUE(HotCodeRuntimeInitializeDispatcher::Dispatch(&manifest_, nullptr, &report));
  EXPECT_THAT(Lines(report), ElementsAre("runtime initialize: none"));
  // With no report the line is dropped, and the result stays true.
  EXPECT_TRUE(HotCodeRuntimeInitializeDispatcher::Dispatch(nullptr, nullptr, nullptr));
  manifest_.RuntimeInitializeItems = {InitItem("First", 0)};
  report = HotCodeLoadReport();
  // A single item is enough to need the loader, and the refusal comes before any method runs.
  EXPECT_FALSE(HotCodeRuntimeInitializeDispatcher::Dispatch(&manifest_, nullptr, &report));
  EXPECT_THAT(Lines(report), ElementsAre("runtime initialize failed: assembly loader missing"));
  EXPECT_TRUE(Calls().empty());
}

// Each case: the items (after "First", order 0, which always runs first) and what the dispatch
// ends with.
TEST_F(DispatcherTest, EachRefusalEndsTheDispatchWithItsLine) {
  // The mismatch line writes the token in decimal, as std::to_string does.
  const std::string token_text = std::to_string(TokenOf(kPack, kOther, "Elsewhere"));
  // `change` edits a manifest that already holds First. `last_line` is compared with the end of
  // the report only, while `calls` must match the whole list.
  const struct Case {
    const char* name;
    std::function<void(HotCodeCodePackManifest&)> change;
    bool result;
    std::string last_line;
    std::vector<std::string> calls;
  } cases[] = {
      {"an absent item",
       [](auto& m) { m.RuntimeInitializeItems.push_back(std::nullopt); },
       false,
       "runtime initialize failed: invalid index item",
       {"First"}},
      {"a blank method name",
       [](auto& m) {
         m.RuntimeInitializeItems.push_back(InitItem("Second", 1));
         // A space is not empty but it is blank, which is what the dispatcher tests for.
         m.RuntimeInitializeItems.back()->MethodName = " ";
       },
       false,
       "runtime initialize failed: invalid index item",
       {"First"}},
      {"token 0",
       [](auto& m) {
         m.RuntimeInitializeItems.push_back(InitItem("Second", 1));
         // The type and name still point at Second, so the zero token is the sole reason for the
         // refusal.
         m.RuntimeInitializeItems.back()->MetadataToken = 0;
       },
       false,
       "runtime initialize failed: invalid index item",
       {"First"}},
      {"MD5 strings differ",
       [](auto& m) {
         m.RuntimeInitializeItems.push_back(InitItem("Second", 1));
         // Differs from the listed MD5 in its last character alone, e in place of f.
         m.RuntimeInitializeItems.back()->AssemblyMd5 = "0123456789abcdef0123456789abcdee";
       },
       false,
       "runtime initialize failed: manifest MD5 mismatch. assembly=" + Suffix("Second"),
       {"First"}},
      {"an assembly not listed in the manifest",
       [](auto& m) { m.HotUpdateAssemblies.erase(m.HotUpdateAssemblies.begin()); },
       false,
       "runtime initialize failed: manifest MD5 mismatch. assembly=" + Suffix("First"),
       {}},
      {"a listed assembly that is not loaded",
       [](auto& m) {
         // Both names change together, so the item still finds its manifest entry with the same
         // MD5 and fails at the loader instead.
         m.HotUpdateAssemblies[0]->AssemblyName = "HotCodeTest.Init.Missing";
         m.RuntimeInitializeItems[0]->AssemblyName = "HotCodeTest.Init.Missing";
       },
       false,
       "runtime initialize failed: assembly not loaded. assembly=HotCodeTest.Init.Missing",
       {}},
      {"two manifest assemblies of one name, before any item runs",
       [](auto& m) { m.HotUpdateAssemblies.push_back(m.HotUpdateAssemblies[0]); },
       false,
       "runtime initialize failed: duplicate manifest assembly=HotCodeTest.Init.Pack",
       {}},
      {"names differing in case are two assemblies",
       [](auto& m) {
         m.HotUpdateAssemblies.push_back(m.HotUpdateAssemblies[0]);
         // The item for First keeps the original spelling and finds entry 0; the added entry is
         // just another key in the map.
         m.HotUpdateAssemblies.back()->AssemblyName = "hotcodetest.init.pack";
       },
       true,
       "runtime initialize completed. indexed=1, invoked=1",
       {"First"}},
      {"an assembly that was in the process before: skipped",
       [](auto& m) {
         // Neither this item nor the manifest's built-in entry has an MD5; the two empty texts
         // match, and the item gets as far as the skip. It counts as indexed but not as invoked,
         // hence 2 and 1.
         m.RuntimeInitializeItems.push_back(
             Item{.AssemblyName = std::string(kBuiltIn),
                  .DeclaringTypeFullName = "Init.BuiltIn.Initializers",
                  .MethodName = "Boot",
                  .MetadataToken = TokenOf(kBuiltIn, "Init.BuiltIn.Initializers", "Boot"),
                  .InvocationOrder = 1});
       },
       true,
       "runtime initialize completed. indexed=2, invoked=1",
       {"First"}},
      {"a token of a constructor falls back to type and name",
       [](auto& m) {
         m.RuntimeInitializeItems.push_back(InitItem("Second", 1));
         // The token resolves, but to a constructor, so the lookup goes on to the named type and
         // finds Second there.
         m.RuntimeInitializeItems.back()->MetadataToken = TokenOf(kPack, kInits, ".ctor");
       },
       true,
       "runtime initialize completed. indexed=2, invoked=2",
       {"First", "Second"}},
      {"a token that names nothing falls back too",
       [](auto& m) {
         m.RuntimeInitializeItems.push_back(InitItem("Second", 1));
         // Resolving this token raises inside ResolveMethod, which swallows the error and searches
         // by type and name.
         m.RuntimeInitializeItems.back()->MetadataToken = 0x06FFFFFF;
       },
       true,
       "runtime initialize completed. indexed=2, invoked=2",
       {"First", "Second"}},
      {"a token of another type's method",
       [](auto& m) {
         m.RuntimeInitializeItems.push_back(InitItem("Second", 1));
         // This token resolves to an ordinary method, so no search by name follows; the method
         // found is Elsewhere, and the comparison with the item's type refuses it.
         m.RuntimeInitializeItems.back()->MetadataToken = TokenOf(kPack, kOther, "Elsewhere");
       },
       false,
       "runtime initialize failed: method mismatch. assembly=HotCodeTest.Init.Pack, "
       "type=Init.Pack.Initializers, method=Second, token=" +
           token_text,
       {"First"}},
      {"a method with a parameter",
       [](auto& m) { m.RuntimeInitializeItems.push_back(InitItem("WithParameter", 1)); },
       false,
       "runtime initialize failed: method mismatch. assembly=HotCodeTest.Init.Pack, "
       "type=Init.Pack.Initializers, method=WithParameter, token=" +
           std::to_string(TokenOf(kPack, kInits, "WithParameter")),
       {"First"}},
      {"an instance method",
       [](auto& m) { m.RuntimeInitializeItems.push_back(InitItem("OnInstance", 1)); },
       false,
       "runtime initialize failed: method mismatch. assembly=HotCodeTest.Init.Pack, "
       "type=Init.Pack.Initializers, method=OnInstance, token=" +
           std::to_string(TokenOf(kPack, kInits, "OnInstance")),
       {"First"}},
      {"an open generic method",
       [](auto& m) { m.RuntimeInitializeItems.push_back(InitItem("Open", 1)); },
       false,
       "runtime initialize failed: method mismatch. assembly=HotCodeTest.Init.Pack, "
       "type=Init.Pack.Initializers, method=Open, token=" +
           std::to_string(TokenOf(kPack, kInits, "Open")),
       {"First"}},
      {"a method that throws",
       [](auto& m) {
         m.RuntimeInitializeItems.push_back(InitItem("Throws", 1));
         // Placed after Throws to show that the failure ends the loop: Second is missing from the
         // expected calls.
         m.RuntimeInitializeItems.push_back(InitItem("Second", 2));
       },
       false,
       "runtime initialize failed: invocation exception. assembly=" + Suffix("Throws") +
           ", error=InvalidOperationException: initializer broke",
       {"First", "Throws"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, First would be skipped from the second case on and be missing from the calls.
    HotCodeRuntimeInitializeDispatcher::ResetForTest();
    Calls().clear();
    // A copy, so that a case's changes to the assembly list do not reach the next case.
    HotCodeCodePackManifest manifest = manifest_;
    // Set before `change` runs, because some cases edit item 0 and others append after it.
    manifest.RuntimeInitializeItems = {InitItem("First", 0)};
    c.change(manifest);
    report_ = HotCodeLoadReport();
    EXPECT_EQ(HotCodeRuntimeInitializeDispatcher::Dispatch(&manifest, loader_.get(), &report_),
              c.result);
    // An assertion that stops the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(Lines(report_).empty());
    EXPECT_EQ(Lines(report_).back(), c.last_line);
    EXPECT_THAT(Calls(), ElementsAreArray(c.calls));
  }
}

// A failure forgets the method, so a later load tries it again; one that returned stays done,
// also when the dispatch that ran it failed later.
TEST_F(DispatcherTest, AFailureIsTriedAgainOnALaterLoad) {
  manifest_.RuntimeInitializeItems = {InitItem("First", 0), InitItem("Throws", 1)};
  EXPECT_FALSE(Dispatch());
  // The first dispatch ran First and then Throws, whose failure took its key out again. This one
  // skips First and enters Throws a second time, which makes the three calls below.
  EXPECT_FALSE(Dispatch());
  EXPECT_THAT(Calls(), ElementsAre("First", "Throws", "Throws"));
  EXPECT_EQ(Lines(report_).front(),
            "runtime initialize skipped: already invoked. assembly=" + Suffix("First"));

  // The method mismatch forgets its key too: mended, the item runs.
  manifest_.RuntimeInitializeItems = {InitItem("Second", 0)};
  // The token still belongs to Second of Initializers, so it resolves, and the declaring type is
  // the one thing that disagrees.
  manifest_.RuntimeInitializeItems[0]->DeclaringTypeFullName = std::string(kOther);
  EXPECT_FALSE(Dispatch());
  // Same assembly and token, hence the same key as in the refused attempt; it would be skipped now
  // had the mismatch left that key in the set.
  manifest_.RuntimeInitializeItems = {InitItem("Second", 0)};
  EXPECT_TRUE(Dispatch());
  EXPECT_THAT(Calls(), ElementsAre("First", "Throws", "Throws", "Second"));
}

}  // namespace
}  // namespace corvane::hotcode
