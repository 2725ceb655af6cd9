/*
 * Runs the command-line tool in-process through RunContentTool and checks its exit code, its two
 * streams and the files it leaves. Before each test the fixture lays out a small description and
 * its source folder in a temporary directory. Args builds a full command line around the key
 * options under test, Run executes it, and WroteAnything looks for output folders. The tests cover
 * exit code 0 for a finished run, 1 for unusable input and 2 for a command line that is not
 * understood.
 */
#include "tools/content_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace corvane::tools {
namespace {

// 44 characters ending in a single '=', the form 32 bytes take in padded Base64.
constexpr char kKey[] = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";

// The streams and the temporary directory are shared by the runs of one test, so files from an
// earlier run stay until the test removes them.
class ContentToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.Write("source/a.txt", "alpha");
    // The target lists only the packaged bundle and none of its own, so its delivery folder
    // receives a catalog but no bundle file.
    temp_.Write("content.json", R"({"platform": "android", "keyEpoch": 1,
      "packaged": {"resourceVersion": "1.0.0", "bundles": [{"name": "main", "assets": [
                   {"address": "A", "kind": "text", "file": "a.txt"}]}]},
      "targets": [{"resourceVersion": "1.1.0", "packagedBundles": ["main"]}]})");
  }
  // Both streams are emptied first, so the checks after a run see the text of that run alone.
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return RunContentTool(args, out_, err_);
  }
  std::vector<std::string> Args(std::vector<std::string> key_args) {
    std::vector<std::string> args = {
        (temp_ / "content.json").string(), "--source",   (temp_ / "source").string(), "--packaged",
        (temp_ / "packaged").string(),     "--delivery", (temp_ / "cdn").string()};
    args.insert(args.end(), key_args.begin(), key_args.end());
    return args;
  }
  // The existence of either folder is enough, as the writer creates a folder just before the first
  // file that goes into it.
  bool WroteAnything() const {
    return std::filesystem::exists(temp_ / "packaged") || std::filesystem::exists(temp_ / "cdn");
  }

  corvane::testing::TempDir temp_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ContentToolTest, WritesTheContentWithAKeyFromTheCommandLineOrAFile) {
  ASSERT_EQ(Run(Args({"--key", kKey})), 0) << err_.str();
  EXPECT_TRUE(std::filesystem::exists(temp_ / "packaged/AssetCatalog/catalog.enc"));
  EXPECT_TRUE(std::filesystem::exists(temp_ / "packaged/AssetCatalog/main.rsbd"));
  EXPECT_TRUE(std::filesystem::exists(temp_ / "cdn/android/1.1.0/addressables/catalog.enc"));
  EXPECT_NE(out_.str().find("catalog.enc\n"), std::string::npos);
  EXPECT_EQ(out_.str().find(kKey), std::string::npos);

  // The line break stands for a key file saved by an editor; the key must still be accepted.
  temp_.Write("key.txt", std::string(kKey) + "\n");
  // Without this the catalog of the first run would satisfy the last check, even if the second run
  // wrote nothing.
  std::filesystem::remove_all(temp_ / "packaged");
  ASSERT_EQ(Run(Args({"--key-file", (temp_ / "key.txt").string()})), 0) << err_.str();
  EXPECT_TRUE(std::filesystem::exists(temp_ / "packaged/AssetCatalog/catalog.enc"));
}

TEST_F(ContentToolTest, RefusesABadKeyOrDescriptionAndWritesNothing) {
  // 31 bytes, 33 bytes, no Base64, an empty key file, a missing one.
  temp_.Write("empty.txt", "");
  // Each case needs the option and its value, since the loop prints key_args[1]. The first two
  // keys are 44 characters long, like a good one, so only the decoded size can tell them apart.
  const struct {
    std::vector<std::string> key_args;
    std::string error;
  } cases[] = {
      {{"--key", "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw=="}, "must be 32 bytes."},
      {{"--key", "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAh"}, "must be 32 bytes."},
      {{"--key", "secret-not-base64"}, "The master key is not Base64."},
      {{"--key-file", (temp_ / "empty.txt").string()}, "must be 32 bytes."},
      {{"--key-file", (temp_ / "missing.txt").string()}, "FileNotFoundException"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(Args(c.key_args)), 1) << c.key_args[1];
    EXPECT_NE(err_.str().find(c.error), std::string::npos) << err_.str();
    // The check bites on the "secret-not-base64" case, whose key text holds the word.
    EXPECT_EQ(err_.str().find("secret"), std::string::npos) << "the key is never quoted";
    EXPECT_FALSE(WroteAnything());
  }

  // From here the key is good, so the error has to come from the description.
  temp_.Write("content.json", R"({"platform": "android", "keyEpoch": 1, "packaged": {}})");
  EXPECT_EQ(Run(Args({"--key", kKey})), 1);
  EXPECT_NE(err_.str().find("InvalidDataException: Content description: packaged.resourceVersion "
                            "is missing."),
            std::string::npos)
      << err_.str();
  temp_.Write("content.json", R"({"platform": "android",)");
  EXPECT_EQ(Run(Args({"--key", kKey})), 1);
  EXPECT_NE(err_.str().find("JSON parse error"), std::string::npos) << err_.str();
  EXPECT_FALSE(WroteAnything());
}

TEST_F(ContentToolTest, RefusesACommandLineItDoesNotUnderstand) {
  const std::string description = (temp_ / "content.json").string();
  const std::string source = (temp_ / "source").string();
  // In turn: no arguments, no source, no key, both key options, an option without its value, an
  // unknown option and two descriptions. The key file "k" does not exist, yet 2 rather than 1 is
  // expected, so the clash of options must win over reading the file.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {},
           {description, "--key", kKey},
           {description, "--source", source},
           {description, "--source", source, "--key", kKey, "--key-file", "k"},
           {description, "--source", source, "--key"},
           {description, "--source", source, "--key", kKey, "--bogus"},
           {description, description, "--source", source, "--key", kKey}}) {
    EXPECT_EQ(Run(args), 2) << ::testing::PrintToString(args);
    EXPECT_NE(err_.str().find("usage: corvane-content"), std::string::npos);
  }
  EXPECT_FALSE(WroteAnything());
}

}  // namespace
}  // namespace corvane::tools
