/*
 * Runs the catalog cache on a real temporary folder and checks its error texts, the status it
 * returns and the files it leaves behind. The fixture steers failures through the file layer's
 * fault hook: one helper makes a chosen operation throw, another records operations, and both set
 * the same hook, so the later call replaces the earlier. Together the tests pin one pattern:
 * unusable content is deleted and reported as invalidated, denied access is a miss that keeps the
 * file, and bad path segments or state records throw before the disk is touched.
 */
#include "security/resource_security_catalog_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "security/resource_security_crypto.h"
#include "security/test_support.h"
#include "testing/temp_dir.h"

namespace corvane::security {
namespace {

using host::crypto::SecureBytes;
using host::fs::Op;
using host::fs::Path;
using test::ErrorOf;
using Cache = ResourceSecurityCatalogCache;
using Status = ResourceSecurityCatalogCacheReadStatus;
using State = ResourceSecurityActiveCatalogState;

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The detour through unsigned char is needed because std::toupper is undefined for negative
// values, which a plain char can hold for bytes above 0x7F.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Well-formed but matching no content used here, so it gets past the digest format check and
// leaves the outcome to the rule under test.
const std::string kSha64(64, 'a');

// Filled by position: format version, platform, resource version, digest, key epoch 3, mode 1. A
// change in the order of the struct's fields would silently swap the last two, which are both
// integers.
State ValidState() { return {1, "android", "1.2.3", std::string(64, 'b'), 3, 1}; }

class CatalogCacheTest : public ::testing::Test {
 protected:
  // The hook is global to the file layer and its lambda holds `this`, so it has to go before the
  // fixture is destroyed, also when a test stopped early with its hook still set.
  void TearDown() override { host::fs::SetFaultHookForTest({}); }

  // Fails every operation `op` on a path inside the test folder with what `raise` throws.
  void FailOn(Op op, std::function<void()> raise) {
    // `op` and `raise` are captured by value because the hook runs long after this call has
    // returned. The folder check keeps operations elsewhere in the process from failing too.
    host::fs::SetFaultHookForTest([this, op, raise](Op o, const Path& path) {
      if (o == op && path.string().starts_with(dir_.path().string())) raise();
    });
  }
  // Records every file operation inside the test folder.
  void RecordOps() {
    // Appends to `ops_` without clearing it, so a test that records several rounds and compares
    // each must clear the list itself.
    host::fs::SetFaultHookForTest([this](Op o, const Path& path) {
      if (path.string().starts_with(dir_.path().string())) ops_.push_back(o);
    });
  }
  // The marker lets one EXPECT_EQ tell a missing file from an empty one. The read goes through the
  // hooked file layer, so a test that injected a read fault has to remove it before calling this.
  std::string Content(const Path& path) {
    if (!std::filesystem::exists(path)) return "<absent>";
    const auto bytes = host::fs::ReadAllBytes(path);
    return {bytes.begin(), bytes.end()};
  }
  void Put(const Path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    host::fs::WriteAtomic(path, content);
  }

