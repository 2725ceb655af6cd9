/*
 * Feeds JSON literals to ParseContentDescription and checks the filled structs or the error text.
 * Accepted input is covered by one full and one minimal description. Refused input comes from a
 * table whose texts are partly built by WithRoot and WithAsset, and ErrorOf turns the exception
 * into text to search. The source files named in the JSON need not exist, since parsing only looks
 * at their paths.
 */
#include "tools/content_description.h"

#include <gtest/gtest.h>

#include <string>

#include "host/errors.h"

namespace corvane::tools {
namespace {

// The optional root members and `profile` have values other than their defaults (4096 instead of
// 1,048,576, for instance), so a member that was silently ignored would show. The three asset
// kinds each appear once, and "news.v2" and "1.1.0-beta" exercise the dot in a name and the
// version suffix.
constexpr char kValid[] = R"({
  "platform": "android", "keyEpoch": 3, "chunkSize": 4096, "locatorId": "Demo",
  "packaged": {"resourceVersion": "1.0.0", "profile": true,
               "bundles": [{"name": "startup", "assets": [
                 {"address": "UI/View", "kind": "template", "file": "ui/View.json"},
                 {"address": "Config/Main", "kind": "text", "file": "main.txt"}]}],
               "scenes": [{"address": "Scenes/Launch", "scene": "Launch"}]},
  "targets": [{"resourceVersion": "1.1.0-beta", "packagedBundles": ["startup"],
               "bundles": [{"name": "news.v2", "assets": [
                 {"address": "Demo/News", "kind": "bytes", "file": "news.bin"}]}]}]})";

TEST(ContentDescriptionTest, ReadsEveryMember) {
  const ContentDescription d = ParseContentDescription(kValid);
  EXPECT_EQ(d.platform, "android");
  EXPECT_EQ(d.keyEpoch, 3);
  EXPECT_EQ(d.chunkSize, 4096);
  EXPECT_EQ(d.locatorId, "Demo");
  // ASSERT ends the test here on failure, because the lines below dereference the optional. The
  // size checks guard the indexing in the same way.
  ASSERT_TRUE(d.packaged);
  EXPECT_EQ(d.packaged->resourceVersion, "1.0.0");
  EXPECT_TRUE(d.packaged->profile);
  ASSERT_EQ(d.packaged->bundles.size(), 1u);
  // A reference into `d`, not a copy, which the address comparison further down depends on.
  const ContentBundle& startup = d.packaged->bundles[0];
  EXPECT_EQ(startup.name, "startup");
  ASSERT_EQ(startup.assets.size(), 2u);
  EXPECT_EQ(startup.assets[0].address, "UI/View");
  EXPECT_EQ(startup.assets[0].kind, ContentAssetKind::Template);
  EXPECT_EQ(startup.assets[0].file, "ui/View.json");
  EXPECT_EQ(startup.assets[1].kind, ContentAssetKind::Text);
  ASSERT_EQ(d.packaged->scenes.size(), 1u);
  EXPECT_EQ(d.packaged->scenes[0].scene, "Launch");
  ASSERT_EQ(d.targets.size(), 1u);
  EXPECT_EQ(d.targets[0].resourceVersion, "1.1.0-beta");
  EXPECT_EQ(d.targets[0].packagedBundles, std::vector<std::string>{"startup"});
  EXPECT_EQ(d.targets[0].bundles[0].assets[0].kind, ContentAssetKind::Bytes);
  // Compares addresses: the lookup has to return the element stored in `d` itself.
  EXPECT_EQ(d.FindPackagedBundle("startup"), &startup);
  // This bundle exists, but only in the target, and the lookup searches the packaged set alone.
  EXPECT_EQ(d.FindPackagedBundle("news.v2"), nullptr);

  // The optional members' defaults.
  const ContentDescription small = ParseContentDescription(
      R"({"platform": "ios", "keyEpoch": 1, "targets": [{"resourceVersion": "2.0.0"}]})");
  // Spelled out as a number (1024 * 1024) rather than taken from the shared constant, so a changed
  // default fails here. The locator id below is pinned the same way.
  EXPECT_EQ(small.chunkSize, 1'048'576);
  EXPECT_EQ(small.locatorId, "MainContentCatalog");
  EXPECT_FALSE(small.packaged);
  EXPECT_TRUE(small.targets[0].bundles.empty());
}

