/*
 * Fixes how manifest text turns into a record: which keys may be missing, which kinds and ranges
 * of value are accepted, and how bad input is answered. Two refusals are kept apart. Valid JSON
 * whose root is no object gives nullopt, while malformed text, a field of the wrong kind or
 * excessive nesting throws. The tests call the parser on literals and need no catalog or frames.
 */
#include "hotcode/hot_code_code_pack_manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/assets/test_support.h"
#include "host/errors.h"

namespace corvane::hotcode {
namespace {

using host::assets::test::ErrorOf;

TEST(CodePackManifestTest, AbsentKeysKeepTheirDefaults) {
  const auto manifest = ParseCodePackManifest(R"({"SchemaVersion": 3})");
  ASSERT_TRUE(manifest);
  // The expected record takes its defaults from the same struct as the parser's result, so
  // comparing the two shows that parsing left them alone but not what they are. The literal checks
  // further down fix the values themselves.
  HotCodeCodePackManifest expected;
  expected.SchemaVersion = 3;
  EXPECT_EQ(*manifest, expected);
  EXPECT_EQ(manifest->CodePackVersion, "0.0.0");
  EXPECT_FALSE(manifest->Required);
  EXPECT_EQ(manifest->EntryAssemblyName, "Corvane.HotUpdate.Smoke");
  EXPECT_EQ(manifest->EntryTypeName, "GameBusiness.HotUpdate.Smoke.HotUpdateSmokeEntry");
  EXPECT_FALSE(manifest->CodePackBlob);
  EXPECT_TRUE(manifest->AotMetadata.empty());
  EXPECT_TRUE(manifest->RuntimeInitializeItems.empty());
  EXPECT_TRUE(manifest->HotUpdateAssemblies.empty());
  // Null values count as absent; keys the records do not have are passed over.
  EXPECT_EQ(ParseCodePackManifest(R"({"SchemaVersion": 3, "Required": null,
                                      "CodePackBlob": null, "Extra": [1, {"x": 2}]})"),
            expected);
}

// The sizes are chosen to outgrow 32 bits: 4294967296 is 2^32 and would be cut to 0, and
// 6442450944 would be cut to 2147483648. Mode and LoadType are given as plain integers, and
// InvocationOrder may be negative.
TEST(CodePackManifestTest, ReadsEveryFieldWithIntegerEnumsAnd64BitSizes) {
  const auto manifest = ParseCodePackManifest(R"({
    "SchemaVersion": 3, "CodePackVersion": "1.4.2", "Required": true,
    "EntryAssemblyName": "Game.Logic", "EntryTypeName": "Game.Logic.Entry",
    "CodePackBlob": {"Address": "CodePack/Blob", "Size": 6442450944, "Md5": "ABCDEF"},
    "AotMetadata": [
      {"Address": "Aot/A", "AssemblyName": "Corvane.Foundation", "Mode": 0, "Size": 10,
       "Md5": "aa", "BlobOffset": 0, "BlobLength": 10},
      {"AssemblyName": "Corvane.Startup"},
      null],
    "RuntimeInitializeItems": [
      {"AssemblyName": "Game.Logic", "AssemblyMd5": "cc", "DeclaringTypeFullName": "Game.Init",
       "MethodName": "Boot", "MetadataToken": 100663297, "LoadType": 1, "InvocationOrder": -5}],
    "HotUpdateAssemblies": [
      null,
      {"Address": "Dll/Game.Logic", "AssemblyName": "Game.Logic", "Size": 4294967296,
       "Md5": "cc", "BlobOffset": 10, "BlobLength": 4294967296}]
  })");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->SchemaVersion, 3);
  EXPECT_EQ(manifest->CodePackVersion, "1.4.2");
  EXPECT_TRUE(manifest->Required);
  EXPECT_EQ(manifest->EntryAssemblyName, "Game.Logic");
  EXPECT_EQ(manifest->EntryTypeName, "Game.Logic.Entry");
  EXPECT_EQ(manifest->CodePackBlob, (HotCodeCodePackBlob{"CodePack/Blob", 6442450944, "ABCDEF"}));
  // The null counts as an entry: three in the text, three in the vector. Positions therefore match
  // the document, and whoever walks the list has to test each optional before using it.
  ASSERT_EQ(manifest->AotMetadata.size(), 3u);
  // These initialisers are positional, so they depend on the member order of the record: address,
  // assembly name, mode, size, MD5, blob offset, blob length.
  EXPECT_EQ(manifest->AotMetadata[0],
            (HotCodeAotMetadataItem{"Aot/A", "Corvane.Foundation", 0, 10, "aa", 0, 10}));
  // Without a Mode key an item may be a superset of its assembly.
  EXPECT_EQ(manifest->AotMetadata[1],
            (HotCodeAotMetadataItem{.AssemblyName = "Corvane.Startup", .Mode = 1}));
  EXPECT_EQ(manifest->AotMetadata[2], std::nullopt) << "a null entry is an absent item";
  EXPECT_EQ(manifest->RuntimeInitializeItems,
            (std::vector<std::optional<HotCodeRuntimeInitializeItem>>{
                {{"Game.Logic", "cc", "Game.Init", "Boot", 100663297, 1, -5}}}));
  ASSERT_EQ(manifest->HotUpdateAssemblies.size(), 2u);
  EXPECT_EQ(manifest->HotUpdateAssemblies[0], std::nullopt);
  EXPECT_EQ(
      manifest->HotUpdateAssemblies[1],
      (HotCodeAssemblyItem{"Dll/Game.Logic", "Game.Logic", 4294967296, "cc", 10, 4294967296}));
}