  // Must stay declared before `cache_`: members are initialized in declaration order, and the
  // initializer of `cache_` already calls `dir_.path()`.
  corvane::testing::TempDir dir_;
  Cache cache_{dir_.path()};
  std::vector<Op> ops_;
};

TEST_F(CatalogCacheTest, RootAndPaths) {
  EXPECT_EQ(ErrorOf([] { Cache cache(" \t"); }),
            "ArgumentException: Resource security catalog cache root is required. (Parameter "
            "'persistentDataPath')");
  EXPECT_THROW(Cache(""), host::ArgumentException);
  EXPECT_EQ(cache_.CacheRootPath(), dir_.path() / "ResourceSecurity/Catalog");
  EXPECT_EQ(cache_.GetCacheFilePath("android", "1.2.3-hotfix"),
            dir_.path() / "ResourceSecurity/Catalog/android/1.2.3-hotfix/catalog.enc");
  EXPECT_EQ(cache_.GetActiveStateFilePath(), dir_.path() / "ResourceSecurity/Catalog/active.json");
  // Construction creates nothing.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "ResourceSecurity"));
}

// Separates the three outcomes. Hit hands out the bytes and keeps the file, Invalidated deletes
// it, and Miss covers both no file and a file that could not be opened for lack of rights. That
// last one is kept because denied access says nothing about the content.
TEST_F(CatalogCacheTest, ReadStatusTable) {
  const std::string content = "RSCT catalog bytes";
  const std::string digest = ResourceSecurityCrypto::ComputeSha256Hex(Bytes(content));
  const Path file = cache_.GetCacheFilePath("android", "1.2.3");
  struct Case {
    const char* name;
    std::optional<std::string> file;  // absent: no file
    std::string expected;
    std::function<void()> raise_on_read;
    Status status;
    bool kept;
  };
  // The empty-file row expects the digest of "x", a proper digest, so the refusal cannot come from
  // its format. The other-digest row stores one character more than was hashed, so only the
  // comparison can reject it.
  const Case cases[] = {
      {"absent", std::nullopt, digest, {}, Status::Miss, false},
      {"proven", content, digest, {}, Status::Hit, true},
      {"expected in capitals", content, Upper(digest), {}, Status::Hit, true},
      {"empty file",
       "",
       ResourceSecurityCrypto::ComputeSha256Hex(Bytes("x")),
       {},
       Status::Invalidated,
       false},
      {"other digest", content + "!", digest, {}, Status::Invalidated, false},
      {"read I/O error", content, digest, [] { throw host::IOException("injected"); },
       Status::Invalidated, false},
      {"file vanished while read", content, digest,
       [] { throw host::FileNotFoundException("injected"); }, Status::Invalidated, false},
      {"access denied", content, digest,
       [] { throw host::UnauthorizedAccessException("injected"); }, Status::Miss, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row that keeps its file, such as "proven", would otherwise hand it on to the next one.
    std::filesystem::remove_all(cache_.CacheRootPath());
    if (c.file) Put(file, *c.file);
    if (c.raise_on_read) FailOn(Op::Read, c.raise_on_read);
    // Starts with three bytes in it, so a Miss or Invalidated that forgot to reset the output
    // would show up as a value that is still there.
    std::optional<SecureBytes> out = SecureBytes{1, 2, 3};
    EXPECT_EQ(cache_.Read("android", "1.2.3", c.expected, out), c.status);
    host::fs::SetFaultHookForTest({});
    EXPECT_EQ(out.has_value(), c.status == Status::Hit);
    if (out) {
      EXPECT_EQ(std::string(out->begin(), out->end()), content);
    }
    EXPECT_EQ(std::filesystem::exists(file), c.kept);
  }
}

TEST_F(CatalogCacheTest, ReadRefusesOversizedFilesUnreadAndPassesUnexpectedErrors) {
  const Path file = cache_.GetCacheFilePath("android", "1.2.3");
  Put(file, "x");
  // One byte over the limit is the smallest size that must be refused. The content would fail the
  // digest check as well, so the status alone proves little; the recorded operations show that the
  // size decided, because a Delete is there and no Read.
  std::filesystem::resize_file(file, Cache::MaxCatalogBytes + 1);  // sparse: nothing is written
  RecordOps();
  std::optional<SecureBytes> out;
  EXPECT_EQ(cache_.Read("android", "1.2.3", kSha64, out), Status::Invalidated);
  EXPECT_THAT(ops_, ::testing::ElementsAre(Op::Delete));  // never read
  EXPECT_FALSE(std::filesystem::exists(file));

  Put(file, "x");
  // Only I/O and access errors are turned into a status. Another exception type has to reach the
  // caller, and the file must survive it, since such an error is no evidence against the content.
  FailOn(Op::Read, [] { throw host::InvalidOperationException("unexpected"); });
  EXPECT_THROW(cache_.Read("android", "1.2.3", kSha64, out), host::InvalidOperationException);
  host::fs::SetFaultHookForTest({});
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(CatalogCacheTest, PathSegmentTable) {
  struct Case {
    std::string value;
    std::string error;  // empty: accepted
  };
  const std::string invalid = "Resource security cache path segment is invalid.";
  const std::string bad_char =
      "Resource security cache path segment contains an invalid character.";
  // The limit is 128 UTF-16 units, not characters: 127 letters plus one four-byte UTF-8 character,
  // which takes two units, make 129 and are refused, although a count of characters gives 128.
  // Outer whitespace is judged before single characters, so "1.2.3\n" gets the general message and
  // not the one about an invalid character. "." and ".." are refused only as the whole segment,
  // hence "..." passes. The row with a NUL needs its explicit length 5, or the string would end at
  // "1.2" and be accepted.
  const Case cases[] = {
      {"android", ""},
      {"1.2.3-hotfix_2", ""},
      {"Android", ""},  // used as it is, not lower-cased
      {std::string(128, 'a'), ""},
      {"\xE7\x89\x88\xE6\x9C\xAC", ""},                       // non-ASCII text
      {std::string(127, 'a') + "\xF0\x9F\x98\x80", invalid},  // 129 UTF-16 units
      {std::string(129, 'a'), invalid},
      {"", invalid},
      {" \t", invalid},
      {" 1.2.3", invalid},
      {"1.2.3\n", invalid},
      {".", invalid},
      {"..", invalid},
      {"...", ""},
      {"1.2/3", bad_char},
      {"../1.2.3", bad_char},
      {"1.2\\3", bad_char},
      {"1.2\x01", bad_char},
      {std::string("1.2\0x", 5), bad_char},
      {"1.2\xC2\x80x", bad_char},  // U+0080, a C1 control
      {"1.2\xFF", bad_char},       // ill-formed UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("segment: \"" + c.value + "\"");
    const std::string error =
        ErrorOf([&] { Cache::ValidatePathSegment(c.value, "resourceVersion"); });
    EXPECT_EQ(error, c.error.empty()
                         ? ""
                         : "ArgumentException: " + c.error + " (Parameter 'resourceVersion')");
  }

  // A remote version or platform never reaches the disk: Read, Write and the path refuse it
  // before any file operation, naming the parameter.
  RecordOps();
  std::optional<SecureBytes> out;
  for (const std::string& bad :
       {std::string(".."), std::string("1.2.3/../.."), std::string(129, '1')}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(cache_.Read("android", bad, kSha64, out), host::ArgumentException);
    // The digest really is that of "x", so the bad segment is the only thing left for Write to
    // object to.
    EXPECT_THROW(cache_.Write("android", bad, ResourceSecurityCrypto::ComputeSha256Hex(Bytes("x")),
                              Bytes("x")),
                 host::ArgumentException);
    EXPECT_THROW(cache_.GetCacheFilePath("android", bad), host::ArgumentException);
    EXPECT_THAT(ErrorOf([&] { cache_.GetCacheFilePath(bad, "1.2.3"); }),
                ::testing::HasSubstr("(Parameter 'platformSegment')"));
  }
  // One check after the loop is enough, because an operation from any of the calls above would
  // still be in the list.
  EXPECT_TRUE(ops_.empty());
}

// Length is judged before content, and a blank value counts as a length error even with 64 spaces.
// Nothing is trimmed: a space followed by 63 letters is 64 characters long and fails as
// non-hexadecimal, while trimming would have left 63 and the length message.
TEST_F(CatalogCacheTest, DigestRules) {
  const std::string len =
      "ArgumentException: Encrypted Catalog cache SHA-256 must contain 64 "
      "hexadecimal characters. (Parameter 'value')";
  const std::string hex =
      "ArgumentException: Encrypted Catalog cache SHA-256 must contain "
      "hexadecimal characters. (Parameter 'value')";
  EXPECT_EQ(ErrorOf([] { Cache::ValidateSha256(std::string(64, 'F')); }), "");
  EXPECT_EQ(ErrorOf([] { Cache::ValidateSha256(std::string(63, 'a')); }), len);
  EXPECT_EQ(ErrorOf([] { Cache::ValidateSha256(std::string(65, 'a')); }), len);
  EXPECT_EQ(ErrorOf([] { Cache::ValidateSha256(std::string(64, ' ')); }), len);
  EXPECT_EQ(ErrorOf([] { Cache::ValidateSha256(std::string(63, 'a') + "g"); }), hex);
  EXPECT_EQ(ErrorOf([] { Cache::ValidateSha256(" " + std::string(63, 'a')); }), hex);
}

TEST_F(CatalogCacheTest, WriteProvesTheBytesAndReplacesAtomically) {
  const auto first = Bytes("first catalog");
  const auto second = Bytes("second catalog");
  const std::string first_sha = ResourceSecurityCrypto::ComputeSha256Hex(first);
  const std::string second_sha = ResourceSecurityCrypto::ComputeSha256Hex(second);
  const Path file = cache_.GetCacheFilePath("android", "1.2.3");
  // The temporary file sits beside its target, under the target's full name plus a suffix, so the
  // final rename stays within one folder.
  const Path temp = file.string() + ".resource-security.tmp";

  // A proper digest comes with the empty data, and the error still speaks of emptiness and not of
  // a mismatch, so that test comes before the hash comparison.
  EXPECT_EQ(ErrorOf([&] { cache_.Write("android", "1.2.3", first_sha, {}); }),
            "ArgumentException: Encrypted Catalog cache data is empty. (Parameter "
            "'encryptedCatalog')");
  cache_.Write("android", "1.2.3", Upper(first_sha), first);
  EXPECT_EQ(Content(file), "first catalog");

  // A mismatch raises and leaves the stored file as it was.
  EXPECT_EQ(ErrorOf([&] { cache_.Write("android", "1.2.3", first_sha, second); }),
            "InvalidDataException: Encrypted Catalog cache SHA-256 mismatch. expected=" +
                first_sha + ", actual=" + second_sha);
  EXPECT_EQ(Content(file), "first catalog");

  // A leftover temporary file of an interrupted write does not stop the next one.
  Put(temp, "torn");
  // Success is judged by three things: the new content is in place, the temporary name is gone,
  // and a Read with the new digest proves the stored bytes.
  cache_.Write("android", "1.2.3", second_sha, second);
  EXPECT_EQ(Content(file), "second catalog");
  EXPECT_FALSE(std::filesystem::exists(temp));

  std::optional<SecureBytes> out;
  EXPECT_EQ(cache_.Read("android", "1.2.3", second_sha, out), Status::Hit);
  cache_.Delete("android", "1.2.3");
  EXPECT_FALSE(std::filesystem::exists(file));
  cache_.Delete("android", "1.2.3");  // absent is fine
}

// A write fails at each file operation in turn: the previous file stays whole (or, once the
// rename is done, the new one is whole) and no temporary file is left behind.
TEST_F(CatalogCacheTest, WriteCrashPointTable) {
  const auto new_bytes = Bytes("new catalog");
  const std::string new_sha = ResourceSecurityCrypto::ComputeSha256Hex(new_bytes);
  const Path file = cache_.GetCacheFilePath("android", "1.2.3");
  const Path temp = file.string() + ".resource-security.tmp";
  struct Case {
    Op op;
    bool had_file;
    bool new_in_place;  // the failure comes after the rename
  };
  // The rows follow the order of a write. Over an existing file the last step is Replace, for a
  // new one it is Move, so each of these appears with one value of `had_file` only. An operation
  // that Write never performed would raise nothing and fail the EXPECT_THROW, so the table also
  // proves that each step happens.
  const Case cases[] = {
      {Op::CreateDirectory, true, false},  {Op::Delete, true, false},
      {Op::CreateExclusive, true, false},  {Op::Write, true, false},
      {Op::FlushToDevice, true, false},    {Op::Close, true, false},
      {Op::Replace, true, false},          {Op::FlushDirectory, true, true},
      {Op::CreateExclusive, false, false}, {Op::Move, false, false},
      {Op::FlushDirectory, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(host::fs::OpName(c.op)) + (c.had_file ? " over a file" : " new"));
    // Old catalog and leftover must not carry over from the previous row, or a "new" row would
    // find a file and take the Replace path.
    std::filesystem::remove_all(cache_.CacheRootPath());
    if (c.had_file) {
      Put(file, "old catalog");
      Put(temp, "leftover");  // so the leftover delete runs
    }
    FailOn(c.op, [op = c.op] {
      throw host::IOException(std::string("injected ") + host::fs::OpName(op));
    });
    EXPECT_THROW(cache_.Write("android", "1.2.3", new_sha, new_bytes), host::IOException);
    host::fs::SetFaultHookForTest({});
    // FlushDirectory is the case to remember: Write throws, yet the new catalog is already in
    // place. A caller must not read an exception as proof that the old file is still there. With
    // Move failing on a new file the expected content is "<absent>".
    EXPECT_EQ(Content(file),
              c.new_in_place ? "new catalog" : (c.had_file ? "old catalog" : "<absent>"));
    // The leftover goes with the failed write, unless the failure came before it was touched.
    if (c.op != Op::CreateDirectory) {
      EXPECT_FALSE(std::filesystem::exists(temp));
    }
  }
}

TEST_F(CatalogCacheTest, ActiveStateIsOneCompactObjectInFieldOrder) {
  State state = ValidState();
  state.platform = "\xE5\xAE\x89\xE5\x8D\x93";  // non-ASCII stays UTF-8
  cache_.WriteActiveState(state);
  EXPECT_EQ(Content(cache_.GetActiveStateFilePath()),
            "{\"formatVersion\":1,\"platform\":\"\xE5\xAE\x89\xE5\x8D\x93\",\"resourceVersion\":"
            "\"1.2.3\",\"catalogSha256\":\"" +
                std::string(64, 'b') + "\",\"keyEpoch\":3,\"mode\":1}");
  std::optional<State> read;
  EXPECT_EQ(cache_.ReadActiveState(read), Status::Hit);
  EXPECT_EQ(read, state);
  EXPECT_FALSE(
      std::filesystem::exists(cache_.GetActiveStateFilePath().string() + ".resource-security.tmp"));
  // `read` still holds the record from the Hit above, so the Miss after the delete also shows that
  // the output is reset.
  cache_.DeleteActiveState();
  EXPECT_EQ(cache_.ReadActiveState(read), Status::Miss);
  EXPECT_FALSE(read);
}

TEST_F(CatalogCacheTest, ValidateActiveStateFirstFailureWins) {
  struct Case {
    const char* name;
    std::function<void(State&)> change;
    std::string error;
  };
  const std::string format =
      "InvalidDataException: Resource security Active state format is invalid.";
  // Checks run in the order format, platform, version, digest, mode, key epoch. Rows named
  // "before" break two fields and expect the message of the earlier one; for example mode -1 with
  // epoch 0 reports the mode. A new check should be placed in this order and get such a row.
  const Case cases[] = {
      {"valid", [](State&) {}, ""},
      {"format 2, all else broken too",
       [](State& s) {
         s.formatVersion = 2;
         s.platform = "..";
         s.mode = 9;
       },
       format},
      {"format 0", [](State& s) { s.formatVersion = 0; }, format},
      {"platform before version",
       [](State& s) {
         s.platform = "a/b";
         s.resourceVersion = "";
       },
       "ArgumentException: Resource security cache path segment contains an invalid character. "
       "(Parameter 'platform')"},
      {"version", [](State& s) { s.resourceVersion = ".."; },
       "ArgumentException: Resource security cache path segment is invalid. (Parameter "
       "'resourceVersion')"},
      {"digest before mode",
       [](State& s) {
         s.catalogSha256 = std::string(63, 'a');
         s.mode = 3;
       },
       "ArgumentException: Encrypted Catalog cache SHA-256 must contain 64 hexadecimal "
       "characters. (Parameter 'value')"},
      {"mode before epoch",
       [](State& s) {
         s.mode = -1;
         s.keyEpoch = 0;
       },
       "InvalidDataException: Resource security Active state mode is invalid."},
      {"mode 3", [](State& s) { s.mode = 3; },
       "InvalidDataException: Resource security Active state mode is invalid."},
      {"epoch 0", [](State& s) { s.keyEpoch = 0; },
       "InvalidDataException: Resource security Active state key epoch is invalid."},
      {"epoch -5", [](State& s) { s.keyEpoch = -5; },
       "InvalidDataException: Resource security Active state key epoch is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State s = ValidState();
    c.change(s);
    EXPECT_EQ(ErrorOf([&] { Cache::ValidateActiveState(&s); }), c.error);
    // A broken record raises before anything touches the disk.
    ops_.clear();
    RecordOps();
    EXPECT_EQ(ErrorOf([&] { cache_.WriteActiveState(s); }), c.error);
    host::fs::SetFaultHookForTest({});
    if (!c.error.empty()) {
      EXPECT_TRUE(ops_.empty());
    }
  }
  // A null pointer is reported as a format error and is not dereferenced.
  EXPECT_EQ(ErrorOf([] { Cache::ValidateActiveState(nullptr); }), format);
}

TEST_F(CatalogCacheTest, ActiveStateValidityTable) {
  const std::string sha(64, 'c');
  // Builds a record with a good version, platform and digest and leaves the tail open, so a row
  // can break the key epoch or mode, or leave one out, without touching the rest.
  auto record = [&](std::string fields) {
    return "{\"formatVersion\":1,\"platform\":\"android\",\"resourceVersion\":\"1.2.3\","
           "\"catalogSha256\":\"" +
           sha + "\"," + fields + "}";
  };
  struct Case {
    const char* name;
    std::string content;
    Status status;
  };
  // Reading is more lenient than writing: order, indentation, unknown keys, a byte-order mark and
  // capitals in the digest are accepted. Numbers are strict: 2.0 and "2" are refused, and
  // 2147483648, one above the largest signed 32-bit value, is refused and not wrapped to a
  // negative epoch.
  const Case cases[] = {
      {"valid", record("\"keyEpoch\":2,\"mode\":0"), Status::Hit},
      {"valid, indented, other order, extra key",
       "{\n  \"mode\": 2, \"keyEpoch\": 7, \"extra\": [1],\n  \"catalogSha256\": \"" + Upper(sha) +
           "\", \"resourceVersion\": \"1.2.3\", \"platform\": \"android\", \"formatVersion\": 1\n}",
       Status::Hit},
      {"valid after a UTF-8 byte-order mark", "\xEF\xBB\xBF" + record("\"keyEpoch\":2,\"mode\":0"),
       Status::Hit},
      {"formatVersion 2", "{\"formatVersion\":2" + record("\"keyEpoch\":2,\"mode\":0").substr(16),
       Status::Invalidated},
      {"mode 3", record("\"keyEpoch\":2,\"mode\":3"), Status::Invalidated},
      {"mode -1", record("\"keyEpoch\":2,\"mode\":-1"), Status::Invalidated},
      {"keyEpoch 0", record("\"keyEpoch\":0,\"mode\":0"), Status::Invalidated},
      {"keyEpoch missing", record("\"mode\":0"), Status::Invalidated},
      {"keyEpoch beyond 32 bits", record("\"keyEpoch\":2147483648,\"mode\":0"),
       Status::Invalidated},
      {"keyEpoch as text", record("\"keyEpoch\":\"2\",\"mode\":0"), Status::Invalidated},
      {"keyEpoch as 2.0", record("\"keyEpoch\":2.0,\"mode\":0"), Status::Invalidated},
      {"digest of 63",
       "{\"formatVersion\":1,\"platform\":\"android\",\"resourceVersion\":\"1.2.3\","
       "\"catalogSha256\":\"" +
           std::string(63, 'c') + "\",\"keyEpoch\":2,\"mode\":0}",
       Status::Invalidated},
      {"version escapes its folder",
       "{\"formatVersion\":1,\"platform\":\"android\",\"resourceVersion\":\"../x\","
       "\"catalogSha256\":\"" +
           sha + "\",\"keyEpoch\":2,\"mode\":0}",
       Status::Invalidated},
      {"not JSON", "formatVersion=1", Status::Invalidated},
      {"truncated", record("\"keyEpoch\":2,\"mode\":0").substr(0, 40), Status::Invalidated},
      {"array", "[" + record("\"keyEpoch\":2,\"mode\":0") + "]", Status::Invalidated},
      {"null", "null", Status::Invalidated},
      {"empty file", "", Status::Invalidated},
      {"nested too deep", std::string(200, '[') + std::string(200, ']'), Status::Invalidated},
  };
  const Path file = cache_.GetActiveStateFilePath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(file, c.content);
    std::optional<State> out = ValidState();
    EXPECT_EQ(cache_.ReadActiveState(out), c.status);
    EXPECT_EQ(out.has_value(), c.status == Status::Hit);
    // No row here ends in Miss, so the file remains exactly when the record was good.
    EXPECT_EQ(std::filesystem::exists(file), c.status == Status::Hit);
  }

  // An I/O error deletes the file; denied access leaves it; a file too large is not read.
  Put(file, record("\"keyEpoch\":2,\"mode\":0"));
  // The steps build on each other: denied access keeps the file, so the I/O error next has
  // something to delete, and the read after that finds nothing and gives Miss.
  std::optional<State> out;
  FailOn(Op::Read, [] { throw host::UnauthorizedAccessException("injected"); });
  EXPECT_EQ(cache_.ReadActiveState(out), Status::Miss);
  EXPECT_TRUE(std::filesystem::exists(file));
  FailOn(Op::Read, [] { throw host::IOException("injected"); });
  EXPECT_EQ(cache_.ReadActiveState(out), Status::Invalidated);
  host::fs::SetFaultHookForTest({});
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(cache_.ReadActiveState(out), Status::Miss);

  // Spaces alone are not valid JSON either, so again it is the lone Delete in the list that proves
  // the size was checked first.
  Put(file, std::string(Cache::MaxActiveStateBytes + 1, ' '));
  RecordOps();
  EXPECT_EQ(cache_.ReadActiveState(out), Status::Invalidated);
  EXPECT_THAT(ops_, ::testing::ElementsAre(Op::Delete));
}

TEST_F(CatalogCacheTest, AtomicFileInputsAndSwallowedDeletes) {
  const std::string input = "InvalidDataException: Resource security atomic file input is invalid.";
  EXPECT_EQ(ErrorOf([&] { Cache::WriteAtomicFile(dir_ / "f", {}); }), input);
  EXPECT_EQ(ErrorOf([&] { Cache::WriteAtomicFile("", Bytes("x")); }), input);
  // A bare name has no parent folder, which is a separate error from an empty path or empty data.
  EXPECT_EQ(ErrorOf([&] { Cache::WriteAtomicFile("f", Bytes("x")); }),
            "InvalidDataException: Resource security atomic file directory is empty.");

  const Path file = dir_ / "f";
  Put(file, "x");
  // Cleanup is best effort: I/O and access errors are swallowed and the file stays, as the check
  // below shows, while other exception types still come through.
  FailOn(Op::Delete, [] { throw host::IOException("injected"); });
  Cache::DeleteExactCacheFile(file);
  FailOn(Op::Delete, [] { throw host::UnauthorizedAccessException("injected"); });
  Cache::DeleteExactCacheFile(file);
  EXPECT_TRUE(std::filesystem::exists(file));
  FailOn(Op::Delete, [] { throw host::InvalidOperationException("other"); });
  EXPECT_THROW(Cache::DeleteExactCacheFile(file), host::InvalidOperationException);
  host::fs::SetFaultHookForTest({});
  Cache::DeleteExactCacheFile(file);
  EXPECT_FALSE(std::filesystem::exists(file));

  std::vector<std::uint8_t> bytes = Bytes("secret");
  Cache::Clear(bytes);
  // The six bytes are zeroed in place and the length is kept; an empty input is allowed.
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(6, 0));
  Cache::Clear({});
  EXPECT_EQ(ResourceSecurityCatalogCacheReadStatusName(Status::Invalidated), "Invalidated");
}

}  // namespace
}  // namespace corvane::security