// Catches everything because the exception type varies: text that is not JSON raises
// ArgumentException, a bad member InvalidDataException. If parsing succeeds, no error text comes
// back and the caller's search for a fragment fails the test.
std::string ErrorOf(std::string_view text) {
  try {
    ParseContentDescription(text);
  } catch (...) {
    // Has to be called inside the handler, since current_exception is null once the handler has
    // ended.
    return host::ErrorText(std::current_exception());
  }
  return "";
}

// One packaged bundle around `asset`, in a description with `root` members.
std::string WithAsset(std::string_view asset) {
  // The text goes between the array brackets as it is, so an empty argument gives an empty asset
  // list and two objects joined by a comma give two assets. The surrounding members are valid,
  // which leaves the assets as the only source of an error. The bundle is named "b", and the case
  // with the address "b" uses that to provoke a clash.
  return R"({"platform": "android", "keyEpoch": 1, "packaged": {"resourceVersion": "1.0.0",
             "bundles": [{"name": "b", "assets": [)" +
         std::string(asset) + "]}]}}";
}
// `members` must not be empty, because a comma already stands before it and the result would not
// be valid JSON.
std::string WithRoot(std::string_view members) {
  return R"({"platform": "android", "keyEpoch": 1, )" + std::string(members) + "}";
}

// Several rows sit right at a limit. 67108865 is one more than the largest chunk size. 4294967297
// is 2^32 + 1, which would turn into an acceptable 1 if it were cut to 32 bits instead of refused.
// Where a text has more than one mistake, the expected error follows the parser's order: the row
// without a platform also has empty targets, but the platform is read first.
TEST(ContentDescriptionTest, RefusesMalformedDescriptionsNamingTheMember) {
  // A valid asset for rows whose mistake lies elsewhere. Used twice in one bundle, it produces the
  // repeated key "A".
  const std::string asset = R"({"address": "A", "kind": "text", "file": "a.txt"})";
  // `error` is a fragment, so it may leave out the leading "Content description: " and the end of
  // the message, but it should keep the member's path to prove that the right one is named.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{", "ArgumentException: JSON parse error at byte 2."},
      {"[]", "(root) must be an object."},
      {WithRoot(R"("packaged": {"resourceVersion": "1.0.0"}, "extra": 1)"),
       "extra is not a known member."},
      {R"({"keyEpoch": 1, "targets": []})", "platform is missing."},
      {R"({"platform": "Android", "keyEpoch": 1})", "platform must be 1 to 32 lowercase"},
      {R"({"platform": "android", "keyEpoch": 0})", "keyEpoch must be 1 or more."},
      {R"({"platform": "android", "keyEpoch": 1.0})", "keyEpoch has a value of the wrong kind"},
      {R"({"platform": "android", "keyEpoch": "1"})", "keyEpoch has a value of the wrong kind"},
      {R"({"platform": "android", "keyEpoch": 4294967297})",
       "keyEpoch has a value of the wrong kind or out of range."},
      {WithRoot(R"("chunkSize": 67108865, "targets": [{"resourceVersion": "1.0.0"}])"),
       "chunkSize must be 1 to 67108864."},
      {WithRoot(R"("locatorId": " ", "targets": [{"resourceVersion": "1.0.0"}])"),
       "locatorId must be 1 to 256 bytes"},
      {R"({"platform": "android", "keyEpoch": 1})", "(root) has neither packaged nor targets."},
      {WithRoot(R"("targets": {})"), "targets must be an array."},
      {WithRoot(R"("targets": [{"resourceVersion": "1.0"}])"),
       "targets[0].resourceVersion must be a resource version"},
      {WithRoot(R"("targets": [{"resourceVersion": " 1.0.0"}])"),
       "targets[0].resourceVersion must be a resource version"},
      {WithRoot(R"("targets": [{"resourceVersion": "1.0.0", "profile": true}])"),
       "targets[0].profile is not a known member."},
      {WithRoot(R"("packaged": {"resourceVersion": "1.0.0", "packagedBundles": []})"),
       "packaged.packagedBundles is not a known member."},
      {WithRoot(R"("targets": [{"resourceVersion": "1.1.0"}, {"resourceVersion": "1.1.0"}])"),
       "targets[1].resourceVersion repeats another target's version."},
      {WithRoot(R"("packaged": {"resourceVersion": "1.0.0"},
                   "targets": [{"resourceVersion": "1.0.0-hotfix"}])"),
       "targets[0].resourceVersion compares equal to the packaged version"},
      {WithRoot(R"("targets": [{"resourceVersion": "1.1.0", "packagedBundles": ["b"]}])"),
       "targets[0].packagedBundles[0] names no packaged bundle."},
      {WithAsset(""), "packaged.bundles[0].assets must list at least one asset."},
      {WithAsset(R"({"address": "A", "kind": "text"})"),
       "packaged.bundles[0].assets[0].file is missing."},
      {WithAsset(R"({"address": " ", "kind": "text", "file": "a"})"),
       "packaged.bundles[0].assets[0].address must be 1 to 1024 bytes"},
      {WithAsset(R"({"address": "A", "kind": "image", "file": "a"})"),
       "packaged.bundles[0].assets[0].kind must be \"text\", \"bytes\" or \"template\"."},
      {WithAsset(R"({"address": "A", "kind": "text", "file": "/etc/passwd"})"),
       "assets[0].file must be a path relative to the source folder."},
      {WithAsset(R"({"address": "A", "kind": "text", "file": "ui/../../key"})"),
       "assets[0].file must not leave the source folder."},
      {WithAsset(asset + "," + asset), "packaged.bundles[0].assets[1] repeats the key \"A\"."},
      {WithAsset(R"({"address": "b", "kind": "text", "file": "a"})"),
       "packaged.bundles[0].assets[0] repeats the key \"b\"."},
      {WithRoot(R"("packaged": {"resourceVersion": "1.0.0", "bundles": [{"name": "../b",
                   "assets": [)" +
                asset + "]}]}"),
       "packaged.bundles[0].name must be 1 to 64 letters"},
      {WithRoot(R"("packaged": {"resourceVersion": "1.0.0", "bundles": [{"name": "versioned",
                   "assets": [)" +
                asset + "]}]}"),
       "packaged.bundles[0].name must not contain \"version\""},
      {WithRoot(R"("packaged": {"resourceVersion": "1.0.0",
                   "scenes": [{"address": "S", "scene": ""}]})"),
       "packaged.scenes[0].scene must not be blank."},
  };
  for (const auto& c : cases) {
    const std::string error = ErrorOf(c.text);
    // The input and the actual error are printed because every row fails at this same line.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n=> " << error;
  }
}

// A target's catalog names the packaged bundles it keeps, so their keys count in it too.
TEST(ContentDescriptionTest, ATargetsKeysIncludeThoseOfThePackagedBundlesItKeeps) {
  // Within the target, "A" appears just once; the clash arises only through the kept bundle "b".
  // Without `packagedBundles` the same address in both sets would be accepted.
  const std::string text = WithRoot(R"(
    "packaged": {"resourceVersion": "1.0.0", "bundles": [{"name": "b", "assets": [
                 {"address": "A", "kind": "text", "file": "a"}]}]},
    "targets": [{"resourceVersion": "1.1.0", "packagedBundles": ["b"],
                 "scenes": [{"address": "A", "scene": "Game"}]}])");
  // The scene is blamed and not the kept bundle, because keys of kept bundles are claimed first.
  EXPECT_NE(ErrorOf(text).find("targets[0].scenes[0] repeats the key \"A\"."), std::string::npos)
      << ErrorOf(text);
}

}  // namespace
}  // namespace corvane::tools
