/*
 * Pins how the factories of the catalog result map their arguments to fields, and that texts and
 * the default state come through unchanged.
 */
#include "startup/startup_assets_catalog_preparation_result.h"

#include <gtest/gtest.h>

namespace corvane::startup {
namespace {

using Result = StartupAssetsCatalogPreparationResult;

TEST(StartupAssetsCatalogPreparationResultTest, FactoriesFillTheFields) {
  // Failed takes the message first and Succeeded takes it last; the two-argument forms put their
  // text in the message, never in the version.
  EXPECT_EQ(Result::Failed("boom", true), Result(false, true, "", false, "boom"));
  EXPECT_EQ(Result::Failed("boom", false, "2.0.0"), Result(false, false, "2.0.0", false, "boom"));
  EXPECT_EQ(Result::Succeeded(true, "ok"), Result(true, true, "", false, "ok"));
  EXPECT_EQ(Result::Succeeded(false, "2.0.0", true, "ok"),
            Result(true, false, "2.0.0", true, "ok"));

  // Equality compares the fields directly, so a getter returning the wrong field would pass the
  // checks above; each getter is read here.
  const Result failed = Result::Failed("boom", true);
  EXPECT_FALSE(failed.Success());
  EXPECT_TRUE(failed.UsedPackagedCatalog());
  EXPECT_EQ(failed.ResourceVersion(), "");
  EXPECT_FALSE(failed.TargetActivated());
  EXPECT_EQ(failed.Message(), "boom");
}

TEST(StartupAssetsCatalogPreparationResultTest, TextsAreKeptAsGivenAndDefaultIsCleared) {
  // The spaces survive, so a caller that compares versions must trim them itself.
  EXPECT_EQ(Result(true, false, " 2.0.0 ", true, {}).ResourceVersion(), " 2.0.0 ");
  EXPECT_EQ(Result(true, false, {}, true, {}).Message(), "");
  const Result cleared;
  EXPECT_FALSE(cleared.Success() || cleared.UsedPackagedCatalog() || cleared.TargetActivated());
  EXPECT_TRUE(cleared.ResourceVersion().empty() && cleared.Message().empty());
}

}  // namespace
}  // namespace corvane::startup
