/*
 * Checks the report's text as a whole next to its getters, so a changed separator, a lost line
 * break or another spelling of a boolean fails here.
 */
#include "hotcode/hot_code_load_report.h"

#include <gtest/gtest.h>

namespace corvane::hotcode {
namespace {

TEST(HotCodeLoadReportTest, StartsEmptyAndAppendsOnlyMessages) {
  HotCodeLoadReport report;
  EXPECT_EQ(report.ToString(), "");
  EXPECT_EQ(report.LoadedAotMetadataCount(), 0);
  EXPECT_EQ(report.LoadedAssemblyCount(), 0);
  EXPECT_EQ(report.ManifestAddress(), "");
  EXPECT_FALSE(report.UsedLocalBaseline());

  report.Append("");
  EXPECT_EQ(report.ToString(), "");
  // A single space is not empty, so it makes a line of its own ahead of "second".
  report.Append(" ");
  report.Append("second");
  EXPECT_EQ(report.ToString(), " \nsecond\n");
}

TEST(HotCodeLoadReportTest, KeyValuesAndCountersWriteTheirLines) {
  HotCodeLoadReport report;
  // An empty version still gets its place in the line, with nothing between "version=" and the
  // comma.
  report.SetManifest("CodePack/Manifest", "", false);
  EXPECT_EQ(report.ManifestAddress(), "CodePack/Manifest");
  EXPECT_EQ(report.CodePackVersion(), "");
  EXPECT_FALSE(report.UsedLocalBaseline());
  report.SetReleaseVersion("2.0.0");
  EXPECT_EQ(report.ReleaseVersion(), "2.0.0");
  report.AddAotMetadata("Corvane.Foundation", "OK");
  report.AddAotMetadata("Corvane.Startup", "HOMOLOGOUS_ASSEMBLY_HAS_LOADED");
  // The two counters run apart: after two metadata lines the first assembly is still numbered 1.
  report.AddAssembly("Game.Logic", "loaded");
  EXPECT_EQ(report.LoadedAotMetadataCount(), 2);
  EXPECT_EQ(report.LoadedAssemblyCount(), 1);
  // The number in a line is the counter after it.
  EXPECT_EQ(report.ToString(),
            "manifest=CodePack/Manifest, version=, baseline=False\n"
            "release version=2.0.0\n"
            "aot[1] Corvane.Foundation: OK\n"
            "aot[2] Corvane.Startup: HOMOLOGOUS_ASSEMBLY_HAS_LOADED\n"
            "assembly[1] Game.Logic: loaded\n");

  HotCodeLoadReport packaged;
  packaged.SetManifest("A", "1.2.3", true);
  EXPECT_TRUE(packaged.UsedLocalBaseline());
  EXPECT_EQ(packaged.ToString(), "manifest=A, version=1.2.3, baseline=True\n");
}

}  // namespace
}  // namespace corvane::hotcode
