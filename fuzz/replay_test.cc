// Runs every fuzz target over its checked-in corpus and over the seeds its writer makes now, so
// the ordinary test run keeps replaying what the fuzzer found and the seeds keep meeting the
// targets' checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_target.h"

namespace corvane::fuzz {
namespace {

Bytes ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes from being translated on any platform. A file that cannot be
  // opened reads as empty.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Replay(const Target& target) {
  const std::filesystem::path corpus = std::filesystem::path(CORVANE_FUZZ_CORPUS_DIR) / target.name;
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(corpus)) {
    for (const auto& entry : std::filesystem::directory_iterator(corpus))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes each run take the files in the same order.
  std::sort(files.begin(), files.end());
  // An expectation, not an assertion, so a missing corpus fails the test but the fresh seeds below
  // still run.
  EXPECT_FALSE(files.empty()) << "no checked-in corpus in " << corpus
                              << "; write it with corvane_fuzz_seeds";
  for (const auto& file : files) {
    // Adds the file's path to any test failure reported while this input runs.
    SCOPED_TRACE(file.string());
    const Bytes bytes = ReadFile(file);
    target.run(bytes);
  }
  Seeds seeds;
  target.seeds(seeds);
  EXPECT_FALSE(seeds.All().empty());
  for (const auto& [name, bytes] : seeds.All()) {
    SCOPED_TRACE("fresh seed " + name);
    target.run(bytes);
  }
}

}  // namespace
}  // namespace corvane::fuzz

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  corvane::fuzz::QuietLogs();
  for (const corvane::fuzz::Target& target : corvane::fuzz::Targets()) {
    // Makes one test per target at run time, which must happen before RUN_ALL_TESTS. The factory
    // runs later and holds the target by reference, so the target list has to outlive the tests.
    testing::RegisterTest("FuzzReplay", target.name, nullptr, nullptr, __FILE__, __LINE__,
                          [&target]() -> testing::Test* {
                            struct Case : testing::Test {
                              explicit Case(const corvane::fuzz::Target& t) : target(t) {}
                              void TestBody() override { corvane::fuzz::Replay(target); }
                              const corvane::fuzz::Target& target;
                            };
                            // GoogleTest takes ownership of the returned test and deletes it.
                            return new Case(target);
                          });
  }
  return RUN_ALL_TESTS();
}
