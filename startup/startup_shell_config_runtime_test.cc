/*
 * Exercises version parsing and the local half of the startup configuration: reading packaged
 * resources, and reading, committing, restoring or refusing the stored active version. The version
 * table needs no fixture; the other tests run on one that resets the process-wide runtime state,
 * points the data paths into a temporary directory and installs fake resources. Results are
 * checked through the runtime's getters, the ResVersion file and captured log lines, because
 * memory and disk must agree even after a failure. Such failures are injected through a file
 * system hook, and a peer struct sets the target preparation state directly.
 */
#include "startup/startup_shell_config_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/engine/application.h"
#include "host/engine/resources.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "startup/resource_security_flow_trace.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::startup {
namespace {

using Runtime = StartupShellConfigRuntime;

// Each input goes through three functions of different strictness. "1.2.3 beta" is refused as a
// resource version, yet its prefix and comparable version are both 1.2.3.
TEST(ResourceVersionRulesTest, Table) {
  struct Case {
    std::string input;
    std::optional<std::string> normalized;  // absent: rejected as a resource version
    // The leading three or four numbers as text, without a range check: "2147483648.0.0" keeps its
    // prefix although the number is too large to compare. Empty when the numbers are too few, too
    // many or broken by a stray dot.
    std::string prefix;
    std::optional<std::string> comparable;  // absent: no comparable version
  };
  // "1.2.3-" has 6 characters, so with this suffix the version is exactly 128 long, the longest
  // accepted. The row with one more `a` has 129 and is refused, while its prefix is still found.
  const std::string suffix128(128 - 6, 'a');
  // 2147483647 is the largest signed 32-bit value; one more is refused for both normalizing and
  // comparing. "01.2.3" keeps its zero when normalized but compares as 1.2.3.
  const Case cases[] = {
      {"1.2.3", "1.2.3", "1.2.3", "1.2.3"},
      {" \t1.2.3\r\n", "1.2.3", "1.2.3", "1.2.3"},
      {"1.2.3-rc.1", "1.2.3-rc.1", "1.2.3", "1.2.3"},
      {"1.2.3_x", "1.2.3_x", "1.2.3", "1.2.3"},
      {"1.2.3a", "1.2.3a", "1.2.3", "1.2.3"},
      {"01.2.3", "01.2.3", "01.2.3", "1.2.3"},
      {"2147483647.0.0", "2147483647.0.0", "2147483647.0.0", "2147483647.0.0"},
      {"2147483648.0.0", std::nullopt, "2147483648.0.0", std::nullopt},
      {"1.2.3-" + suffix128, "1.2.3-" + suffix128, "1.2.3", "1.2.3"},
      {"1.2.3-" + suffix128 + "a", std::nullopt, "1.2.3", "1.2.3"},
      // A fourth number: no resource version, but a comparable version for the update facts.
      {"1.2.3.4", std::nullopt, "1.2.3.4", "1.2.3.4"},
      {"10.0.1.7", std::nullopt, "10.0.1.7", "10.0.1.7"},
      {"1.2.3.0-x", std::nullopt, "1.2.3.0", "1.2.3.0"},
      {"1.2.3.4.5", std::nullopt, "", std::nullopt},
      {"1.2", std::nullopt, "", std::nullopt},
      {"1.2.", std::nullopt, "", std::nullopt},
      {"1.2.3.", std::nullopt, "", std::nullopt},
      {"1..2.3", std::nullopt, "", std::nullopt},
      {".1.2.3", std::nullopt, "", std::nullopt},
      {"beta-1.2.3", std::nullopt, "", std::nullopt},
      {"1.2.3 beta", std::nullopt, "1.2.3", "1.2.3"},
      {"1.2.3+meta", std::nullopt, "1.2.3", "1.2.3"},
      {"1.2.3-b\xC3\xA9ta", std::nullopt, "1.2.3", "1.2.3"},
      {"\xEF\xBC\x91.2.3", std::nullopt, "", std::nullopt},  // full-width digit one
      {"", std::nullopt, "", std::nullopt},
      {" \t ", std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input: \"" + c.input + "\"");
    // Starts with text so that a refusal is seen to clear the output rather than leave the old
    // value in it.
    std::string normalized = "stale";
    EXPECT_EQ(Runtime::TryNormalizeResourceVersion(c.input, normalized), c.normalized.has_value());
    EXPECT_EQ(normalized, c.normalized.value_or(""));
    EXPECT_EQ(Runtime::ExtractNumericPrefix(c.input), c.prefix);
    // Starts with four nines so that parsing "1.2.3" must also reset the fourth number; otherwise
    // ToString would give more than "1.2.3". After a refusal the content is not checked.
    ComparableVersion version{9, 9, 9, 9};
    EXPECT_EQ(Runtime::TryParseComparableVersion(c.input, version), c.comparable.has_value());
    if (c.comparable) {
      EXPECT_EQ(version.ToString(), *c.comparable);
    }
  }

  struct Comparison {
    const char* left;
    const char* right;
    bool ok;
    int sign;
  };
  // Numbers compare by value, so 1.2.10 is above 1.2.9 and 2.0.0 below 10.0.0. Suffixes do not
  // count: 1.2.3-a equals 1.2.3-b. A version with four numbers is no resource version, so
  // comparing it fails.
  const Comparison comparisons[] = {
      {"1.2.10", "1.2.9", true, 1},   {"1.2.9", "1.2.10", true, -1},
      {"1.2.3-a", "1.2.3", true, 0},  {"1.2.3-a", "1.2.3-b", true, 0},
      {"01.2.3", " 1.2.3 ", true, 0}, {"2.0.0", "10.0.0", true, -1},
      {"1.2.3", "1.2.3.4", false, 0}, {"garbage", "1.2.3", false, 0},
      {"1.2.3", "", false, 0},
  };
  for (const Comparison& c : comparisons) {
    SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
    // No row expects 42, so a failed comparison has to set the output to 0 itself.
    int comparison = 42;
    EXPECT_EQ(Runtime::TryCompareResourceVersions(c.left, c.right, comparison), c.ok);
    EXPECT_EQ(comparison, c.sign);
  }

  // A missing fourth number sorts before any fourth number.
  ComparableVersion three;
  ComparableVersion four;
  ASSERT_TRUE(Runtime::TryParseComparableVersion("1.2.3", three));
  ASSERT_TRUE(Runtime::TryParseComparableVersion("1.2.3.0", four));
  EXPECT_LT(three, four);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The local side: packaged configuration, stored active version.

struct StartupShellConfigRuntimeTestPeer {
  // Stands in for a real target preparation by writing the two state fields that
  // SaveLocalResVersion is tested against. Call it after ResetForTest, which clears the state.
  static void SetTarget(bool prepared, StartupAssetsCatalogPreparationResult result) {
    Runtime::GetState().target_prepared = prepared;
    Runtime::GetState().target_preparation_result = std::move(result);
  }
};

namespace {

using host::log::Level;
using Result = StartupAssetsCatalogPreparationResult;

// The blanks inside the values here and in kData are deliberate: the tests expect `1.0.0` and
// `official` without them.
constexpr const char* kPackaged = R"({"resVersion":" 1.0.0 "})";
constexpr const char* kData =
    R"({"gameId":7,"clientChannel":" official ","remoteConfigUrl":" http://127.0.0.1/cfg "})";

// The runtime, the fake resources and the data paths are static, so they outlive a test. SetUp
// therefore builds a complete valid installation, and a test changes only the part it is about.
class ConfigRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first so that nothing left in static state by an earlier test reaches this one.
    Runtime::ResetForTest();
    host::fs::SetPersistentDataPath(dir_ / "persistent");
    host::fs::SetPackagedDataPath(dir_ / "packaged");
    SetAppVersion(" 1.2.0 ");
    SetResource("Startup/LocalResVersion", kPackaged);
    SetResource("data", kData);
    ResourceSecurityFlowTrace::Begin("test");
    // Drops whatever the setup logged, so that tests can compare the complete list of lines.
    log_.Clear();
  }
  void TearDown() override {
    // A hook may hold references to locals of the test body, which no longer exist here, so it
    // goes before anything else.
    host::fs::SetFaultHookForTest({});
    host::engine::Resources::ResetForTest();
    host::engine::Application::ResetForTest();
    Runtime::ResetForTest();
  }

  // As at every start of the launch scene: a new trace run, then the local side.
  static void Init() {
    ResourceSecurityFlowTrace::Begin("test");
    Runtime::InitializeFromLocalConfig();
  }

  static void SetAppVersion(const std::string& version) {
    host::engine::Application::SetVersion(version);
  }
  // Absent text: no such resource.
  void SetResource(const std::string& name, std::optional<std::string> text) {
    resources_[name] = std::move(text);
    host::engine::Resources::ResetForTest();
    for (const auto& [n, t] : resources_)
      if (t) host::engine::Resources::SetForTest(n, *t);
  }

  std::filesystem::path Store() const { return dir_ / "persistent" / "ResVersion"; }
  // The temporary file a commit writes before the store is replaced. Tests look for it to prove
  // that neither success nor failure leaves it behind.
  std::filesystem::path Temp() const {
    return dir_ / "persistent" / "ResVersion.resource-security.tmp";
  }
  void WriteStore(std::string_view content) const { dir_.Write("persistent/ResVersion", content); }
  std::string ReadStore() const { return dir_.Read("persistent/ResVersion"); }

  corvane::testing::TempDir dir_;
  corvane::testing::LogCapture log_;
  std::map<std::string, std::optional<std::string>> resources_;
};

// These getters do not initialise anything: they return defaults, "pc" and "0.0.0" among them,
// until an entry point has read the local side.
TEST_F(ConfigRuntimeTest, GettersBeforeInitialisation) {
  EXPECT_EQ(Runtime::PlatformSegment(), "pc");
  EXPECT_EQ(Runtime::AppVersion(), "0.0.0");
  EXPECT_EQ(Runtime::PackagedResourceVersion(), "");
  EXPECT_EQ(Runtime::EffectiveActiveResourceVersion(), "");
  EXPECT_EQ(Runtime::LocalResVersion(), "");
  EXPECT_FALSE(Runtime::UsesPackagedResourceBaseline());
}

TEST_F(ConfigRuntimeTest, InitializeReadsEverythingLocal) {
  Runtime::InitializeFromLocalConfig();

  EXPECT_EQ(Runtime::AppVersion(), "1.2.0");
  EXPECT_EQ(Runtime::PlatformSegment(), "android");
  EXPECT_EQ(Runtime::PackagedResourceVersion(), "1.0.0");
  // No file is stored yet, so the active version is empty, and the effective one falls back to the
  // packaged 1.0.0.
  EXPECT_EQ(Runtime::ActiveResourceVersion(), "");
  EXPECT_EQ(Runtime::EffectiveActiveResourceVersion(), "1.0.0");
  EXPECT_EQ(Runtime::LocalResVersion(), "1.0.0");
  // The configuration text is kept exactly as read, blanks included; trimming affects only the
  // values taken from it.
  EXPECT_EQ(Runtime::StartupConfigJson(), kData);
  EXPECT_EQ(Runtime::RemoteConfigJson(), "");
  // Compares the whole list, so an additional line fails too. The numbering is at 002 because
  // Begin in SetUp came before, and what was logged then has been cleared.
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{
                              "[ResourceSecurity.Flow] seq=002 stage=LOCAL_CONFIG_READY "
                              "本地配置已读取。appVersion=1.2.0, packaged=1.0.0, active=empty, "
                              "effectiveActive=1.0.0, platform=android",
                              "[StartupShell.Config] local config ready. gameId=7, "
                              "clientChannel=official, appVersion=1.2.0, packaged=1.0.0, "
                              "active=empty, platform=android",
                          }));
}

