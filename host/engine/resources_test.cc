/*
 * Each test writes files into a temporary folder that stands as the packaged data folder, then
 * loads them by name. The cases cover the order in which extensions are tried, names that try to
 * leave the folder, and in-memory resources hiding files until they are reset.
 */
#include "host/engine/resources.h"

#include <gtest/gtest.h>

#include "host/fs/fs.h"
#include "testing/engine_test.h"
#include "testing/temp_dir.h"

namespace corvane::host::engine {
namespace {

class ResourcesTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The packaged data path outlives the fixture, so the old value is kept here and put back in
    // TearDown.
    previous_ = fs::PackagedDataPath();
    fs::SetPackagedDataPath(packaged_.path());
  }
  void TearDown() override {
    fs::SetPackagedDataPath(previous_);
    EngineTest::TearDown();
  }
  corvane::testing::TempDir packaged_;
  fs::Path previous_;
};

TEST_F(ResourcesTest, FindsTheNameThenWithEachKnownExtension) {
  packaged_.Write("Resources/data.json", "{\"gameId\":1}");
  packaged_.Write("Resources/Startup/LocalResVersion.txt", "\xEF\xBB\xBF{}");
  // The length is passed because the first byte is zero; without it the string would end there and
  // be empty.
  packaged_.Write("Resources/blob.bytes", std::string("\x00\x01", 2));
  packaged_.Write("Resources/exact", "exact");
  packaged_.Write("Resources/exact.txt", "not this one");
  EXPECT_EQ(Resources::LoadText("data"), "{\"gameId\":1}");
  EXPECT_EQ(Resources::LoadText("Startup/LocalResVersion"), "{}") << "the mark is dropped";
  EXPECT_EQ(Resources::LoadBytes("blob"), (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(Resources::LoadText("exact"), "exact");
  EXPECT_EQ(Resources::LoadText("missing"), std::nullopt);
}

TEST_F(ResourcesTest, NamesCannotLeaveTheFolder) {
  // The file does exist just above Resources, so the null results below come from the check on the
  // name and not from a missing file.
  packaged_.Write("secret.txt", "outside");
  EXPECT_EQ(Resources::LoadText("../secret"), std::nullopt);
  EXPECT_EQ(Resources::LoadText((packaged_.path() / "secret").string()), std::nullopt);
  EXPECT_EQ(Resources::LoadText(""), std::nullopt);
}

TEST_F(ResourcesTest, InMemoryResourcesWinUntilReset) {
  packaged_.Write("Resources/data.json", "from file");
  Resources::SetForTest("data", "from test");
  Resources::SetForTest("only-in-memory", "x");
  EXPECT_EQ(Resources::LoadText("data"), "from test");
  EXPECT_EQ(Resources::LoadBytes("only-in-memory"), (std::vector<std::uint8_t>{'x'}));
  Resources::ResetForTest();
  EXPECT_EQ(Resources::LoadText("data"), "from file");
  EXPECT_EQ(Resources::LoadText("only-in-memory"), std::nullopt);
  // With no data folder the lookup stops before it builds a path, although the file is still on
  // disk.
  fs::SetPackagedDataPath({});
  EXPECT_EQ(Resources::LoadText("data"), std::nullopt);
}

}  // namespace
}  // namespace corvane::host::engine