// The array case holds an object that would be a valid manifest by itself; it is still refused,
// since only the root counts. None of these texts throws.
TEST(CodePackManifestTest, ADocumentThatIsNoObjectYieldsNothing) {
  for (const char* text : {"null", "[]", "[{\"SchemaVersion\": 3}]", "3", "\"text\"", "true"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseCodePackManifest(text), std::nullopt);
  }
}

TEST(CodePackManifestTest, MalformedTextAndFieldsOfTheWrongKindAreClearErrors) {
  // The numbers sit one step outside their ranges: 2147483648 is above the 32-bit maximum,
  // -2147483649 below the 32-bit minimum and 9223372036854775808 above the 64-bit maximum. 3.5 is
  // refused, not rounded. The error names the innermost key, so a bad Size inside CodePackBlob is
  // reported as 'Size', while an array element of the wrong kind is reported under the array's
  // key.
  const struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {R"({"SchemaVersion": 3, "CodePackVersion": "secret)",
       "ArgumentException: JSON parse error at byte "},
      {"<manifest/>", "ArgumentException: JSON parse error at byte "},
      {R"({"SchemaVersion": "3"})",
       "InvalidDataException: Invalid JSON value for 'SchemaVersion'."},
      {R"({"SchemaVersion": 3.5})",
       "InvalidDataException: Invalid JSON value for 'SchemaVersion'."},
      {R"({"SchemaVersion": 2147483648})",
       "InvalidDataException: Invalid JSON value for 'SchemaVersion'."},
      {R"({"Required": "true"})", "InvalidDataException: Invalid JSON value for 'Required'."},
      {R"({"CodePackVersion": 1})",
       "InvalidDataException: Invalid JSON value for 'CodePackVersion'."},
      {R"({"CodePackBlob": "CodePack/Blob"})",
       "InvalidDataException: Invalid JSON value for 'CodePackBlob'."},
      {R"({"CodePackBlob": {"Size": 9223372036854775808}})",
       "InvalidDataException: Invalid JSON value for 'Size'."},
      {R"({"AotMetadata": {"Address": "Aot/A"}})",
       "InvalidDataException: Invalid JSON value for 'AotMetadata'."},
      {R"({"HotUpdateAssemblies": ["Dll/A"]})",
       "InvalidDataException: Invalid JSON value for 'HotUpdateAssemblies'."},
      {R"({"AotMetadata": [{"Mode": "SuperSet"}]})",
       "InvalidDataException: Invalid JSON value for 'Mode'."},
      {R"({"RuntimeInitializeItems": [{"MetadataToken": -2147483649}]})",
       "InvalidDataException: Invalid JSON value for 'MetadataToken'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string error = ErrorOf([&] { ParseCodePackManifest(c.text); });
    // Parse errors name a byte offset, never the text.
    EXPECT_THAT(error, ::testing::StartsWith(c.error));
    // Only the first case contains this word, in a string that is cut off. The provider copies the
    // error's message into its report, so text quoted here would end up there.
    EXPECT_THAT(error, ::testing::Not(::testing::HasSubstr("secret")));
  }
}

TEST(CodePackManifestTest, NestingIsBounded) {
  // The brackets balance, so the text is well formed and only its depth of 100000 can be the
  // reason for the refusal. It sits under a key the record does not have, which shows that the
  // limit also holds for values that are passed over.
  const std::string deep =
      R"({"Extra": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_THAT(ErrorOf([&] { ParseCodePackManifest(deep); }),
              ::testing::StartsWith("ArgumentException: "));
}

}  // namespace
}  // namespace corvane::hotcode