// The getter substitutes 0.0.0 for a blank version, while the log line shows the empty value as it
// was read.
TEST_F(ConfigRuntimeTest, BlankAppVersionReadsAsZeros) {
  SetAppVersion("  ");
  Runtime::InitializeFromLocalConfig();
  EXPECT_EQ(Runtime::AppVersion(), "0.0.0");
  EXPECT_TRUE(log_.Contains("本地配置已读取。appVersion=, packaged=1.0.0"));
}

TEST_F(ConfigRuntimeTest, StoredVersionIsReadInAnyEncoding) {
  const struct {
    const char* name;
    // The UTF-16 text needs its explicit length, as its zero bytes would end a C string: 2 bytes
    // of mark plus 5 characters of 2 bytes make 12. The literal is split because `\0` followed by
    // a digit would be read as one octal escape.
    std::string content;
    std::string active;
  } cases[] = {
      {"trailing line break", "1.4.0\n", "1.4.0"},
      {"utf8 mark and blanks", "\xEF\xBB\xBF 1.4.0-hotfix ", "1.4.0-hotfix"},
      {"utf16 le",
       std::string("\xFF\xFE"
                   "1\0.\0"
                   "4\0.\0"
                   "0\0",
                   12),
       "1.4.0"},
      {"blank", " \r\n", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteStore(c.content);
    Init();
    EXPECT_EQ(Runtime::ActiveResourceVersion(), c.active);
    // A blank file counts as no stored version, so the packaged one is used.
    EXPECT_EQ(Runtime::LocalResVersion(), c.active.empty() ? "1.0.0" : c.active);
  }
  // Blank and empty files are ordinary cases and must not be logged as errors, unlike the
  // malformed text in the next test.
  EXPECT_TRUE(log_.Texts(Level::Error).empty());
}

TEST_F(ConfigRuntimeTest, RejectedStoredVersionCountsAsAbsentAndStays) {
  for (const char* text : {"1.4.0.2", "garbage", "1.4"}) {
    SCOPED_TRACE(text);
    // The check below expects exactly one error, so lines from the previous text have to go.
    log_.Clear();
    WriteStore(text);
    Init();
    EXPECT_EQ(Runtime::ActiveResourceVersion(), "");
    EXPECT_EQ(Runtime::EffectiveActiveResourceVersion(), "1.0.0");
    EXPECT_EQ(Runtime::LocalResVersion(), "1.0.0");
    EXPECT_EQ(log_.Texts(Level::Error),
              (std::vector<std::string>{
                  "[StartupShell.Config] 持久化 ResVersion 非法，不能确定当前 Active Catalog。"}));
    EXPECT_TRUE(log_.Contains("active=empty, platform=android"));
    // Reading neither deletes nor rewrites a file it cannot accept.
    EXPECT_EQ(ReadStore(), text);
  }
}

TEST_F(ConfigRuntimeTest, PackagedResourceFailures) {
  // Each row spoils one resource and leaves the other valid. The huge game id is 2^32 + 7: cut to
  // 32 bits it would pass as the valid id 7. The deep row nests 10000 arrays in otherwise correct
  // JSON, and must end in an ordinary error rather than exhaust the stack.
  const struct {
    const char* name;
    std::optional<std::string> packaged;
    std::optional<std::string> data;
    std::string message;  // empty: the JSON reader's own error
  } cases[] = {
      {"version missing", std::nullopt, kData,
       "[StartupShell.Config] Resources/Startup/LocalResVersion.json "
       "缺失或为空，无法确定包内 Catalog 版本。"},
      {"version blank", " \n", kData,
       "[StartupShell.Config] Resources/Startup/LocalResVersion.json "
       "缺失或为空，无法确定包内 Catalog 版本。"},
      {"version invalid", R"({"resVersion":"1.2"})", kData,
       "[StartupShell.Config] Resources/Startup/LocalResVersion.json 的 resVersion 非法。"},
      {"version key missing", "{}", kData,
       "[StartupShell.Config] Resources/Startup/LocalResVersion.json 的 resVersion 非法。"},
      {"version record missing", "null", kData,
       "[StartupShell.Config] Resources/Startup/LocalResVersion.json 的 resVersion 非法。"},
      {"version not json", "1.0.0", kData, ""},
      {"data missing", kPackaged, std::nullopt,
       "[StartupShell.Config] Resources/data.json 缺失或为空。"},
      {"data blank", kPackaged, "  ", "[StartupShell.Config] Resources/data.json 缺失或为空。"},
      {"no game id", kPackaged, R"({"clientChannel":"x"})",
       "[StartupShell.Config] data.json 缺少 gameId 或 clientChannel。"},
      {"zero game id", kPackaged, R"({"gameId":0,"clientChannel":"x"})",
       "[StartupShell.Config] data.json 缺少 gameId 或 clientChannel。"},
      {"text game id", kPackaged, R"({"gameId":"7","clientChannel":"x"})",
       "[StartupShell.Config] data.json 缺少 gameId 或 clientChannel。"},
      // A number the field cannot hold is the reader's error, never a wrapped or dropped value.
      {"huge game id", kPackaged, R"({"gameId":4294967303,"clientChannel":"x"})",
       "Invalid JSON value for 'gameId'."},
      {"fractional game id", kPackaged, R"({"gameId":7.5,"clientChannel":"x"})",
       "Invalid JSON value for 'gameId'."},
      {"deep data", kPackaged,
       R"({"gameId":7,"clientChannel":"x","x":)" + std::string(10000, '[') +
           std::string(10000, ']') + "}",
       ""},
      {"blank channel", kPackaged, R"({"gameId":7,"clientChannel":" "})",
       "[StartupShell.Config] data.json 缺少 gameId 或 clientChannel。"},
      {"data not json", kPackaged, "{gameId:7", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row ended with a successful initialisation. Without a reset this row would find
    // the local side ready and read nothing.
    Runtime::ResetForTest();
    ResourceSecurityFlowTrace::Begin("test");
    log_.Clear();
    SetResource("Startup/LocalResVersion", c.packaged);
    SetResource("data", c.data);
    // The packaged version's errors are invalid data, the configuration's invalid operations.
    const bool about_version = std::string_view(c.name).starts_with("version");
    try {
      Runtime::InitializeFromLocalConfig();
      ADD_FAILURE() << "no error";
    } catch (const host::InvalidDataException& e) {
      // A number that does not fit its field is invalid data as well, even though it comes from
      // the configuration.
      EXPECT_TRUE(about_version || e.Message().starts_with("Invalid JSON value"));
      EXPECT_EQ(e.Message(), c.message);
    } catch (const host::InvalidOperationException& e) {
      EXPECT_FALSE(about_version);
      EXPECT_EQ(e.Message(), c.message);
    } catch (const host::ArgumentException& e) {
      // Rows with an empty message have to arrive here: the two handlers above compare the text
      // exactly and would fail on them. The parser's own wording is left unchecked.
      EXPECT_EQ(c.message, "") << e.Message();
    }
    // No checkpoint and no ready line; the next entry point tries again.
    EXPECT_EQ(log_.Lines().size(), 0u);
    SetResource("Startup/LocalResVersion", kPackaged);
    SetResource("data", kData);
    // Restoring a blank version serves as the next entry point: it initialises the local side,
    // then finds no stored file to delete. Success here shows that the failed attempt did not mark
    // the runtime as ready.
    Runtime::RestoreActiveResourceVersion("");
    EXPECT_TRUE(log_.Contains("stage=LOCAL_CONFIG_READY"));
    EXPECT_EQ(Runtime::LocalResVersion(), "1.0.0");
  }
}

TEST_F(ConfigRuntimeTest, CommitStoresThenActivates) {
  // Mimics a commit that was cut off earlier. The new commit has to get past this file and must
  // not leave it behind.
  dir_.Write("persistent/ResVersion.resource-security.tmp", "leftover");
  // The first entry point initialises the local side itself.
  Runtime::CommitValidatedActiveResourceVersion(" 2.0.1-hotfix ");
  // The trimmed version is stored, with no line break added.
  EXPECT_EQ(ReadStore(), "2.0.1-hotfix");
  EXPECT_FALSE(std::filesystem::exists(Temp()));
  EXPECT_EQ(Runtime::ActiveResourceVersion(), "2.0.1-hotfix");
  EXPECT_EQ(Runtime::LocalResVersion(), "2.0.1-hotfix");
  EXPECT_EQ(Runtime::PackagedResourceVersion(), "1.0.0");

  // Over an existing file.
  Runtime::CommitValidatedActiveResourceVersion("2.0.2");
  EXPECT_EQ(ReadStore(), "2.0.2");
  // Initialises again so that the version comes from the file and not from what the commit left in
  // memory.
  Init();
  EXPECT_EQ(Runtime::ActiveResourceVersion(), "2.0.2");

  try {
    // Four numbers are refused before anything is written; file and memory still hold 2.0.2
    // afterwards.
    Runtime::CommitValidatedActiveResourceVersion("2.0.3.1");
    FAIL();
  } catch (const host::InvalidDataException& e) {
    EXPECT_EQ(e.Message(), "Validated Active resource version is invalid.");
  }
  EXPECT_EQ(ReadStore(), "2.0.2");
  EXPECT_EQ(Runtime::ActiveResourceVersion(), "2.0.2");
}

TEST_F(ConfigRuntimeTest, RestorePutsBackOrDeletes) {
  Runtime::CommitValidatedActiveResourceVersion("2.0.1");
  // Moves from 2.0.1 back to 1.9.0: a restore accepts a version below the current one.
  Runtime::RestoreActiveResourceVersion(" 1.9.0 ");
  EXPECT_EQ(ReadStore(), "1.9.0");
  EXPECT_EQ(Runtime::ActiveResourceVersion(), "1.9.0");
  EXPECT_EQ(Runtime::LocalResVersion(), "1.9.0");

  try {
    Runtime::RestoreActiveResourceVersion("v1");
    FAIL();
  } catch (const host::InvalidDataException& e) {
    EXPECT_EQ(e.Message(), "Previous Active resource version is invalid.");
  }
  EXPECT_EQ(Runtime::ActiveResourceVersion(), "1.9.0");

  // A blank version means there was none before, so the file is deleted and the packaged version
  // applies again.
  Runtime::RestoreActiveResourceVersion(" ");
  EXPECT_FALSE(std::filesystem::exists(Store()));
  EXPECT_EQ(Runtime::ActiveResourceVersion(), "");
  EXPECT_EQ(Runtime::LocalResVersion(), "1.0.0");
  EXPECT_EQ(Runtime::EffectiveActiveResourceVersion(), "1.0.0");
  Runtime::RestoreActiveResourceVersion("");  // nothing to delete
  EXPECT_EQ(Runtime::LocalResVersion(), "1.0.0");
}

TEST_F(ConfigRuntimeTest, SaveCommitsOnlyTheActivatedTarget) {
  constexpr const char* kRefused =
      "Active resource version can only be written after Coordinator Target activation.";
  // A save passes only if the target is prepared, has succeeded, is not the packaged fallback and
  // equals the given version after trimming. The suffix counts: 2.0.1-a is not 2.0.1, although the
  // two compare as equal elsewhere. In the blank row both sides are empty after trimming, and that
  // match must not pass.
  const struct {
    const char* name;
    bool prepared;
    Result target;
    const char* value;
    bool saved;
  } cases[] = {
      {"activated", true, Result::Succeeded(false, "2.0.1", true, ""), " 2.0.1 ", true},
      {"not prepared", false, Result::Succeeded(false, "2.0.1", true, ""), "2.0.1", false},
      {"other version", true, Result::Succeeded(false, "2.0.1", true, ""), "2.0.2", false},
      {"suffix differs", true, Result::Succeeded(false, "2.0.1", true, ""), "2.0.1-a", false},
      {"fell back to packaged", true, Result::Succeeded(true, "1.0.0", false, ""), "1.0.0", false},
      {"failed", true, Result(false, false, "2.0.1", true, ""), "2.0.1", false},
      {"blank", true, Result::Succeeded(false, "", true, ""), " ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Store());
    Runtime::ResetForTest();
    // Follows the reset, which would otherwise wipe the target. The local side is still unread at
    // this point.
    StartupShellConfigRuntimeTestPeer::SetTarget(c.prepared, c.target);
    if (c.saved) {
      Runtime::SaveLocalResVersion(c.value);
      EXPECT_EQ(ReadStore(), "2.0.1");
      EXPECT_EQ(Runtime::ActiveResourceVersion(), "2.0.1");
    } else {
      try {
        Runtime::SaveLocalResVersion(c.value);
        ADD_FAILURE() << "saved";
      } catch (const host::InvalidOperationException& e) {
        EXPECT_EQ(e.Message(), kRefused);
      }
      // A refused save leaves no trace, neither on disk nor in memory.
      EXPECT_FALSE(std::filesystem::exists(Store()));
      EXPECT_EQ(Runtime::ActiveResourceVersion(), "");
    }
  }
}

// Makes one file operation fail at a time and checks that the old version survives, that memory
// does not run ahead, and that no temporary file remains.
TEST_F(ConfigRuntimeTest, StoreFailuresKeepTheOldFileAndMemory) {
  using host::fs::Op;
  // Replace is tested with an old file and Move without one, as the final rename differs between
  // the two cases. Delete needs a leftover temporary file, or there would be nothing to delete
  // beforehand.
  const struct {
    Op op;
    bool old_file;
    bool leftover;
    std::string content_after;  // "" with no old file: none
  } cases[] = {
      {Op::CreateDirectory, true, false, "1.0.5"},
      {Op::Delete, true, true, "1.0.5"},
      {Op::CreateExclusive, true, false, "1.0.5"},
      {Op::Write, true, false, "1.0.5"},
      {Op::FlushToDevice, true, false, "1.0.5"},
      {Op::Close, true, false, "1.0.5"},
      {Op::Replace, true, false, "1.0.5"},
      {Op::Move, false, false, ""},
      // Past the rename the new text is in place; the caller still hears of the failure.
      {Op::FlushDirectory, true, false, "2.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(host::fs::OpName(c.op));
    host::fs::SetFaultHookForTest({});
    std::filesystem::remove(Store());
    std::filesystem::remove(Temp());
    if (c.old_file) WriteStore("1.0.5");
    if (c.leftover) dir_.Write("persistent/ResVersion.resource-security.tmp", "x");
    Init();
    // Read before the hook is installed, so it is the version that both failing attempts have to
    // preserve.
    const std::string before = Runtime::ActiveResourceVersion();

    int calls = 0;
    host::fs::SetFaultHookForTest([&](Op op, const host::fs::Path&) {
      // Only the first matching call fails. In the Delete row that is the removal of the leftover;
      // the later cleanup must be able to delete, or the check that the temporary file is gone
      // could not hold.
      if (op == c.op && calls++ == 0) throw host::IOException("injected");
    });
    // Commit and restore have to give the same guarantees, so each row runs once through both.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Arms the fault again; otherwise the restore would meet no failure.
      calls = 0;
      try {
        if (attempt == 0)
          Runtime::CommitValidatedActiveResourceVersion("2.0.0");
        else
          Runtime::RestoreActiveResourceVersion("2.0.0");
        ADD_FAILURE() << "no error";
      } catch (const host::IOException& e) {
        EXPECT_EQ(e.Message(), "injected");
      }
      // Holds for FlushDirectory too: the file already says 2.0.0 while memory stays at 1.0.5,
      // because memory changes only after the whole write has succeeded.
      EXPECT_EQ(Runtime::ActiveResourceVersion(), before);
      EXPECT_EQ(Runtime::LocalResVersion(), c.old_file ? "1.0.5" : "1.0.0");
      EXPECT_FALSE(std::filesystem::exists(Temp()));
      if (c.content_after.empty())
        EXPECT_FALSE(std::filesystem::exists(Store()));
      else
        EXPECT_EQ(ReadStore(), c.content_after);
      // The commit has removed the leftover, and the restore needs the same starting point.
      if (c.leftover) dir_.Write("persistent/ResVersion.resource-security.tmp", "x");
      // This row's commit did replace the file, so the old text is put back for the restore.
      if (c.op == Op::FlushDirectory) WriteStore("1.0.5");
    }
    // The hook refers to `c` and `calls`, which end with this round, and the next row prepares its
    // files without faults.
    host::fs::SetFaultHookForTest({});
  }
}

TEST_F(ConfigRuntimeTest, RestoreOfNothingFailsWhenTheFileCannotGo) {
  WriteStore("1.0.5");
  Runtime::InitializeFromLocalConfig();
  host::fs::SetFaultHookForTest([](host::fs::Op op, const host::fs::Path&) {
    if (op == host::fs::Op::Delete) throw host::IOException("injected");
  });
  // The file goes first and memory follows. With the deletion failing, both still say 1.0.5, so a
  // restart would find the same version.
  EXPECT_THROW(Runtime::RestoreActiveResourceVersion(""), host::IOException);
  EXPECT_EQ(Runtime::ActiveResourceVersion(), "1.0.5");
  EXPECT_EQ(ReadStore(), "1.0.5");
}

// Separates the two kinds of state: the reset returns the getters to their defaults, while the
// stored version stays on disk for the next initialisation.
TEST_F(ConfigRuntimeTest, ResetForTestClearsStateButKeepsTheFile) {
  Runtime::CommitValidatedActiveResourceVersion("2.0.1");
  ResourceSecurityFlowTrace::Begin("x");
  Runtime::ResetForTest();
  EXPECT_EQ(Runtime::PlatformSegment(), "pc");
  EXPECT_EQ(Runtime::AppVersion(), "0.0.0");
  EXPECT_EQ(Runtime::ActiveResourceVersion(), "");
  EXPECT_EQ(Runtime::StartupConfigJson(), "");
  EXPECT_EQ(ReadStore(), "2.0.1");
  // The flow trace was reset too: a checkpoint now needs ColdStart first.
  log_.Clear();
  ResourceSecurityFlowTrace::Checkpoint(ResourceSecurityFlowCheckpoint::LocalConfigReady, "m");
  EXPECT_TRUE(log_.Contains("首个检查点必须是 ColdStart"));
}

}  // namespace
}  // namespace corvane::startup
